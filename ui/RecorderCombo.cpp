#include "ui/RecorderCombo.h"

#include "burn/DiscFormatData.h"
#include "burn/DiscRecorder.h"
#include "layout/FileInfo.h"

#include <QStringList>

#include <utility>

namespace zel {

QString MediumText(const MediumSummary& medium) {
  if (medium.state == kMediaStateUnknown) return QStringLiteral("未放入光盘");
  QStringList parts{MediaTypeName(medium.physicalType)};
  if (medium.state & kMediaStateDamaged) {
    parts << QStringLiteral("已损坏");
  } else if (medium.state & kMediaStateWriteProtected) {
    parts << QStringLiteral("已写保护");
  } else if (medium.state & kMediaStateFinalized) {
    parts << QStringLiteral("已关闭");
  } else if (medium.state & (kMediaStateBlank | kMediaStateOverwriteOnly)) {
    // A blank medium also counts as appendable.
    parts << QStringLiteral("空白");
    if (medium.freeBytes) parts << QStringLiteral("可用 ") + SizeTextFor(*medium.freeBytes);
  } else if (medium.state & kMediaStateAppendable) {
    parts << QStringLiteral("可追加");
    if (medium.usedBytes) parts << QStringLiteral("已用 ") + SizeTextFor(*medium.usedBytes);
  }
  return parts.join(QStringLiteral("，"));
}

void RecorderCombo::Attach(QComboBox* combo) {
  // Using tips_ as the receiver removes just the tooltip connection and leaves other listeners of
  // the old combo alone.
  if (combo_) QObject::disconnect(combo_, nullptr, &tips_, nullptr);
  combo_ = combo;
  recorders_.clear();
  if (!combo_) return;
  combo_->clear();
  // The closed box names the selected recorder's medium or device, as its entry does.
  QObject::connect(combo_, &QComboBox::currentIndexChanged, &tips_, [this](int index) {
    if (combo_) combo_->setToolTip(combo_->itemData(index, Qt::ToolTipRole).toString());
  });
}

void RecorderCombo::ResetContent() {
  recorders_.clear();
  if (combo_) combo_->clear();
}

int RecorderCombo::AddString(const QString& text) {
  if (!combo_) return kNoListEntry;
  // Skips entries that do not sort after the new text, so equal texts keep their order of arrival.
  // Adding B to A, C in alphabetical order gives position 1.
  int pos = 0;
  while (pos < combo_->count() && !RecorderTextLess(text, combo_->itemText(pos))) ++pos;
  const int selected = combo_->currentIndex();
  combo_->insertItem(pos, text);
  recorders_.insert(recorders_.begin() + pos, nullptr);
  // A combo box selects its first item by itself; the list box keeps "no selection".
  if (selected == kNoListEntry && combo_->currentIndex() != kNoListEntry)
    combo_->setCurrentIndex(kNoListEntry);
  return pos;
}

bool RecorderCombo::SetItemData(int pos, std::shared_ptr<CDiscRecorder> recorder) {
  if (!Valid(pos)) return false;
  SetTip(pos, recorder ? recorder->GetDevicePath() : QString());
  recorders_[static_cast<size_t>(pos)] = std::move(recorder);
  return true;
}

void RecorderCombo::SetItemMedium(int pos, const MediumSummary& medium) {
  const std::shared_ptr<CDiscRecorder> recorder = GetItemData(pos);
  if (!recorder) return;
  SetTip(pos, recorder->GetDevicePath() + QLatin1Char('\n') + MediumText(medium));
}

void RecorderCombo::SetTip(int pos, const QString& tip) {
  combo_->setItemData(pos, tip, Qt::ToolTipRole);
  if (pos == combo_->currentIndex()) combo_->setToolTip(tip);
}

int RecorderCombo::GetCount() const { return combo_ ? combo_->count() : 0; }

int RecorderCombo::GetCurSel() const { return combo_ ? combo_->currentIndex() : kNoListEntry; }

int RecorderCombo::SetCurSel(int pos) {
  if (!combo_) return kNoListEntry;
  // An invalid position clears the selection.
  combo_->setCurrentIndex(Valid(pos) ? pos : kNoListEntry);
  return combo_->currentIndex();
}

std::shared_ptr<CDiscRecorder> RecorderCombo::GetItemData(int pos) const {
  return Valid(pos) ? recorders_[static_cast<size_t>(pos)] : nullptr;
}

QString RecorderCombo::GetText(int pos) const { return Valid(pos) ? combo_->itemText(pos) : QString(); }

void RecorderCombo::ScanStatusShown(const QString& text) { scanStatus_ = text; }

void RecorderCombo::ScanListedRecorder() {
  // Emptied as it is read, so a status text is handed over once.
  const QString stale = std::exchange(scanStatus_, QString());
  if (onScanListed_) onScanListed_(stale);
}

void RecorderCombo::SetOnScanListed(std::function<void(const QString& staleText)> handler) {
  onScanListed_ = std::move(handler);
}

bool RecorderCombo::Valid(int pos) const {
  return combo_ && pos >= 0 && pos < combo_->count() && pos < static_cast<int>(recorders_.size());
}

}  // namespace zel
