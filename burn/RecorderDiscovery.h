#pragma once
// Filling the recorder list box from the machine's recorders, and reading its selection.

#include "burn/RecorderListBox.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

namespace zel {

class CDiscRecorder;

// Lists every recorder that opens, as "<volume paths joined by ','> [<product>]", each with a
// summary of its medium, in place of the old entries; the selected recorder stays selected while
// it is listed, otherwise the first entry is selected. Problems go to `window` as WM_BURN_STATUS. Runs on
// the device-watch thread; the list box is touched only on the window's thread, through the
// window channel, so `listBox` must live as long as `window` is attached. When `stop` becomes
// true the rescan ends at its next step and changes the list no more.
void RescanRecorders(QObject* window, IRecorderListBox* listBox, const std::atomic<bool>* stop = nullptr);

// The selected entry's recorder, or none: with no selection the run log gets "未选择刻录设备",
// with an entry that carries no recorder "获取刻录设备失败". Window thread.
std::shared_ptr<CDiscRecorder> GetSelectedRecorder(const IRecorderListBox& listBox);

// The selection as another thread reads it (the burn worker, the audit), copied on the
// window's thread. `position` is kNoListEntry with no selection or when the window is gone.
struct SelectedRecorderEntry {
  int position = kNoListEntry;
  std::shared_ptr<CDiscRecorder> recorder;
  QString text;
};
SelectedRecorderEntry ReadSelectedEntry(QObject* window, const IRecorderListBox* listBox);

}  // namespace zel
