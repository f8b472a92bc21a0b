#pragma once
// A headless burn window for the worker: it answers the worker's messages on the test's main
// thread like the real window, records them, and counts the audit deliveries and result boxes.

#include "burn/BurnJob.h"
#include "burn_recorders/SortedRecorderListBox.h"
#include "core/MessageBoxes.h"
#include "core/WindowChannel.h"
#include "layout/DiscLayout.h"
#include "platform/HResult.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <vector>

using namespace zel;


struct Finished {
  HRESULT hr;
  QString text;
};

struct AuditCall {
  QString record;
  QString message;
  QString result;
};

// Audit deliveries the test binary's BrevaneWriteLogW received.
std::vector<AuditCall> TakeAuditCalls();

class WorkerWindow : public QObject, public MessageWindow, public IBurnWindow {
 public:
  WorkerWindow();
  ~WorkerWindow() override;

  std::intptr_t HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;

  QObject* Window() const override { return const_cast<WorkerWindow*>(this); }
  const IRecorderListBox* RecorderListBox() const override { return &list; }
  bool IsCancelRequested() const override { return cancel.load(); }
  const BurnJobSettings& Settings() const override { return settings; }
  DiscLayout& Layout() override { return layout; }
  void SetMediaType(std::int32_t type) override { mediaType = type; }
  std::int32_t MediaType() const override { return mediaType; }
  void SetRunningJob(CDiscFormatData* job) override { runningJob = job; }
  void BurningStarted() override;
  void BurningEnded() override;
  void ResetProgress() override { ++progressResets; }

  // Runs the worker on a thread of its own while this thread dispatches, as the window does.
  void RunWorker();
  // The widget goes away: from now on the channel finds no window.
  void Detach() { DetachChannel(); }

  SortedRecorderListBox list;
  BurnJobSettings settings;
  DiscLayout layout;
  std::atomic<bool> cancel{false};
  std::atomic<std::int32_t> mediaType{-1};
  std::atomic<CDiscFormatData*> runningJob{nullptr};
  std::atomic<int> progressResets{0};

  QStringList statuses;
  std::vector<Finished> finished;
  std::vector<std::int32_t> progressActions;
  std::vector<BoxRequest> boxes;
  // What the worker said happened, in order: "started", "ended".
  std::mutex eventsLock;
  std::vector<std::string> burnEvents;
  // Called on this thread for each progress message; the result is the reply (1 goes on).
  std::function<std::intptr_t(std::int32_t action, const WriteProgress&)> onProgress;
};
