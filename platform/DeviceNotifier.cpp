/*
 * Runs one thread per started notifier that sleeps in poll until udev reports a block device event
 * or an eventfd is written, then hands queued arrivals to the callback one by one.
 * RaiseDeviceArrival feeds the queues of the registered notifiers, so its arrivals take the same
 * path as those from udev. The state is shared between the notifier, its thread and the registry,
 * so it survives a notifier destroyed from its own callback. Locks are taken in the order
 * registry, then queue.
 */
#include "platform/DeviceNotifier.h"

#include "core/RunLog.h"

#include <libudev.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zel {

namespace {

constexpr char kSubsystem[] = "block";
constexpr char kActionAdd[] = "add";
constexpr char kActionChange[] = "change";
constexpr char kMediaChange[] = "DISK_MEDIA_CHANGE";
constexpr char kHasOpticalMedium[] = "ID_CDROM_MEDIA";

bool PropertyIs(udev_device* device, const char* key, const char* value) {
  const char* v = udev_device_get_property_value(device, key);
  return v != nullptr && std::strcmp(v, value) == 0;
}

}  // namespace

struct DeviceNotifier::State {
  std::mutex lock;
  std::deque<DeviceArrival> queue;
  Callback callback;
  int wakeFd = -1;
  udev* udevContext = nullptr;
  udev_monitor* monitor = nullptr;
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};
  std::atomic<bool> watchesUdev{false};
  std::thread thread;

  void Push(const DeviceArrival& arrival) {
    {
      std::lock_guard guard(lock);
      queue.push_back(arrival);
    }
    Wake();
  }
  // Wakes add up in the eventfd: three pushes may give one readable count of 3. Nothing is lost,
  // because Run empties the whole queue after a single read.
  void Wake() const {
    const std::uint64_t one = 1;
    if (wakeFd >= 0) (void)!::write(wakeFd, &one, sizeof one);
  }
};

namespace {

std::mutex g_notifiersLock;
std::vector<std::shared_ptr<DeviceNotifier::State>> g_notifiers;

void Register(const std::shared_ptr<DeviceNotifier::State>& state) {
  std::lock_guard lock(g_notifiersLock);
  g_notifiers.push_back(state);
}

void Unregister(const DeviceNotifier::State* state) {
  std::lock_guard lock(g_notifiersLock);
  g_notifiers.erase(
      std::remove_if(g_notifiers.begin(), g_notifiers.end(), [&](const auto& s) { return s.get() == state; }),
      g_notifiers.end());
}

void OpenUdev(DeviceNotifier::State* s) {
  s->udevContext = udev_new();
  // "udev" selects events sent after udev has processed its rules, so the properties ReceiveUdev
  // tests are already filled in.
  if (s->udevContext != nullptr) s->monitor = udev_monitor_new_from_netlink(s->udevContext, "udev");
  if (s->monitor != nullptr &&
      udev_monitor_filter_add_match_subsystem_devtype(s->monitor, kSubsystem, nullptr) >= 0 &&
      udev_monitor_enable_receiving(s->monitor) >= 0) {
    s->watchesUdev = true;
    return;
  }
  WriteRunLog("Device notifier: no udev monitor, only virtual recorders are watched");
  if (s->monitor != nullptr) udev_monitor_unref(s->monitor);
  if (s->udevContext != nullptr) udev_unref(s->udevContext);
  s->monitor = nullptr;
  s->udevContext = nullptr;
}

void ReceiveUdev(DeviceNotifier::State* s) {
  udev_device* device = udev_monitor_receive_device(s->monitor);
  if (device == nullptr) return;
  const char* action = udev_device_get_action(device);
  const char* node = udev_device_get_devnode(device);
  // The node string belongs to the device, so it is copied before the unref below.
  const QString path = node != nullptr ? QString::fromLocal8Bit(node) : QString();
  if (action != nullptr && std::strcmp(action, kActionAdd) == 0) {
    s->Push(DeviceArrival{DeviceArrival::Kind::kDeviceAdded, path});
  } else if (action != nullptr && std::strcmp(action, kActionChange) == 0 &&
             PropertyIs(device, kMediaChange, "1") && PropertyIs(device, kHasOpticalMedium, "1")) {
    s->Push(DeviceArrival{DeviceArrival::Kind::kMediumInserted, path});
  }
  udev_device_unref(device);
}

// Takes the shared pointer by value, which keeps the state alive for the thread's whole life.
void Run(std::shared_ptr<DeviceNotifier::State> s) {
  while (!s->stop) {
    pollfd fds[2] = {{s->wakeFd, POLLIN, 0}, {s->monitor ? udev_monitor_get_fd(s->monitor) : -1, POLLIN, 0}};
    if (::poll(fds, s->monitor ? 2 : 1, -1) < 0 && errno != EINTR) break;
    // Reading resets the count; otherwise poll would return at once on each pass.
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!::read(s->wakeFd, &count, sizeof count);
    }
    if (s->monitor != nullptr && (fds[1].revents & POLLIN)) ReceiveUdev(s.get());
    // Checks stop before each callback, so arrivals still queued after Stop are not delivered. The
    // queue lock is released before the callback, which may therefore raise arrivals itself.
    while (!s->stop) {
      DeviceArrival arrival;
      {
        std::lock_guard guard(s->lock);
        if (s->queue.empty()) break;
        arrival = s->queue.front();
        s->queue.pop_front();
      }
      s->callback(arrival);
    }
  }
  if (s->monitor != nullptr) udev_monitor_unref(s->monitor);
  if (s->udevContext != nullptr) udev_unref(s->udevContext);
  s->monitor = nullptr;
  s->udevContext = nullptr;
  s->watchesUdev = false;
  s->running = false;
}

}  // namespace

