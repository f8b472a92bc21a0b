// The recorder list, the media check and the device watch against the virtual recorders of the
// default platform, with real medium files in a temporary folder.

#include "TestSupport.h"

#include "burn/DeviceWatch.h"
#include "burn/DiscFormatData.h"
#include "burn/DiscRecorder.h"
#include "burn/RecorderDiscovery.h"
#include "platform/DeviceNotifier.h"
#include "platform/virtual/VirtualRecorders.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace zel;


namespace {

// How long the watch must stay idle to count as quiet: one libburn drive scan takes seconds under
// ThreadSanitizer.
#if defined(__SANITIZE_THREAD__)
constexpr int kQuietMs = 4000;
#else
constexpr int kQuietMs = 500;
#endif

using namespace std::chrono_literals;

// Longer runs when asked for (ZEL_LONG_TESTS=1); CI keeps them short.
int RunLength(int normal, int longRun) {
  // Unset, empty or starting with 0 means the normal length.
  const char* value = std::getenv("ZEL_LONG_TESTS");
  return value != nullptr && *value != '\0' && *value != '0' ? longRun : normal;
}

// Each test starts on the default platform with no virtual recorders and removes its own
// afterwards, since both are process-wide state that would leak into the next test.
class VirtualRecorders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(media_.isValid());
    SetBurnPlatform(nullptr);
    RemoveAllVirtualRecorders();
  }
  void TearDown() override { RemoveAllVirtualRecorders(); }

  // A blank DVD+R whose medium is <tmp>/<name>.iso; returns its display text.
  QString Add(const QString& name, const QString& product,
              VirtualMediumState state = VirtualMediumState::kBlank) {
    VirtualRecorderSettings settings;
    settings.product = product;
    settings.mediaType = kMediaTypeDvdPlusR;
    settings.state = state;
    settings.mediumFile = media_.filePath(name + QStringLiteral(".iso"));
    QString error;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(AddVirtualRecorder(name, settings, &error)) << error.toStdString();
    return name + QStringLiteral(" [") + product + QLatin1Char(']');
  }

  // Runs the window thread's loop, calling `step` and dispatching, until the watch has been idle
  // for a while (no rescan finished) and `ready` holds.
  static bool LoopUntilQuiet(
      const DeviceWatch& watch, const std::function<void()>& step,
      const std::function<bool()>& ready = [] { return true; }, int quietMs = kQuietMs) {
    // Quiet is measured from the last change of the rescan counter: each finished rescan restarts
    // the interval. A counter still at 0 never counts as quiet, so a watch that has not completed
    // its first scan is waited for. The result is false if no quiet spell comes within 60 seconds.
    std::uint64_t last = watch.CompletedRescans();
    auto lastChange = std::chrono::steady_clock::now();
    return DispatchUntil(
        [&] {
          step();
          const std::uint64_t now = watch.CompletedRescans();
          if (now != last) {
            last = now;
            lastChange = std::chrono::steady_clock::now();
          }
          return ready() && now > 0 &&
                 std::chrono::steady_clock::now() - lastChange > std::chrono::milliseconds(quietMs);
        },
        60000);
  }
  static bool DispatchUntilQuiet(const DeviceWatch& watch) {
    return LoopUntilQuiet(watch, [] {});
  }

  QTemporaryDir media_;
  RunLogCapture log_;
};

TEST_F(VirtualRecorders, ListedSortedWithNameAndProduct) {
  // Added in reverse order, so the sorted list cannot just be the order of creation.
  const QString b = Add(QStringLiteral("b"), QStringLiteral("Virtual B"));
  const QString a = Add(QStringLiteral("a"), QStringLiteral("Virtual A"));
  TestWindow window;
  CheckedListBox list;
  RunOffWindowThread([&] { RescanRecorders(&window, &list); });

  EXPECT_EQ(list.Texts(), (QStringList{a, b}));
  EXPECT_EQ(list.GetCurSel(), 0);
  EXPECT_EQ(window.statuses, QStringList());
  ASSERT_NE(list.GetItemData(0), nullptr);
  EXPECT_EQ(list.GetItemData(0)->GetUniqueId(), QStringLiteral("virtual:a"));
  // The medium's file is where the recorder is, not what the entry shows.
  EXPECT_EQ(list.GetItemData(0)->GetDevicePath(), media_.filePath(QStringLiteral("a.iso")));
  EXPECT_EQ(list.GetItemData(1)->GetDevicePath(), media_.filePath(QStringLiteral("b.iso")));
}

