// The device event and the device-watch thread: the first fill, arrivals merged while a rescan
// runs, and a clean end whether the watch, the window or the library goes first.

#include "FakeBurnPlatform.h"
#include "TestSupport.h"

#include "burn/DeviceWatch.h"
#include "burn/RecorderDiscovery.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace zel;


namespace {

using namespace std::chrono_literals;

// Starts a DeviceWatch on a scripted platform with two drives and follows its rescans through
// CompletedRescans and the calls made on the list. The list is filled on the window thread, so a
// test has to dispatch with DispatchUntil for a rescan to get through; tests that sleep instead
// leave the rescan waiting on purpose. The masterGate holds a rescan inside the platform, which
// lets a test signal or stop at a known point. Settle comes before checks that nothing more has
// happened.
FakeScript TwoDrives() {
  FakeScript script;
  script.items = {{QStringLiteral("/dev/sr1")}, {QStringLiteral("/dev/sr0")}};
  script.recorders[QStringLiteral("/dev/sr0")] = FakeDrive{S_OK, S_OK, {"/dev/sr0"}, "A", S_OK};
  script.recorders[QStringLiteral("/dev/sr1")] = FakeDrive{S_OK, S_OK, {"/dev/sr1"}, "B", S_OK};
  return script;
}

// The script enumerates /dev/sr1 first, yet the list has to show /dev/sr0 first.
const QStringList kTwoEntries = {QStringLiteral("/dev/sr0 [A]"), QStringLiteral("/dev/sr1 [B]")};

// Lets the window thread run for a while, so a rescan that should not happen would show.
void Settle() {
  // The condition is never met, so this dispatches until the timeout has run out.
  DispatchUntil([] { return false; }, 150);
}

// Two Sets before a Wait count as one signal, and Stop is final: a Set after it does not make Wait
// succeed again.
TEST(AutoResetEvent, SignalIsTakenOnceAndStopEndsEveryWait) {
  AutoResetEvent event;
  event.Set();
  event.Set();
  EXPECT_TRUE(event.Wait());

  // -1 means the thread is still waiting, 1 that it took a signal, 0 that it was stopped.
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = event.Wait() ? 1 : 0; });
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(result, -1);  // the two signals collapsed into the one already taken
  event.Set();
  waiter.join();
  EXPECT_EQ(result, 1);

  std::thread stopped([&] { result = event.Wait() ? 1 : 0; });
  // Stop may come before or after the thread enters Wait; the result must be 0 either way.
  std::this_thread::sleep_for(10ms);
  event.Stop();
  stopped.join();
  EXPECT_EQ(result, 0);
  event.Set();
  EXPECT_FALSE(event.Wait());
  EXPECT_TRUE(event.IsStopped());
}

TEST(DeviceWatch, FirstFillAtStart) {
  ScopedFakePlatform fake(TwoDrives());
  TestWindow window;
  CheckedListBox list;
  DeviceWatch watch(&window, &list);
  EXPECT_FALSE(watch.IsRunning());
  watch.Start();
  // A second Start must not cause a second first fill, so the count is still 1 after Settle.
  watch.Start();
  ASSERT_TRUE(DispatchUntil([&] { return watch.CompletedRescans() == 1; }));
  Settle();
  EXPECT_EQ(watch.CompletedRescans(), 1u);
  EXPECT_EQ(list.Texts(), kTwoEntries);
  EXPECT_EQ(list.GetCurSel(), 0);
  EXPECT_EQ(list.offThreadCalls, 0);
  EXPECT_TRUE(watch.IsRunning());
  watch.Stop();
  EXPECT_FALSE(watch.IsRunning());
}

TEST(DeviceWatch, ArrivalsDuringRescanMergeIntoOneMore) {
  ScopedFakePlatform fake(TwoDrives());
  TestWindow window;
  CheckedListBox list;
  DeviceWatch watch(&window, &list);
  watch.Start();
  ASSERT_TRUE(DispatchUntil([&] { return watch.CompletedRescans() == 1; }));

  // Armed after the first fill and before the signal, so it is the rescan for this arrival that
  // gets held.
  fake->masterGate.Arm();
  watch.SignalArrival();
  ASSERT_TRUE(DispatchUntil([&] { return fake->masterGate.WaitBlocked(1); }));
  Settle();
  // The rescan is in the platform: the old entries and the selection are still there to use.
  EXPECT_EQ(list.Texts(), kTwoEntries);
  EXPECT_EQ(list.GetCurSel(), 0);
  // Five signals during the held rescan merge into one: first fill, held rescan and one more make
  // 3.
  for (int i = 0; i < 5; ++i) watch.SignalArrival();
  fake->masterGate.Release();

  ASSERT_TRUE(DispatchUntil([&] { return watch.CompletedRescans() == 3; }));
  Settle();
  EXPECT_EQ(watch.CompletedRescans(), 3u);
  EXPECT_EQ(fake->record.mastersCreated, 3);
  EXPECT_EQ(list.Texts(), kTwoEntries);
}

