#pragma once
// Device arrivals for the recorder list: udev "add" events of block devices and optical media
// insertions on real drives, plus arrivals raised by the virtual recorders (a recorder added, a
// medium inserted) and the drive rescan the libburn backend defers while a drive is in use.
// Several notifiers may run at once; each gets every arrival.

#include <QString>

#include <functional>
#include <memory>

namespace zel {

struct DeviceArrival {
  enum class Kind {
    kDeviceAdded,     // a device appeared (udev "add") or a virtual recorder was added
    kMediumInserted,  // a disc was inserted (udev media change) or a virtual tray closed
    kRescanDue,       // a rescan asked for while a drive was busy can run now
  };
  Kind kind = Kind::kDeviceAdded;
  // The device node (real drives), the unique id (virtual recorders) or empty.
  QString device;
};

class DeviceNotifier {
 public:
  using Callback = std::function<void(const DeviceArrival&)>;

  DeviceNotifier();
  DeviceNotifier(const DeviceNotifier&) = delete;
  DeviceNotifier& operator=(const DeviceNotifier&) = delete;
  // Stops the notifier.
  ~DeviceNotifier();

  // Starts the notifier's thread, which calls `callback` once per arrival, one at a time.
  // Arrivals that come faster than the callback returns are queued, none is dropped. When the
  // udev monitor cannot be opened the notifier still delivers the other arrivals; the reason is
  // written to the run log. False (with `error`) only when already running or the thread cannot
  // start.
  bool Start(Callback callback, QString* error = nullptr);
  // Ends the thread and waits for a callback that is running. Called from inside the callback it
  // only asks the thread to end after that callback. Any thread; more calls do nothing.
  void Stop();
  bool IsRunning() const;
  // False when udev events are not delivered (no monitor could be opened).
  bool WatchesUdev() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Delivers an arrival to every running notifier. Any thread; never blocks on a callback.
void RaiseDeviceArrival(const DeviceArrival& arrival);

}  // namespace zel