// One opened recorder is used for all cases, so each check has to read the medium's present state
// rather than what was true at Initialize.
TEST_F(VirtualRecorders, MediaCheckAndFreeSpaceFollowTheMedium) {
  struct Case {
    VirtualMediumState state;
    bool damaged;
    bool writeProtected;
    bool accepted;
    QString text;
  };
  // The fourth case sets both damage and write protection and expects the damage text, which fixes
  // the order in which the two are reported.
  const Case cases[] = {
      {VirtualMediumState::kBlank, false, false, true, QString()},
      {VirtualMediumState::kClosed, false, false, false, QStringLiteral("光盘错误, [0x4000].")},
      {VirtualMediumState::kNoMedium, false, false, false, QStringLiteral("未放入光盘")},
      {VirtualMediumState::kBlank, true, true, false, QStringLiteral("光盘已损坏或格式不兼容")},
      {VirtualMediumState::kBlank, false, true, false, QStringLiteral("光盘已写保护")},
  };
  Add(QStringLiteral("dvd"), QStringLiteral("Virtual DVD+R"));
  ASSERT_TRUE(SetVirtualCapacity(QStringLiteral("dvd"), 2500000));
  CDiscRecorder recorder;
  ASSERT_TRUE(recorder.Initialize(QStringLiteral("virtual:dvd")));
  for (const Case& c : cases) {
    // All three properties are set on every round, so nothing carries over from the case before.
    ASSERT_TRUE(SetVirtualMediumState(QStringLiteral("dvd"), c.state));
    ASSERT_TRUE(SetVirtualDamaged(QStringLiteral("dvd"), c.damaged));
    ASSERT_TRUE(SetVirtualWriteProtected(QStringLiteral("dvd"), c.writeProtected));
    QString error;
    EXPECT_EQ(CheckMedia(&recorder, &error), c.accepted) << static_cast<int>(c.state);
    EXPECT_EQ(error, c.text);
  }
  // The last case leaves the medium write-protected, so it is put back to a plain blank one before
  // the free space is read.
  ASSERT_TRUE(SetVirtualDamaged(QStringLiteral("dvd"), false));
  ASSERT_TRUE(SetVirtualWriteProtected(QStringLiteral("dvd"), false));
  ASSERT_TRUE(SetVirtualMediumState(QStringLiteral("dvd"), VirtualMediumState::kBlank));
  // 2500000 sectors of 2048 bytes are 5120000000 bytes, more than 32 bits can hold, so a narrowed
  // calculation would show here.
  EXPECT_EQ(GetFreeBytes(&recorder), 5120000000ull);
}

TEST_F(VirtualRecorders, RecorderAddedWhileRunningAppearsAfterTheArrival) {
  const QString first = Add(QStringLiteral("first"), QStringLiteral("Virtual 1"));
  TestWindow window;
  CheckedListBox list;
  DeviceWatch watch(&window, &list);
  watch.Start();
  // Start alone leads to a first scan; no arrival has been raised for it here.
  ASSERT_TRUE(DispatchUntil([&] { return watch.CompletedRescans() >= 1; }));
  // Waits out rescans still under way, so that one of them is not mistaken for the answer to the
  // recorder added next.
  ASSERT_TRUE(DispatchUntilQuiet(watch));
  EXPECT_EQ(list.Texts(), QStringList{first});

  const std::uint64_t before = watch.CompletedRescans();
  const QString second = Add(QStringLiteral("second"), QStringLiteral("Virtual 2"));
  // Needs both a newer rescan and two entries, so the check below does not read a list that is
  // still being refilled.
  ASSERT_TRUE(DispatchUntil([&] { return watch.CompletedRescans() > before && list.GetCount() == 2; }));
  EXPECT_EQ(list.Texts(), (QStringList{first, second}));
  EXPECT_EQ(list.GetCurSel(), 0);

  // A removal raises no arrival: the recorder stays listed until the next one.
  ASSERT_TRUE(RemoveVirtualRecorder(QStringLiteral("second")));
  // The counter is already above 0, so this waits a full quiet interval and gives an unwanted
  // rescan time to appear.
  ASSERT_TRUE(DispatchUntilQuiet(watch));
  EXPECT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.offThreadCalls, 0);
  watch.Stop();
}