// Without the gate, timing decides: both arrivals may share a rescan, giving 2 in total, or get
// one each, giving 3.
TEST(DeviceWatch, TwoQuickArrivalsAtMostTwoRescansOneEntryPerRecorder) {
  ScopedFakePlatform fake(TwoDrives());
  TestWindow window;
  CheckedListBox list;
  DeviceWatch watch(&window, &list);
  watch.Start();
  ASSERT_TRUE(DispatchUntil([&] { return watch.CompletedRescans() == 1; }));
  list.SetCurSel(1);

  watch.SignalArrival();
  watch.SignalArrival();
  ASSERT_TRUE(DispatchUntil([&] { return watch.CompletedRescans() >= 2; }));
  Settle();
  EXPECT_GE(watch.CompletedRescans(), 2u);
  EXPECT_LE(watch.CompletedRescans(), 3u);
  EXPECT_EQ(list.Texts(), kTwoEntries);
  EXPECT_EQ(list.GetCurSel(), 1);  // the user's choice outlives the rescans
}

TEST(DeviceWatch, StopWhileRescanIsInThePlatform) {
  ScopedFakePlatform fake(TwoDrives());
  TestWindow window;
  CheckedListBox list;
  // Armed before Start, so the first fill itself is held.
  fake->masterGate.Arm();
  DeviceWatch watch(&window, &list);
  watch.Start();
  ASSERT_TRUE(DispatchUntil([&] { return fake->masterGate.WaitBlocked(1); }));
  const int callsBefore = list.calls;

  // The gate is opened from another thread, because this one may be inside StopAllDeviceWatches
  // waiting for the held rescan.
  std::thread release([&] {
    std::this_thread::sleep_for(50ms);
    fake->masterGate.Release();
  });
  StopAllDeviceWatches();  // as the library's unload does
  release.join();
  EXPECT_FALSE(watch.IsRunning());
  Settle();
  // The rescan that was cut off neither touches the list after the stop nor counts as completed.
  EXPECT_EQ(list.calls, callsBefore);
  EXPECT_EQ(watch.CompletedRescans(), 0u);
}

TEST(DeviceWatch, StopOnWindowThreadWhileRescanWaitsForIt) {
  ScopedFakePlatform fake(TwoDrives());
  TestWindow window;
  CheckedListBox list;
  DeviceWatch watch(&window, &list);
  watch.Start();
  // The window thread does not dispatch, so the rescan waits for its first list step.
  std::this_thread::sleep_for(50ms);
  // Stop runs on the very thread the rescan is waiting for, so it must release that wait or both
  // would hang. The pending list step is dropped.
  watch.Stop();
  EXPECT_FALSE(watch.IsRunning());
  EXPECT_EQ(list.calls, 0);
}

TEST(DeviceWatch, WindowDestroyedWhileRescanWaitsForIt) {
  ScopedFakePlatform fake(TwoDrives());
  CheckedListBox list;
  auto window = std::make_unique<TestWindow>();
  DeviceWatch watch(window.get(), &list);
  watch.Start();
  std::this_thread::sleep_for(50ms);
  window.reset();
  // A rescan counts as completed even when the window is gone and the list could not be filled.
  ASSERT_TRUE(DispatchUntil([&] { return watch.CompletedRescans() == 1; }));
  watch.SignalArrival();
  ASSERT_TRUE(DispatchUntil([&] { return watch.CompletedRescans() == 2; }));
  watch.Stop();
  EXPECT_EQ(list.calls, 0);
}

// A window that owns its watch, as the burn window does.
class WindowWithWatch : public TestWindow {
 public:
  explicit WindowWithWatch(IRecorderListBox* list) : watch(std::make_unique<DeviceWatch>(this, list)) {}
  // Both steps run while the TestWindow part still exists, the channel first and the watch second.
  // The next test gets here from inside the watch's own Stop.
  ~WindowWithWatch() override {
    DetachChannel();
    watch.reset();
  }
  std::unique_ptr<DeviceWatch> watch;
};

TEST(DeviceWatch, WindowDestroyedByAnEventDispatchedWhileStopping) {
  ScopedFakePlatform fake(TwoDrives());
  CheckedListBox list;
  auto* window = new WindowWithWatch(&list);
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [&] {
        delete window;
        window = nullptr;
      },
      Qt::QueuedConnection);
  // Fetched now because the queued call sets window to null. That call also destroys the watch, so
  // the pointer must not be used once Stop has returned.
  DeviceWatch* watch = window->watch.get();
  watch->Start();
  std::this_thread::sleep_for(50ms);
  watch->Stop();
  // Nothing else here dispatches, so a null pointer proves that Stop ran the queued deletion.
  EXPECT_EQ(window, nullptr);
  EXPECT_EQ(list.calls, 0);
}

// Threads of this process, from the kernel's list.
int ThreadCount() {
  // The directory has one entry for each thread.
  return static_cast<int>(
      QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

TEST(DeviceWatch, DestroyedWatchLeavesNoThread) {
  ScopedFakePlatform fake(TwoDrives());
  TestWindow window;
  CheckedListBox list;
  const int threadsBefore = ThreadCount();
  {
    DeviceWatch watch(&window, &list);
    watch.Start();
    ASSERT_TRUE(DispatchUntil([&] { return watch.CompletedRescans() == 1; }));
    EXPECT_GT(ThreadCount(), threadsBefore);
    // Signalled just before the scope ends, so the watch is destroyed with work possibly pending.
    watch.SignalArrival();
  }
  // The exact comparison relies on no other thread starting or ending during the test.
  EXPECT_EQ(ThreadCount(), threadsBefore);
  const int calls = list.calls;
  Settle();
  EXPECT_EQ(list.calls, calls);
}

}  // namespace