DeviceNotifier::DeviceNotifier() : state_(std::make_shared<State>()) {}

DeviceNotifier::~DeviceNotifier() {
  Stop();
  if (state_->thread.joinable()) {
    // A callback may destroy its own notifier; joining here would make the thread wait for itself.
    if (state_->thread.get_id() == std::this_thread::get_id()) {
      state_->thread.detach();
      return;
    }
    state_->thread.join();
  }
  if (state_->wakeFd >= 0) ::close(state_->wakeFd);
  state_->wakeFd = -1;
}

bool DeviceNotifier::Start(Callback callback, QString* error) {
  State& s = *state_;
  if (s.running) {
    if (error != nullptr) *error = QStringLiteral("the device notifier is running");
    return false;
  }
  // A thread that ended by itself, or was stopped from its callback, is still joinable, and
  // assigning over it would terminate the process.
  if (s.thread.joinable()) s.thread.join();
  if (!callback) {
    if (error != nullptr) *error = QStringLiteral("no callback");
    return false;
  }
  if (s.wakeFd < 0) s.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s.wakeFd < 0) {
    if (error != nullptr)
      *error = QStringLiteral("no event descriptor: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  s.callback = std::move(callback);
  s.stop = false;
  {
    std::lock_guard guard(s.lock);
    s.queue.clear();
  }
  s.watchesUdev = false;
  OpenUdev(&s);
  // Set before the thread starts, because Run clears it at its end and a later store could
  // overwrite that.
  s.running = true;
  Register(state_);
  try {
    s.thread = std::thread(Run, state_);
  } catch (const std::system_error& e) {
    Unregister(&s);
    s.running = false;
    if (s.monitor != nullptr) udev_monitor_unref(s.monitor);
    if (s.udevContext != nullptr) udev_unref(s.udevContext);
    s.monitor = nullptr;
    s.udevContext = nullptr;
    s.watchesUdev = false;
    if (error != nullptr)
      *error = QStringLiteral("the notifier thread cannot start: %1").arg(QString::fromLocal8Bit(e.what()));
    return false;
  }
  return true;
}

void DeviceNotifier::Stop() {
  State& s = *state_;
  // Unregistering first waits out a RaiseDeviceArrival in progress and bars later ones, so none
  // writes to wakeFd once it is closed below. The stop flag must be set before the wake, or the
  // thread could go back to sleep.
  Unregister(&s);
  s.stop = true;
  s.Wake();
  if (!s.thread.joinable() || s.thread.get_id() == std::this_thread::get_id()) return;
  s.thread.join();
  if (s.wakeFd >= 0) ::close(s.wakeFd);
  s.wakeFd = -1;
}

bool DeviceNotifier::IsRunning() const { return state_->running && !state_->stop; }

bool DeviceNotifier::WatchesUdev() const { return IsRunning() && state_->watchesUdev; }

// Only queues the arrival; the callbacks run later on the notifiers' own threads, without the
// registry lock.
void RaiseDeviceArrival(const DeviceArrival& arrival) {
  std::lock_guard lock(g_notifiersLock);
  for (const auto& state : g_notifiers) state->Push(arrival);
}

}  // namespace zel