// Arrivals keep the list being rebuilt while the window thread holds a recorder taken from it. The
// held recorder must stay usable after the list has dropped it.
TEST_F(VirtualRecorders, RescanWhileMediaCheckHoldsTheSelectedRecorder) {
  Add(QStringLiteral("a"), QStringLiteral("Virtual A"));
  // The closed medium makes the two distinguishable: "a" sorts first and is selected, and a check
  // that reached "b" by mistake would be refused.
  Add(QStringLiteral("b"), QStringLiteral("Virtual B"), VirtualMediumState::kClosed);
  TestWindow window;
  CheckedListBox list;
  DeviceWatch watch(&window, &list);
  watch.Start();
  ASSERT_TRUE(DispatchUntil([&] { return list.GetCount() == 2; }));

  std::atomic<bool> done{false};
  std::thread arrivals([&] {
    while (!done) {
      watch.SignalArrival();
      std::this_thread::sleep_for(200us);
    }
  });
  // The window thread takes the selection and keeps it across dispatching, during which the
  // rescan may empty the list and drop its own reference.
  const std::uint64_t target = watch.CompletedRescans() + static_cast<std::uint64_t>(RunLength(5, 200));
  int checked = 0;
  int droppedByList = 0;
  // Compares the shared pointers, not the texts: after a rescan the same drive is listed through a
  // new object.
  auto listHolds = [&](const std::shared_ptr<CDiscRecorder>& recorder) {
    for (int i = 0; i < list.GetCount(); ++i) {
      if (list.GetItemData(i) == recorder) return true;
    }
    return false;
  };
  const bool finished = DispatchUntil(
      [&] {
        // The list may be empty in the middle of a rescan. Testing the selection first avoids
        // calling GetSelectedRecorder without one, which would write a log line each time.
        std::shared_ptr<CDiscRecorder> held = list.GetCurSel() < 0 ? nullptr : GetSelectedRecorder(list);
        if (held) {
          // Dispatching here is what lets a waiting rescan change the list while the recorder is
          // held; without it droppedByList could not rise.
          QCoreApplication::processEvents();
          if (!listHolds(held)) ++droppedByList;
          QString error;
          EXPECT_TRUE(CheckMedia(held.get(), &error)) << error.toStdString();
          QCoreApplication::processEvents();
          EXPECT_EQ(held->GetUniqueId(), QStringLiteral("virtual:a"));
          // A blank medium has its whole capacity free, counted in sectors of 2048 bytes.
          EXPECT_EQ(GetFreeBytes(held.get()),
                    static_cast<std::uint64_t>(DefaultCapacitySectors(kMediaTypeDvdPlusR)) * 2048);
          ++checked;
        }
        // Until the rescan has emptied the list under a held selection at least once: how soon
        // that happens depends on the machine's load.
        return watch.CompletedRescans() >= target && droppedByList > 0;
      },
      120000);
  // The arrivals thread loops until this is set, so it must come before the join; the results are
  // checked only after both.
  done = true;
  arrivals.join();
  EXPECT_TRUE(finished);
  EXPECT_GT(checked, 0);
  EXPECT_GT(droppedByList, 0);
  // The last arrivals may still have a rescan pending, with the list empty for a moment, so the
  // count is read after it settles.
  ASSERT_TRUE(DispatchUntilQuiet(watch));
  EXPECT_EQ(list.GetCount(), 2);
  watch.Stop();
}

// A burst of arrivals may be answered by fewer rescans, but the final list must be complete, with
// no duplicates and a recorder behind every entry.
TEST_F(VirtualRecorders, ThousandArrivalsWhileTheWindowChecksMedia) {
  const QString a = Add(QStringLiteral("a"), QStringLiteral("Virtual A"));
  const QString b = Add(QStringLiteral("b"), QStringLiteral("Virtual B"));
  const QString c = Add(QStringLiteral("c"), QStringLiteral("Virtual C"), VirtualMediumState::kAppendable);
  TestWindow window;
  CheckedListBox list;
  DeviceWatch watch(&window, &list);
  watch.Start();

  std::atomic<bool> raised{false};
  std::thread arrivals([&] {
    for (int i = 0; i < 1000; ++i) {
      // Goes through the device notifier, whereas the test above signals the watch directly. A
      // thousand pauses of 500 microseconds spread the burst over at least half a second.
      RaiseDeviceArrival(DeviceArrival{DeviceArrival::Kind::kDeviceAdded, QString()});
      std::this_thread::sleep_for(500us);
    }
    raised = true;
  });
  const bool quiet = LoopUntilQuiet(
      watch,
      [&] {
        if (std::shared_ptr<CDiscRecorder> held =
                list.GetCurSel() < 0 ? nullptr : GetSelectedRecorder(list)) {
          QString error;
          // The answer is ignored: the check is only there to use the selected recorder while
          // rescans replace it.
          CheckMedia(held.get(), &error);
        }
      },
      [&] { return raised.load(); });
  // Joined before the assertion, because leaving the test with a joinable std::thread would
  // terminate the program.
  arrivals.join();
  ASSERT_TRUE(quiet);
  EXPECT_EQ(list.Texts(), (QStringList{a, b, c}));
  for (int i = 0; i < list.GetCount(); ++i) EXPECT_NE(list.GetItemData(i), nullptr);
  EXPECT_EQ(list.offThreadCalls, 0);
  watch.Stop();
  EXPECT_FALSE(watch.IsRunning());
}

}  // namespace
