/*
 * Fills the recorder list box in two phases and reads its selection back. A rescan first opens the
 * recorders and reads their media on the calling thread, collecting them in a vector, and then
 * swaps the entries in a single call on the window's thread. One Rescan object carries the window,
 * the list box and the stop flag through the helpers and drops list changes and status texts once
 * the flag is set. The two selection readers differ in thread: one must already be on the window's
 * thread, the other goes there itself.
 */
#include "burn/RecorderDiscovery.h"

#include "burn/DiscFormatData.h"
#include "burn/DiscRecorder.h"
#include "burn/RecorderList.h"
#include "core/RunLog.h"
#include "core/WindowChannel.h"
#include "platform/DeviceNodes.h"
#include "platform/HResult.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace zel {

namespace {

class Rescan {
 public:
  Rescan(QObject* window, IRecorderListBox* listBox, const std::atomic<bool>* stop)
      : window_(window), listBox_(listBox), stop_(stop) {}

  bool Stopped() const { return stop_ != nullptr && stop_->load(); }

  // Runs `change` on the list box on the window's thread, unless the rescan was stopped.
  template <typename Change>
  void OnList(Change change) {
    if (Stopped()) return;
    // The lambda borrows `change` by reference, as callers' lambdas borrow their locals, so it
    // must not run after this call has returned.
    WindowChannel::RunOnWindowThread(window_, [this, &change]() -> std::intptr_t {
      // Checked again because the flag may have been set while the call was waiting for the
      // window's thread.
      if (Stopped()) return 0;
      change(*listBox_);
      return 0;
    });
  }

  void Status(const QString& text) {
    if (Stopped()) return;
    WindowChannel::SendStatus(window_, text);
    OnList([&text](IRecorderListBox& list) { list.ScanStatusShown(text); });
  }

