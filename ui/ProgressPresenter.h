#pragma once
// What the window shows of a burn and of the layout's size: the status line (status and finished
// texts, and the live write figures while data is written), the progress bar's texts, range and
// position for each write event ("正在校验光盘..." in the status line while the session is
// read back), and between burns the capacity meter, how much of the selected
// recorder's medium the layout fills, or why that medium takes nothing. Every text the status
// line shows is announced as statusChanged. Window thread.

#include "core/WindowChannel.h"
#include "ui/WriteFigures.h"

#include <QPointer>
#include <QString>

#include <cstdint>

namespace zel {

class BurnGate;
class BurnWindow;
class CXrayProgressBarCtrl;
class DiscLayout;
class RecorderCombo;

// The status line while the policy forbids burning.
inline const QString kBurnForbiddenText = QStringLiteral("刻录已被管理策略禁止");

class ProgressPresenter {
 public:
  // All three outlive the presenter.
  ProgressPresenter(const DiscLayout& layout, const BurnGate& gate, const RecorderCombo& recorders);
  ProgressPresenter(const ProgressPresenter&) = delete;
  ProgressPresenter& operator=(const ProgressPresenter&) = delete;

  // A new window: its bar empty at 0 of 100, with no sector count remembered (a new bar has no
  // range for any), and the meter following the selected recorder.
  void Attach(BurnWindow* window);
  void Detach();

  // A status or finished text for the status line; the write figures end with it.
  void ShowStatus(const QString& text);
  // Takes a text a recorder scan showed away again, when the status line still shows it.
  void ClearStaleStatus(const QString& staleText);
  // The finished text: as given for a success, with the result for a failure
  // ("写数据失败 - Error:0x80004005").
  void ShowFinished(std::int32_t hr, const QString& text);
  // One write event. Actions other than writing data show their text; writing data sets the
  // range when the sector count changed, the position, "进度: 25%" and the write figures.
  void ShowProgress(std::int32_t action, const WriteProgress* progress);
  // The policy in force: while it forbids burning the status line says so; the text goes when
  // burning is allowed again.
  void ShowPolicy(bool burnForbidden);
  // The bar empty at 0, as a burn starts.
  void ResetBar();
  // While no burn runs: the meter, or an empty bar when the selected recorder's free space is
  // unknown.
  void UpdateMeter();

  // The sector count the bar's range was last set for (0: none since the window was made or
  // the meter last took the bar).
  std::int32_t RememberedSectorCount() const { return rememberedSectors_; }

 private:
  CXrayProgressBarCtrl* Bar() const;
  // The status line's text without a status message (the live write figures).
  void ShowStatusLine(const QString& text);

  const DiscLayout& layout_;
  const BurnGate& gate_;
  const RecorderCombo& recorders_;
  QPointer<BurnWindow> window_;
  std::int32_t rememberedSectors_ = 0;
  QString partStatus_;  // the last status or finished text, shown again after the write figures
  WriteFigures figures_;
};

}  // namespace zel
