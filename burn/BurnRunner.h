#pragma once
// The burn runner: it owns the thread of the running burn, that burn's settings copy, its cancel
// request under the cancel lock, and the state the worker keeps in the window while it runs. The
// window hands it the settings at Start and learns what happens through IBurnView.
//
// Start, RequestCancel, Stop and the queries run on the window's thread; the worker reaches the
// runner as IBurnWindow from its own thread. Lock order: the policy lock before the cancel lock.

#include "burn/BurnJob.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zel {

class BurnGate;

class BurnRunner final : private IBurnWindow {
 public:
  // `view` and `gate` must outlive the runner. `onEnded`, when given, is called on the worker's
  // thread each time a burn has ended and the gate is open again.
  BurnRunner(IBurnView& view, BurnGate& gate, std::function<void()> onEnded = nullptr);
  BurnRunner(const BurnRunner&) = delete;
  BurnRunner& operator=(const BurnRunner&) = delete;
  // Stops a burn that still runs.
  ~BurnRunner() override;

  // Clears the cancel request and starts the installed worker body with these settings on a
  // thread of its own, with the gate closed until the body returns. False, and no thread, when
  // a burn still runs, no body is installed, the gate is closed or no thread can be created.
  bool Start(const BurnJobSettings& settings);
  // Sets the cancel request; the worker and the write honour it at their own points.
  void RequestCancel();
  bool IsCancelRequested() const override;
  // The copy the last Start was given; the worker reads it while the burn runs.
  const BurnJobSettings& Settings() const override { return settings_; }
  // Whether the worker's body is still running.
  bool IsRunning() const;
  // Whether any burn was started by this runner.
  bool HasStarted() const { return state_ != nullptr; }
  // Cancels a running burn and waits for its thread to end; the backend's write has returned by
  // then. The window's thread must not be needed by the worker meanwhile (its window is gone or
  // detached from the channel, so the worker's messages answer at once).
  void Stop();

 private:
  struct WorkerState {
    std::mutex lock;
    bool running = false;
  };

  // IBurnWindow
  QObject* Window() const override { return view_.Window(); }
  const IRecorderListBox* RecorderListBox() const override { return view_.RecorderListBox(); }
  DiscLayout& Layout() override { return view_.Layout(); }
  void BurningStarted() override { view_.BurningStarted(); }
  void BurningEnded() override { view_.BurningEnded(); }
  void ResetProgress() override { view_.ResetProgress(); }
  void SetMediaType(std::int32_t type) override { mediaType_ = type; }
  std::int32_t MediaType() const override { return mediaType_; }
  void SetRunningJob(CDiscFormatData* job) override { runningJob_ = job; }

  IBurnView& view_;
  BurnGate& gate_;
  std::function<void()> onEnded_;
  mutable std::recursive_mutex cancelLock_;  // taken after the policy lock, never before it
  bool cancel_ = false;
  std::thread worker_;
  std::shared_ptr<WorkerState> state_;
  BurnJobSettings settings_;
  std::atomic<std::int32_t> mediaType_{0};
  // The worker sets it while its data format lives and clears it before releasing it. Nothing
  // here reads it: it is kept because the worker's contract names this state of the window (the
  // worker tests check that every path clears it), and it is where a stop that has to reach the
  // write itself would find the data format.
  std::atomic<CDiscFormatData*> runningJob_{nullptr};
};

}  // namespace zel
