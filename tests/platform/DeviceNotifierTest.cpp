// Device arrivals: virtual recorders added and media inserted reach every running notifier on
// its own thread, one at a time, and a stopped notifier calls nobody.

#include "platform/DeviceNotifier.h"
#include "platform/virtual/VirtualRecorders.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace zel;


namespace {

using namespace std::chrono_literals;

// Exercises the device notifier by raising arrivals, some through virtual recorder calls and some
// directly, and recording what its callback is given. The callback runs on the notifier's thread
// and appends to vectors guarded by a mutex, while the test thread waits on a condition variable
// until enough arrivals are in. The usual order is start, raise, wait, stop, and then look at the
// record under its lock. The fixture clears the virtual recorders before and after each test,
// because they are shared by the whole process.
struct Collected {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<DeviceArrival> arrivals;
  std::vector<std::thread::id> threads;

  // The lambda keeps a bare this, so the object has to outlive the last call made through it.
  DeviceNotifier::Callback Callback() {
    return [this](const DeviceArrival& a) {
      std::lock_guard guard(lock);
      arrivals.push_back(a);
      threads.push_back(std::this_thread::get_id());
      changed.notify_all();
    };
  }
  // The count is checked under the lock before sleeping, so arrivals that came before the call are
  // not missed. Gives false if fewer than count are there after five seconds.
  bool WaitFor(std::size_t count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 5s, [&] { return arrivals.size() >= count; });
  }
  std::size_t Count() {
    std::lock_guard guard(lock);
    return arrivals.size();
  }
};

class Notifier : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoveAllVirtualRecorders();
    ASSERT_TRUE(dir_.isValid());
  }
  void TearDown() override { RemoveAllVirtualRecorders(); }
  QTemporaryDir dir_;
};

TEST_F(Notifier, DeliversVirtualArrivalsOnItsThread) {
  Collected seen;
  DeviceNotifier notifier;
  QString error;
  ASSERT_TRUE(notifier.Start(seen.Callback(), &error)) << error.toStdString();
  EXPECT_TRUE(notifier.IsRunning());
  ASSERT_TRUE(ConfigureVirtualRecorderFromText("name=n1,tray=manual,file=" + dir_.filePath("n1.iso")));
  // With tray=manual the medium stays out until InsertVirtualMedium; the eject itself adds no
  // arrival to the expected four.
  ASSERT_TRUE(EjectVirtualMedium("n1"));
  ASSERT_TRUE(InsertVirtualMedium("n1"));
  ASSERT_TRUE(ConfigureVirtualRecorderFromText("name=n2,file=" + dir_.filePath("n2.iso")));
  // n2 has no tray=manual, and its insertion is expected after the eject alone, with no insert
  // call.
  ASSERT_TRUE(EjectVirtualMedium("n2"));
  ASSERT_TRUE(seen.WaitFor(4));
  // Stop comes before the lock is taken, since a callback still in progress needs that same lock
  // to finish.
  notifier.Stop();
  std::lock_guard guard(seen.lock);
  ASSERT_EQ(seen.arrivals.size(), 4u);
  const DeviceArrival::Kind kinds[] = {
      DeviceArrival::Kind::kDeviceAdded, DeviceArrival::Kind::kMediumInserted,
      DeviceArrival::Kind::kDeviceAdded, DeviceArrival::Kind::kMediumInserted};
  const QString devices[] = {"virtual:n1", "virtual:n1", "virtual:n2", "virtual:n2"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(seen.arrivals[i].kind, kinds[i]) << i;
    EXPECT_EQ(seen.arrivals[i].device, devices[i]) << i;
    EXPECT_NE(seen.threads[i], std::this_thread::get_id());
    EXPECT_EQ(seen.threads[i], seen.threads[0]);
  }
}

TEST_F(Notifier, EveryRunningNotifierGetsEveryArrival) {
  Collected first, second;
  DeviceNotifier a, b;
  ASSERT_TRUE(a.Start(first.Callback()));
  ASSERT_TRUE(b.Start(second.Callback()));
  RaiseDeviceArrival({DeviceArrival::Kind::kRescanDue, QString()});
  ASSERT_TRUE(first.WaitFor(1));
  ASSERT_TRUE(second.WaitFor(1));
  b.Stop();
  RaiseDeviceArrival({DeviceArrival::Kind::kDeviceAdded, QStringLiteral("/dev/sr9")});
  ASSERT_TRUE(first.WaitFor(2));
  // A missing call cannot be waited for, so a wrong delivery to the stopped notifier gets 50 ms to
  // show itself.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(second.Count(), 1u);
  std::lock_guard guard(first.lock);
  EXPECT_EQ(first.arrivals[1].device, QStringLiteral("/dev/sr9"));
}

TEST_F(Notifier, StopsCleanlyAndRestarts) {
  DeviceNotifier notifier;
  QString error;
  EXPECT_FALSE(notifier.Start(nullptr, &error));
  EXPECT_EQ(error, QStringLiteral("no callback"));
  Collected seen;
  ASSERT_TRUE(notifier.Start(seen.Callback()));
  EXPECT_FALSE(notifier.Start(seen.Callback(), &error));
  EXPECT_EQ(error, QStringLiteral("the device notifier is running"));
  notifier.Stop();
  // A second Stop has to be harmless.
  notifier.Stop();
  EXPECT_FALSE(notifier.IsRunning());
  EXPECT_FALSE(notifier.WatchesUdev());
  RaiseDeviceArrival({DeviceArrival::Kind::kDeviceAdded, QString()});
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(seen.Count(), 0u);
  ASSERT_TRUE(notifier.Start(seen.Callback()));
  RaiseDeviceArrival({DeviceArrival::Kind::kDeviceAdded, QString()});
  EXPECT_TRUE(seen.WaitFor(1));
}

TEST_F(Notifier, MayBeStoppedFromItsCallback) {
  DeviceNotifier notifier;
  std::mutex lock;
  std::condition_variable done;
  int calls = 0;
  ASSERT_TRUE(notifier.Start([&](const DeviceArrival&) {
    // Stop runs here on the notifier's own thread, so it must return without waiting for that
    // thread to end.
    notifier.Stop();
    std::lock_guard guard(lock);
    ++calls;
    done.notify_all();
  }));
  RaiseDeviceArrival({DeviceArrival::Kind::kDeviceAdded, QString()});
  // This second arrival must be dropped, whether it is queued before or raised after the Stop
  // inside the first call.
  RaiseDeviceArrival({DeviceArrival::Kind::kDeviceAdded, QString()});
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(done.wait_for(guard, 5s, [&] { return calls >= 1; }));
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(notifier.IsRunning());
}

}  // namespace
