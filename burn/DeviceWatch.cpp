#include "burn/DeviceWatch.h"

#include "burn/RecorderDiscovery.h"
#include "core/RunLog.h"
#include "core/WindowChannel.h"
#include "platform/DeviceNotifier.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>
#include <unordered_set>

namespace zel {

void AutoResetEvent::Set() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    signalled_ = true;
  }
  changed_.notify_one();
}

bool AutoResetEvent::Wait() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return signalled_ || stopped_; });
  if (stopped_) return false;
  // Cleared before the caller starts its rescan, so a signal during the rescan is kept for the
  // next wait. Three arrivals in that time set the same flag and cause one more rescan.
  signalled_ = false;
  return true;
}

void AutoResetEvent::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopped_ = true;
  }
  changed_.notify_all();
}

bool AutoResetEvent::IsStopped() const {
  std::lock_guard<std::mutex> hold(lock_);
  return stopped_;
}

struct DeviceWatch::State {
  QObject* window = nullptr;
  QThread* windowThread = nullptr;
  IRecorderListBox* listBox = nullptr;

  AutoResetEvent event;
  DeviceNotifier arrivals;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> rescans{0};

  // Guards the thread object; recursive because a Stop that dispatches events may be entered
  // again by a handler that destroys the window.
  std::recursive_mutex threadLock;
  std::thread thread;
  bool started = false;

  std::mutex endLock;
  std::condition_variable endChanged;
  bool ended = false;

  void Run() {
    while (event.Wait()) {
      RescanRecorders(window, listBox, &stop);
      // A rescan cut short by the stop is not counted as completed.
      if (stop) break;
      ++rescans;
    }
    {
      std::lock_guard<std::mutex> hold(endLock);
      ended = true;
    }
    endChanged.notify_all();
  }

  bool Ended() {
    std::lock_guard<std::mutex> hold(endLock);
    return ended;
  }

  void Stop() {
    std::lock_guard<std::recursive_mutex> hold(threadLock);
    arrivals.Stop();
    // Set before the event is stopped, so a rescan in progress sees it, while a sleeping thread is
    // woken by the next line.
    stop = true;
    event.Stop();
    if (!thread.joinable()) return;
    if (QThread::currentThread() == windowThread && WindowChannel::IsWindow(window)) {
      // The rescan may be waiting for this very thread to run a list-box step.
      while (!Ended()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::unique_lock<std::mutex> wait(endLock);
        // Pauses for at most 5 ms between rounds of event dispatch, and less when the thread ends
        // meanwhile.
        endChanged.wait_for(wait, std::chrono::milliseconds(5), [this] { return ended; });
      }
    }
    // Checked again because a nested Stop, run from a dispatched event, may already have joined
    // the thread.
    if (thread.joinable()) thread.join();
  }
};

namespace {

struct Registry {
  std::mutex lock;
  std::unordered_set<std::shared_ptr<DeviceWatch::State>> running;

  void StopAll() {
    std::unordered_set<std::shared_ptr<DeviceWatch::State>> stopping;
    {
      std::lock_guard<std::mutex> hold(lock);
      // Takes the whole set out under the lock and stops the watches outside it. Start takes this
      // lock while holding threadLock, so calling Stop under it could deadlock.
      stopping.swap(running);
    }
    for (const auto& state : stopping) state->Stop();
  }

  // The library is going: no watch thread may outlive its code.
  ~Registry() { StopAll(); }
};

Registry& Watches() {
  static Registry registry;
  return registry;
}

}  // namespace

DeviceWatch::DeviceWatch(QObject* window, IRecorderListBox* listBox) : state_(std::make_shared<State>()) {
  state_->window = window;
  state_->windowThread = window != nullptr ? window->thread() : nullptr;
  state_->listBox = listBox;
}

DeviceWatch::~DeviceWatch() { Stop(); }

void DeviceWatch::Start() {
  std::lock_guard<std::recursive_mutex> hold(state_->threadLock);
  if (state_->started || state_->stop) return;
  state_->started = true;
  // Every arrival counts, a medium inserted as much as a drive plugged in.
  QString error;
  // A failed registration is only logged; the first scan and SignalArrival still work without it.
  if (!state_->arrivals.Start([state = state_.get()](const DeviceArrival&) { state->event.Set(); }, &error)) {
    WriteRunLog(error);
  }
  {
    Registry& reg = Watches();
    std::lock_guard<std::mutex> add(reg.lock);
    reg.running.insert(state_);
  }
  // The thread gets a plain pointer. The registry, or the reference held by whoever stops the
  // watch, keeps State alive until the join.
  state_->thread = std::thread([state = state_.get()] { state->Run(); });
  SignalArrival();
}

void DeviceWatch::Stop() {
  // Held here: the events dispatched while stopping may destroy this watch.
  const std::shared_ptr<State> state = state_;
  state->Stop();
  Registry& reg = Watches();
  std::lock_guard<std::mutex> remove(reg.lock);
  reg.running.erase(state);
}

void DeviceWatch::SignalArrival() { state_->event.Set(); }

bool DeviceWatch::IsRunning() const {
  std::lock_guard<std::recursive_mutex> hold(state_->threadLock);
  return state_->thread.joinable() && !state_->Ended();
}

std::uint64_t DeviceWatch::CompletedRescans() const { return state_->rescans; }

void StopAllDeviceWatches() { Watches().StopAll(); }

}  // namespace zel
