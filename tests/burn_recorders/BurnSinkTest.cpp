// Writing through the data format with the progress sink connected: the events the window
// sees, cancel on a 0 reply, and the texts of a failed write.

#include "FakeBurnPlatform.h"
#include "TestSupport.h"

#include "burn/DiscFormatData.h"
#include "burn/DiscFormatDataEvent.h"
#include "burn/DiscRecorder.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace zel;


namespace {

// Runs CDiscFormatData::Burn against a scripted platform and compares what the window, the caller
// and the run log get from it. A test takes the one-drive script built here, adds events or
// failures, and installs it through ScopedFakePlatform before anything opens the drive.
// BurnOnWorker then burns away from the window thread while TestWindow collects the progress and
// supplies the replies. Afterwards the fake's record tells which platform calls were made, and
// during which event a cancel came.
FakeScript OneDrive() {
  FakeScript script;
  script.items = {{QStringLiteral("/dev/sr0")}};
  script.recorders[QStringLiteral("/dev/sr0")] = FakeDrive{S_OK, S_OK, {"/dev/sr0"}, "P", S_OK};
  return script;
}

// Values fill the figures from the front and the rest stay zero; ten is the most that fits. Bits
// in failing name the getters that fail.
FakeEvent Event(std::int32_t action, std::initializer_list<std::int32_t> values = {},
                std::uint32_t failing = 0) {
  FakeEvent event;
  event.action = action;
  int i = 0;
  for (std::int32_t v : values) event.values[i++] = v;
  event.failing = failing;
  return event;
}

// The position in this list is the event index that cancelAt uses, 0 to 5. Some events carry
// non-zero figures that must not reach the window, so a record that should be zero proves they
// were dropped.
const std::vector<FakeEvent> kWholeWrite = {
    Event(kWriteValidatingMedia, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
    Event(kWriteInitializingHardware),
    Event(kWriteWritingData, {1, 30, 31, 100, 4000, 1200, 1100, 4096, 1024, 3072}),
    Event(kWriteWritingData, {2, 20, 22, 100, 4000, 2200, 2100, 4096, 2048, 2048}),
    Event(kWriteFinalization, {3, 1, 4, 100, 4000, 4100, 4100, 4096, 0, 4096}),
    Event(kWriteCompleted, {4, 0, 4, 1, 1, 1, 1, 1, 1, 1}),
};

// Figures left out are expected as zero: Record({3, 1, 4}) stands for three times followed by
// seven zeros.
WriteProgress Record(std::initializer_list<std::int32_t> values) {
  std::int32_t f[10] = {};
  int i = 0;
  for (std::int32_t v : values) f[i++] = v;
  return WriteProgress{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9]};
}

// Compares field by field, so a failure names the figure that differs and the others are still
// checked.
void ExpectRecord(const WriteProgress& got, const WriteProgress& want) {
  EXPECT_EQ(got.elapsedTime, want.elapsedTime);
  EXPECT_EQ(got.remainingTime, want.remainingTime);
  EXPECT_EQ(got.totalTime, want.totalTime);
  EXPECT_EQ(got.startLba, want.startLba);
  EXPECT_EQ(got.sectorCount, want.sectorCount);
  EXPECT_EQ(got.lastReadLba, want.lastReadLba);
  EXPECT_EQ(got.lastWrittenLba, want.lastWrittenLba);
  EXPECT_EQ(got.totalSystemBuffer, want.totalSystemBuffer);
  EXPECT_EQ(got.usedSystemBuffer, want.usedSystemBuffer);
  EXPECT_EQ(got.freeSystemBuffer, want.freeSystemBuffer);
}

// Carries the outcome out of the worker, where the format object ends. If the recorder or the
// format fails to initialise, these defaults come back: a false result with S_OK and no text.
struct BurnRun {
  bool result = false;
  HRESULT hr = S_OK;
  QString text;
};

// The body writes to run by reference, so run may be read only once RunOffWindowThread has
// finished the body. The recorder is declared before the format and therefore outlives it.
BurnRun BurnOnWorker(TestWindow* window, bool closeMedia = true,
                     std::shared_ptr<IImageStream> stream = MakeFakeImageStream()) {
  BurnRun run;
  RunOffWindowThread([&] {
    CDiscRecorder recorder;
    if (!recorder.Initialize(QStringLiteral("/dev/sr0"))) return;
    CDiscFormatData format;
    if (!format.Initialize(&recorder, kBurnClientName)) return;
    format.SetCloseMedia(closeMedia);
    run.result = format.Burn(window, stream);
    run.hr = format.GetLastHResult();
    run.text = format.GetErrorText();
  });
  return run;
}

TEST(Burn, EveryEventReachesTheWindowWithItsFigures) {
  FakeScript script = OneDrive();
  script.events = kWholeWrite;
  ScopedFakePlatform fake(script);
  TestWindow window;

  const BurnRun run = BurnOnWorker(&window);
  EXPECT_TRUE(run.result);
  EXPECT_EQ(run.hr, S_OK);
  EXPECT_EQ(run.text, QString());
  EXPECT_EQ(fake->record.cancels, 0);

  // Stops the test on a wrong count, because the lines below index six entries.
  ASSERT_EQ(window.progress.size(), 6u);
  // Written as numbers, so a changed action constant fails here even if sender and receiver still
  // agree.
  const std::int32_t actions[] = {0, 2, 4, 4, 5, 6};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(window.progress[i].action, actions[i]) << i;
  // Times for writing and finalising, the write figures for writing only.
  ExpectRecord(window.progress[0].record, Record({}));
  ExpectRecord(window.progress[1].record, Record({}));
  ExpectRecord(window.progress[2].record, Record({1, 30, 31, 100, 4000, 1200, 1100, 4096, 1024, 3072}));
  ExpectRecord(window.progress[3].record, Record({2, 20, 22, 100, 4000, 2200, 2100, 4096, 2048, 2048}));
  // This event was raised with 100, 4000, 4100 and more after its times; those seven figures must
  // arrive as zero.
  ExpectRecord(window.progress[4].record, Record({3, 1, 4}));
  ExpectRecord(window.progress[5].record, Record({}));

  EXPECT_EQ(fake->record.advises, 1);
  EXPECT_EQ(fake->record.unadvises, 1);
  // The counters are atomic and can be read freely, but the cookies are plain fields and need the
  // record's lock.
  std::lock_guard<std::mutex> hold(fake->record.lock);
  EXPECT_EQ(fake->record.unadviseCookie, fake->record.adviseCookie);
}

// Comparing with an optional also fails when the flag was never passed on, so the false case
// cannot succeed by default.
TEST(Burn, CloseMediaFlagReachesTheWriter) {
  for (bool close : {true, false}) {
    FakeScript script = OneDrive();
    ScopedFakePlatform fake(script);
    TestWindow window;
    EXPECT_TRUE(BurnOnWorker(&window, close).result);
    std::lock_guard<std::mutex> hold(fake->record.lock);
    EXPECT_EQ(fake->record.forceClose, std::optional<bool>(close));
  }
}

// The replies are indexed without a check, so each case needs one for each of the six events in
// kWholeWrite.
struct CancelCase {
  const char* name;
  std::vector<std::intptr_t> replies;  // per event
  std::vector<int> cancelAt;           // events during which CancelWrite is called
};

class BurnCancel : public ::testing::TestWithParam<CancelCase> {};

// One zero reply is enough to cancel, and the cancel is repeated at each following event. With
// replies 1, 1, 1, 0, 0, 0 the fake records cancels at events 3, 4 and 5.
TEST_P(BurnCancel, ZeroReplyCancelsNowAndAtEveryLaterEvent) {
  const CancelCase& c = GetParam();
  FakeScript script = OneDrive();
  script.events = kWholeWrite;
  ScopedFakePlatform fake(script);
  RunLogCapture log;
  TestWindow window;
  size_t seen = 0;
  window.onProgress = [&](const TestWindow::Progress&) { return c.replies[seen++]; };

  const BurnRun run = BurnOnWorker(&window);
  // A cancel does not silence the progress: the window still sees all six events.
  EXPECT_EQ(window.progress.size(), kWholeWrite.size());
  std::lock_guard<std::mutex> hold(fake->record.lock);
  EXPECT_EQ(fake->record.cancelAtEvent, c.cancelAt);
  // No expected cancel means the write succeeds, and the checks for the cancelled result below do
  // not apply.
  if (c.cancelAt.empty()) {
    EXPECT_TRUE(run.result);
    return;
  }
  EXPECT_FALSE(run.result);
  EXPECT_EQ(run.hr, E_IMAPI_REQUEST_CANCELLED);
  EXPECT_EQ(run.text, QStringLiteral("写数据失败!错误代码:0xC0AA0002"));
  EXPECT_EQ(log.Lines(), QStringList{QStringLiteral("写数据失败!错误代码:0xC0AA0002")});
}

// In the last case the zero comes at event 1 and ones follow, yet events 1 to 5 all cancel: a
// later non-zero reply does not take the cancel back.
INSTANTIATE_TEST_SUITE_P(
    Cases, BurnCancel,
    ::testing::Values(CancelCase{"NeverCancelled", {1, 1, 1, 1, 1, 1}, {}},
                      CancelCase{"StopDuringWrite", {1, 1, 1, 0, 0, 0}, {3, 4, 5}},
                      CancelCase{"FirstEvent", {0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5}},
                      CancelCase{"LaterRepliesDoNotUndoIt", {1, 0, 1, 1, 1, 1}, {1, 2, 3, 4, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

// The write itself fails after one event, without a cancel. The code appears in the text with
// capital hex digits, and the sink is still disconnected.
TEST(Burn, FailedWriteTextIsUpperCaseAndLogged) {
  FakeScript script = OneDrive();
  script.events = {Event(kWriteValidatingMedia)};
  script.writeHr = E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA;
  ScopedFakePlatform fake(script);
  RunLogCapture log;
  TestWindow window;

  const BurnRun run = BurnOnWorker(&window);
  EXPECT_FALSE(run.result);
  EXPECT_EQ(run.hr, E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA);
  EXPECT_EQ(run.text, QStringLiteral("写数据失败!错误代码:0xC0AA0405"));
  EXPECT_EQ(log.Lines(), QStringList{QStringLiteral("写数据失败!错误代码:0xC0AA0405")});
  EXPECT_EQ(fake->record.cancels, 0);
  EXPECT_EQ(fake->record.unadvises, 1);
}

// When the sink cannot be connected the burn ends before Write. The text has no code in it, so the
// HRESULT is the place to find the cause.
TEST(Burn, SinkNotConnected) {
  FakeScript script = OneDrive();
  script.adviseHr = E_FAIL;
  ScopedFakePlatform fake(script);
  TestWindow window;

  const BurnRun run = BurnOnWorker(&window);
  EXPECT_FALSE(run.result);
  EXPECT_EQ(run.text, QStringLiteral("Unable to connect event sink with interface"));
  EXPECT_EQ(run.hr, E_FAIL);
  EXPECT_EQ(fake->record.writes, 0);
}

TEST(Burn, RefusedWithoutWriterWindowOrStream) {
  ScopedFakePlatform fake(OneDrive());
  TestWindow window;

  // Never initialised, so it has no writer; Burn reports that as E_POINTER.
  CDiscFormatData unset;
  EXPECT_FALSE(unset.Burn(&window, MakeFakeImageStream()));
  EXPECT_EQ(unset.GetLastHResult(), E_POINTER);

  // A missing window and a missing stream are both refused before the sink is connected, hence no
  // advise and no write at the end.
  EXPECT_FALSE(BurnOnWorker(nullptr).result);
  EXPECT_FALSE(BurnOnWorker(&window, true, nullptr).result);
  EXPECT_EQ(fake->record.writes, 0);
  EXPECT_EQ(fake->record.advises, 0);
}

// Bits 1 and 6 fail remainingTime and lastWrittenLba, so figures 1 to 10 arrive as 1, 0, 3, 4, 5,
// 6, 0, 8, 9, 10. The second event loses its action and is not sent, which leaves two of three.
// Neither failure makes the burn fail.
TEST(Burn, UnreadableFiguresStayZeroAndUnreadableActionSendsNothing) {
  FakeScript script = OneDrive();
  script.events = {Event(kWriteWritingData, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, (1u << 1) | (1u << 6)),
                   Event(kWriteWritingData, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, kFailAction),
                   Event(kWriteVerifying, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10})};
  ScopedFakePlatform fake(script);
  TestWindow window;

  EXPECT_TRUE(BurnOnWorker(&window).result);
  ASSERT_EQ(window.progress.size(), 2u);
  ExpectRecord(window.progress[0].record, Record({1, 0, 3, 4, 5, 6, 0, 8, 9, 10}));
  EXPECT_EQ(window.progress[1].action, kWriteVerifying);
  ExpectRecord(window.progress[1].record, Record({}));
}

TEST(Burn, WindowGoneDuringWriteCancelsIt) {
  FakeScript script = OneDrive();
  script.events = kWholeWrite;
  ScopedFakePlatform fake(script);
  RunLogCapture log;
  auto window = std::make_unique<TestWindow>();
  TestWindow* target = window.get();
  // The deletion is queued, since deleting the window here would destroy it inside its own
  // callback. The reply stays 1, so the cancel comes from the missing window and not from an
  // answer.
  window->onProgress = [&](const TestWindow::Progress&) -> std::intptr_t {
    if (target->progress.size() == 2)
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [&] { window.reset(); }, Qt::QueuedConnection);
    return 1;
  };

  const BurnRun run = BurnOnWorker(target);
  EXPECT_EQ(window, nullptr);
  EXPECT_FALSE(run.result);
  std::lock_guard<std::mutex> hold(fake->record.lock);
  // Calling back() needs a non-empty vector. The first cancelled event depends on when the queued
  // deletion runs, so just the last one, event 5, is fixed.
  ASSERT_FALSE(fake->record.cancelAtEvent.empty());
  EXPECT_EQ(fake->record.cancelAtEvent.back(), 5);
  EXPECT_EQ(log.Lines(), QStringList{QStringLiteral("写数据失败!错误代码:0xC0AA0002")});
}

TEST(FormatDataEvent, ConnectTwiceIsAnError) {
  ScopedFakePlatform fake(OneDrive());
  CDiscRecorder recorder;
  ASSERT_TRUE(recorder.Initialize(QStringLiteral("/dev/sr0")));
  CDiscFormatData format;
  ASSERT_TRUE(format.Initialize(&recorder, kBurnClientName));

  // Declared after the format, so the sink, connected again at the end, is destroyed first.
  CDiscFormatDataEvent sink;
  EXPECT_FALSE(sink.IsConnected());
  EXPECT_FALSE(sink.Connect(nullptr));
  EXPECT_TRUE(sink.Connect(format.GetInterface()));
  EXPECT_TRUE(sink.IsConnected());
  // A second Connect is refused without another advise and leaves the first connection in place.
  EXPECT_FALSE(sink.Connect(format.GetInterface()));
  EXPECT_EQ(fake->record.advises, 1);
  sink.Disconnect();
  EXPECT_FALSE(sink.IsConnected());
  // Disconnecting again does nothing: the unadvise count stays at one, and the sink can be
  // connected anew.
  sink.Disconnect();
  EXPECT_EQ(fake->record.unadvises, 1);
  EXPECT_TRUE(sink.Connect(format.GetInterface()));
  EXPECT_EQ(sink.GetConnectResult(), S_OK);
}

}  // namespace
