/*
 * Drives the status line and the progress bar of the current window, and does nothing visible
 * while no window is attached. The bar has two users: ShowProgress during a burn and UpdateMeter
 * between burns. Each sets its own range, and rememberedSectors_ tells whether the bar still
 * carries the burn's range. The status line is shared as well: ShowStatus keeps its text in
 * partStatus_, live write figures may cover it, and ShowProgress puts it back once an action other
 * than writing arrives.
 */
#include "ui/ProgressPresenter.h"

#include "burn/DiscFormatData.h"
#include "burn/DiscRecorder.h"
#include "layout/AddCommands.h"
#include "layout/BurnGate.h"
#include "layout/DiscLayout.h"
#include "platform/HResult.h"
#include "ui/BurnWindow.h"
#include "ui/RecorderCombo.h"
#include "ui/XrayComboBox.h"
#include "ui/XrayProgressBarCtrl.h"

#include <QLabel>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <optional>

namespace zel {

namespace {

// Texts the progress bar shows for the write actions other than writing data.
const QString kActionTexts[] = {
    QStringLiteral("正在验证磁盘..."),
    QStringLiteral("正在格式化磁盘..."),
    QStringLiteral("正在初始化硬件..."),
    QStringLiteral("正在优化..."),
    QString(),
    QStringLiteral("正在完成刻录..."),
    QStringLiteral("完成!"),
};
// Its slot in kActionTexts is empty because ShowProgress builds this action's text from the
// numbers.
constexpr std::int32_t kActionWritingData = 4;
// One past the last index of kActionTexts (0 to 6), so this action leaves the bar's text alone and
// only changes the status line.
constexpr std::int32_t kActionVerifying = 7;
const QString kVerifyingText = QStringLiteral("正在校验光盘...");

// Texts about the chosen recorder, which no longer hold once another one is chosen.
const QString kRecorderTexts[] = {addtexts::kNoRecorder, addtexts::kInvalidRecorder,
                                  addtexts::kMediumUnusable};

// The meter's text for a medium that takes no data, empty for one that does.
QString UnwritableMediumText(const MediumSummary& medium) {
  // Compared as a whole value and tested first; the other states are bits that may be set
  // together, and then the first match below names the reason, damage before write protection
  // before finalized.
  if (medium.state == kMediaStateUnknown) return QStringLiteral("未放入光盘");
  if (medium.state & kMediaStateDamaged) return QStringLiteral("光盘已损坏或格式不兼容");
  if (medium.state & kMediaStateWriteProtected) return QStringLiteral("光盘已写保护");
  if (medium.state & kMediaStateFinalized) return QStringLiteral("光盘已关闭，不能追加");
  return QString();
}

// The bar's range before the first burn or meter sets one.
constexpr int kInitialRange = 100;
// The meter's range; the bar's position is the filled share of it.
constexpr int kMeterScale = 10000;

}  // namespace

ProgressPresenter::ProgressPresenter(const DiscLayout& layout, const BurnGate& gate,
                                     const RecorderCombo& recorders)
    : layout_(layout), gate_(gate), recorders_(recorders) {}

void ProgressPresenter::Attach(BurnWindow* window) {
  window_ = window;
  rememberedSectors_ = 0;
  // The window is the connection's context, so the connection ends with it. Being queued, the slot
  // runs from the event loop after the code that changed the selection has returned, and
  // UpdateMeter reads the selection as it is by then.
  QObject::connect(
      window->RecorderBox(), &QComboBox::currentIndexChanged, window,
      [this] {
        for (const QString& text : kRecorderTexts) ClearStaleStatus(text);
        UpdateMeter();
      },
      Qt::QueuedConnection);
  window->ProgressBar()->setRange(0, kInitialRange);
  window->ProgressBar()->SetPos(0);
}

void ProgressPresenter::Detach() { window_ = nullptr; }

CXrayProgressBarCtrl* ProgressPresenter::Bar() const { return window_ ? window_->ProgressBar() : nullptr; }

void ProgressPresenter::ShowStatus(const QString& text) {
  if (!window_) return;
  partStatus_ = text;
  figures_.End();
  QLabel* status = window_->StatusLine();
  status->hide();
  status->setText(text);
  status->show();
  emit window_->statusChanged(text);
}

void ProgressPresenter::ClearStaleStatus(const QString& staleText) {
  // Goes through ShowStatus, so clearing also empties partStatus_; otherwise the stale text could
  // come back after the write figures.
  if (window_ && !staleText.isEmpty() && window_->StatusLine()->text() == staleText) ShowStatus(QString());
}

void ProgressPresenter::ShowFinished(std::int32_t hr, const QString& text) {
  // Any non-negative result counts as success, so codes such as S_FALSE show the plain text.
  ShowStatus(hr >= 0 ? text : QStringLiteral("%1 - Error:%2").arg(text, HResultHexUpper(hr)));
}

void ProgressPresenter::ShowStatusLine(const QString& text) {
  // An unchanged text returns early, so repeated write events do not announce the same status
  // again. partStatus_ is left untouched here, which lets ShowProgress restore it.
  if (!window_ || window_->StatusLine()->text() == text) return;
  window_->StatusLine()->setText(text);
  emit window_->statusChanged(text);
}

void ProgressPresenter::ShowPolicy(bool burnForbidden) {
  if (!window_) return;
  if (!burnForbidden) {
    ClearStaleStatus(kBurnForbiddenText);
  } else if (window_->StatusLine()->text() != kBurnForbiddenText) {
    ShowStatus(kBurnForbiddenText);
  }
}

void ProgressPresenter::ShowProgress(std::int32_t action, const WriteProgress* progress) {
  CXrayProgressBarCtrl* bar = Bar();
  if (bar == nullptr) return;
  if (action >= 0 && action < static_cast<std::int32_t>(std::size(kActionTexts)) &&
      action != kActionWritingData) {
    bar->SetText(kActionTexts[action]);
  } else if (action == kActionWritingData) {
    const WriteProgress record = progress != nullptr ? *progress : WriteProgress{};
    // Widened to 64 bits before subtracting, so neither the difference nor the multiplication by
    // 100 below overflows. With start 1000, last written 1500 and 2000 sectors, written is 500:
    // the bar stands at 500 of 2000 and reads 25%.
    const std::int64_t written = std::int64_t{record.lastWrittenLba} - record.startLba;
    const std::int32_t total = record.sectorCount;
    // A count of 0 keeps the range the bar already has, and an unchanged count does not set it
    // again.
    if (total != 0 && total != rememberedSectors_) {
      bar->setRange(0, total);
      rememberedSectors_ = total;
    }
    bar->SetPos(static_cast<int>(std::clamp<std::int64_t>(written, INT32_MIN, INT32_MAX)));
    if (written != 0 && total != 0) {
      bar->SetText(QStringLiteral("进度: %1%").arg(written * 100 / total));
    } else {
      bar->SetText(QStringLiteral("进度"));
    }
    if (const std::optional<QString> figures = figures_.Update(written, total)) ShowStatusLine(*figures);
  }
  if (action == kActionVerifying) {
    figures_.End();
    ShowStatusLine(kVerifyingText);
  } else if (action != kActionWritingData && figures_.Active()) {
    // The write is over: the status line shows what the burn said last.
    figures_.End();
    ShowStatusLine(partStatus_);
  }
  bar->repaint();
  emit window_->progressChanged(action, bar->text(), bar->value(), bar->maximum());
}

void ProgressPresenter::ResetBar() {
  if (CXrayProgressBarCtrl* bar = Bar()) {
    bar->SetText(QString());
    bar->SetPos(0);
  }
}

void ProgressPresenter::UpdateMeter() {
  CXrayProgressBarCtrl* bar = Bar();
  // During a burn the bar belongs to ShowProgress; changing range and position here would disturb
  // it.
  if (bar == nullptr || gate_.IsBurning()) return;
  const int selection = recorders_.GetCurSel();
  const std::shared_ptr<CDiscRecorder> recorder =
      selection >= 0 ? recorders_.GetItemData(selection) : nullptr;
  // No selection, an empty item and an unreadable medium all end up without a summary, so they
  // skip the unwritable branch and reach the one for unknown free space.
  const std::optional<MediumSummary> medium = recorder ? ReadMediumSummary(recorder.get()) : std::nullopt;
  const QString unwritable = medium ? UnwritableMediumText(*medium) : QString();
  if (!unwritable.isEmpty()) {
    rememberedSectors_ = 0;
    bar->setRange(0, kMeterScale);
    bar->SetPos(0);
    bar->SetMeter(unwritable, false);
    return;
  }
  const std::optional<std::uint64_t> free = medium ? medium->freeBytes : std::nullopt;
  if (!free) {
    // Nothing to measure against: an empty meter, and the burn's own texts left alone.
    if (bar->IsMeter()) {
      bar->SetMeter(QString(), false);
      bar->SetPos(0);
    }
    return;
  }
  const LedgerFill fill = layout_.Ledger().FillOf(*free);
  // The progress sets the burn's range again for any sector count.
  rememberedSectors_ = 0;
  bar->setRange(0, kMeterScale);
  // The position is the share in ten-thousandths, rounded to nearest: a share of 0.25 gives 2500.
  bar->SetPos(static_cast<int>(std::lround(fill.share * kMeterScale)));
  bar->SetMeter(MeterText(fill.used, *free), fill.overflow);
}

}  // namespace zel
