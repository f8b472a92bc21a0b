#pragma once
// The device-watch thread: it waits on the auto-reset device event and rebuilds the recorder
// list each time the event is signalled, once at start and on every device arrival. Arrivals
// that come while a rescan runs set the event once, so they merge into one further rescan.
//
// The thread ends when the watch is stopped: by its owner (the window, when it goes) or by
// StopAllDeviceWatches (the library, when it is unloaded). A stopped rescan touches the list box
// no more; no thread is left running when Stop returns.

#include "burn/RecorderListBox.h"

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class QThread;

namespace zel {

// An auto-reset event with a stop state: a wait takes the signal and clears it; once stopped,
// every wait returns false at once.
class AutoResetEvent {
 public:
  void Set();
  // True when the event was signalled (and is now clear), false once stopped.
  bool Wait();
  void Stop();
  bool IsStopped() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  bool signalled_ = false;
  bool stopped_ = false;
};

class DeviceWatch {
 public:
  // `window` and `listBox` are the burn window and its recorder list; constructed on the
  // window's thread. The list box must live as long as the window is attached to its channel.
  DeviceWatch(QObject* window, IRecorderListBox* listBox);
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;
  // Stops the watch.
  ~DeviceWatch();

  // Starts the thread, signals the event once so the list is filled, and registers for device
  // arrivals. Only the first call starts anything.
  void Start();
  // Ends the thread and waits for it. On the window's thread while the window is still attached,
  // it keeps dispatching the window's events meanwhile, so a rescan waiting for the window ends.
  // Any thread; more calls do nothing.
  void Stop();

  // A device arrived: signal the event. Any thread.
  void SignalArrival();

  bool IsRunning() const;
  // Number of rescans that have run to their end.
  std::uint64_t CompletedRescans() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Stops every running watch of the process (the library is going).
void StopAllDeviceWatches();

}  // namespace zel