 private:
  QObject* window_;
  IRecorderListBox* listBox_;
  const std::atomic<bool>* stop_;
};

QString DisplayText(const CDiscRecorder& recorder) {
  QStringList volumes;
  for (std::int32_t i = 0; i < recorder.GetVolumePathCount(); ++i) volumes << recorder.GetVolumePath(i);
  // Paths "A" and "B" with product "X" give "A,B [X]"; without a volume path the text is " [X]",
  // leading space included.
  return volumes.join(QLatin1Char(',')) + QStringLiteral(" [") + recorder.GetProductId() + QLatin1Char(']');
}

// Optical drives that are there but closed to this user are skipped by the platform's scan:
// say which, instead of leaving the user with "no recorder found".
void ReportClosedDrives(Rescan& rescan) {
  QStringList nodes;
  for (const ClosedDeviceNode& node : FindClosedOpticalNodes(DeviceFolder())) {
    WriteRunLog(QStringLiteral("Optical drive not accessible to this user: ") + DescribeNode(node));
    nodes << node.path;
  }
  if (!nodes.isEmpty())
    rescan.Status(QStringLiteral("发现刻录设备 %1，但当前用户无权访问：请将用户加入 cdrom 组后重新登录")
                      .arg(nodes.join(QStringLiteral("、"))));
}

// A recorder the rescan found, with what its entry shows.
struct FoundRecorder {
  QString text;
  std::shared_ptr<CDiscRecorder> recorder;
  std::optional<MediumSummary> medium;
};

std::vector<FoundRecorder> FindRecorders(Rescan& rescan) {
  std::vector<FoundRecorder> found;

  CRecorderList recorders;
  if (rescan.Stopped()) return found;
  // The empty result still reaches ReplaceEntries, so a failed enumeration clears the old entries
  // as well.
  if (!recorders.Initialize()) {
    rescan.Status(recorders.GetErrorText());
    return found;
  }

  const std::int32_t count = recorders.GetCount();
  // A count of 0 can mean no recorders or a failed read; only the HRESULT tells them apart.
  if (count == 0 && Failed(recorders.GetLastHResult())) rescan.Status(recorders.GetErrorText());

  for (std::int32_t index = 0; index < count; ++index) {
    if (rescan.Stopped()) return found;
    const QString id = recorders.GetUniqueId(index);
    if (id.isEmpty() && !recorders.GetErrorText().isEmpty()) {
      rescan.Status(recorders.GetErrorText());
      continue;
    }

    auto recorder = std::make_shared<CDiscRecorder>();
    if (recorder->Initialize(id)) {
      // `found` is empty only before the first recorder that opens, so the list hears this at most
      // once per rescan.
      if (found.empty()) rescan.OnList([](IRecorderListBox& list) { list.ScanListedRecorder(); });
      found.push_back({DisplayText(*recorder), recorder, ReadMediumSummary(recorder.get())});
    } else if (count == 1 && Failed(recorder->GetLastHResult())) {
      // Only a lone recorder's failure is shown; with a count of two or more, one that does not
      // open is merely absent from the list.
      rescan.Status(QStringLiteral("Failed to initialize recorder - Error:") +
                    HResultHex(recorder->GetLastHResult()) + QStringLiteral("\n\nRecorder Unique ID:") + id);
    }
  }
  return found;
}

// The new entries replace the old ones in one step, so the list is never empty while a rescan
// runs, and the user's recorder stays selected while it is listed.
void ReplaceEntries(IRecorderListBox& list, const std::vector<FoundRecorder>& found) {
  // Must be read before ResetContent, which clears the selection.
  const std::shared_ptr<CDiscRecorder> chosen = list.GetItemData(list.GetCurSel());
  const QString chosenId = chosen ? chosen->GetUniqueId() : QString();
  // The list drops its references; a recorder still held by a reader lives on until released.
  list.ResetContent();
  for (const FoundRecorder& entry : found) {
    const int pos = list.AddString(entry.text);
    if (pos < 0) continue;
    // The position comes from the sorted insertion and a later AddString may shift it, so the
    // recorder and medium are attached before the next entry goes in.
    list.SetItemData(pos, entry.recorder);
    if (entry.medium) list.SetItemMedium(pos, *entry.medium);
  }
  int selection = found.empty() ? kNoListEntry : 0;
  // Compared by identifier, because the rescan made new recorder objects and the old pointer would
  // match none of them. An empty identifier skips the search and leaves entry 0 selected.
  for (int pos = 0; pos < list.GetCount() && !chosenId.isEmpty(); ++pos) {
    const std::shared_ptr<CDiscRecorder> recorder = list.GetItemData(pos);
    if (recorder && recorder->GetUniqueId() == chosenId) selection = pos;
  }
  list.SetCurSel(selection);
}

}  // namespace

void RescanRecorders(QObject* window, IRecorderListBox* listBox, const std::atomic<bool>* stop) {
  if (listBox == nullptr) return;
  Rescan rescan(window, listBox, stop);
  const std::vector<FoundRecorder> found = FindRecorders(rescan);
  rescan.OnList([&found](IRecorderListBox& list) { ReplaceEntries(list, found); });
  // Runs after the swap and even when recorders were found, so its status follows the
  // first-recorder notice instead of being outdated by it.
  if (!rescan.Stopped()) ReportClosedDrives(rescan);
}

std::shared_ptr<CDiscRecorder> GetSelectedRecorder(const IRecorderListBox& listBox) {
  const int selection = listBox.GetCurSel();
  if (selection < 0) {
    WriteRunLog(QStringLiteral("未选择刻录设备"));
    return nullptr;
  }
  std::shared_ptr<CDiscRecorder> recorder = listBox.GetItemData(selection);
  if (!recorder) {
    WriteRunLog(QStringLiteral("获取刻录设备失败"));
    return nullptr;
  }
  return recorder;
}

SelectedRecorderEntry ReadSelectedEntry(QObject* window, const IRecorderListBox* listBox) {
  SelectedRecorderEntry entry;
  if (listBox == nullptr) return entry;
  // All three values are read in one call on the window's thread, so a rescan cannot replace the
  // entries between them. If the call does not run, the entry keeps its defaults.
  WindowChannel::RunOnWindowThread(window, [&]() -> std::intptr_t {
    entry.position = listBox->GetCurSel();
    if (entry.position >= 0) {
      entry.recorder = listBox->GetItemData(entry.position);
      entry.text = listBox->GetText(entry.position);
    }
    return 0;
  });
  return entry;
}

}  // namespace zel
