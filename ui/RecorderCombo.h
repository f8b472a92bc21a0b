#pragma once
// The recorder combo box (control 1006) as the recorder scan and the commands see it. The
// entries are the combo's items, inserted at their sorted place; each carries its recorder.
// Outlives the combo: once the window is gone it is an empty list that keeps nothing. Each entry's
// tooltip, and the closed box's, is its recorder's medium file or device node and, on a second
// line, its medium ("DVD+R，可追加，已用 1.2 GB").
// Window thread only.

#include "burn/RecorderListBox.h"

#include <QComboBox>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

namespace zel {

// "DVD+R，可追加，已用 1.2 GB", "DVD-R，空白，可用 4.7 GB", "未放入光盘".
QString MediumText(const MediumSummary& medium);

class RecorderCombo final : public IRecorderListBox {
 public:
  void Attach(QComboBox* combo);

  void ResetContent() override;
  int AddString(const QString& text) override;
  bool SetItemData(int pos, std::shared_ptr<CDiscRecorder> recorder) override;
  void SetItemMedium(int pos, const MediumSummary& medium) override;
  int GetCount() const override;
  int GetCurSel() const override;
  int SetCurSel(int pos) override;
  std::shared_ptr<CDiscRecorder> GetItemData(int pos) const override;
  QString GetText(int pos) const override;
  void ScanStatusShown(const QString& text) override;
  void ScanListedRecorder() override;

  // Called when a scan has listed a recorder, with the last status text a scan showed before
  // (empty when none), so the owner can take it away.
  void SetOnScanListed(std::function<void(const QString& staleText)> handler);

 private:
  bool Valid(int pos) const;
  void SetTip(int pos, const QString& tip);

  QPointer<QComboBox> combo_;
  QObject tips_;
  QString scanStatus_;
  std::function<void(const QString&)>
      onScanListed_;  // context of the tooltip connection, which ends with this object
  std::vector<std::shared_ptr<CDiscRecorder>> recorders_;
};

}  // namespace zel
