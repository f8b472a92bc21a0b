// When write events are due, and the values an event carries.

#include "platform/WriteEvents.h"

#include <gtest/gtest.h>

using namespace zel;


namespace {

using Clock = WriteEventPacer::Clock;
using std::chrono::milliseconds;

// One pacer sees all steps in order, so each result depends on the last due report. Time counts
// from that report: after the one at 900 ms, 1149 is 249 ms later and too soon, 1150 is due. The
// refused call in between does not restart the wait. Without progress, no waiting makes an event
// due.
TEST(WriteEventPacer, FollowsActionsPercentsAndTime) {
  struct Step {
    const char* what;
    std::int32_t action;
    std::int64_t done;
    int atMs;
    bool due;
  };
  // A session of 1000 sectors: one percent is 10 sectors.
  const Step steps[] = {
      {"first report", kWriteValidatingMedia, 0, 0, true},
      {"same report again", kWriteValidatingMedia, 0, 10, false},
      {"action changes", kWriteInitializingHardware, 0, 20, true},
      {"writing starts", kWriteWritingData, 0, 30, true},
      {"less than a percent, soon", kWriteWritingData, 9, 40, false},
      {"a whole percent", kWriteWritingData, 10, 50, true},
      {"nothing moved for long", kWriteWritingData, 10, 900, false},
      {"moved a little after 250 ms", kWriteWritingData, 11, 900, true},
      {"moved a little, 249 ms later", kWriteWritingData, 12, 1149, false},
      {"moved a little, 250 ms later", kWriteWritingData, 13, 1150, true},
      {"jumps several percent", kWriteWritingData, 500, 1160, true},
      {"all written", kWriteWritingData, 1000, 1170, true},
      {"finalization", kWriteFinalization, 1000, 1180, true},
      {"completed", kWriteCompleted, 1000, 1190, true},
  };
  WriteEventPacer pacer;
  // Times are invented offsets from a fixed point, so the test neither sleeps nor depends on the
  // machine's speed.
  const Clock::time_point t0{};
  for (const Step& s : steps) {
    EXPECT_EQ(pacer.Due(s.action, s.done, 1000, t0 + milliseconds(s.atMs)), s.due) << s.what;
  }
}

// A total of 0 must not be divided by. The first report is due, but the second is not, even after
// 300 ms, since nothing has moved.
TEST(WriteEventPacer, EmptySessionCountsAsComplete) {
  WriteEventPacer pacer;
  const Clock::time_point t0{};
  EXPECT_TRUE(pacer.Due(kWriteWritingData, 0, 0, t0));
  EXPECT_FALSE(pacer.Due(kWriteWritingData, 0, 0, t0 + milliseconds(300)));
}

// The estimate assumes a steady rate: 250 sectors in 10 s leave 750, which take 30 s more, 40 in
// total. Addresses add the counts to the start, so 1248 + 300 read gives 1548.
TEST(WriteEventValues, CarryAddressesTimesAndBuffers) {
  WriteFacts facts;
  facts.action = kWriteWritingData;
  facts.startLba = 1248;
  facts.sectorCount = 1000;
  facts.sectorsRead = 300;
  facts.sectorsWritten = 250;
  facts.bufferTotal = 1 << 20;
  facts.bufferUsed = 4096;
  const WriteEventValues v = MakeWriteEventValues(facts, 10.0);
  EXPECT_EQ(v.action, kWriteWritingData);
  EXPECT_EQ(v.elapsedSeconds, 10);
  EXPECT_EQ(v.remainingSeconds, 30);
  EXPECT_EQ(v.totalSeconds, 40);
  EXPECT_EQ(v.startLba, 1248);
  EXPECT_EQ(v.sectorCount, 1000);
  EXPECT_EQ(v.lastReadLba, 1548);
  EXPECT_EQ(v.lastWrittenLba, 1498);
  EXPECT_EQ(v.totalBuffer, 1 << 20);
  EXPECT_EQ(v.usedBuffer, 4096);
  EXPECT_EQ(v.freeBuffer, (1 << 20) - 4096);

  WriteEventArgs args(v);
  std::int32_t value = 0;
  EXPECT_EQ(args.GetLastWrittenLba(&value), S_OK);
  EXPECT_EQ(value, 1498);
  EXPECT_EQ(args.GetFreeSystemBuffer(&value), S_OK);
  EXPECT_EQ(value, (1 << 20) - 4096);
  EXPECT_EQ(args.GetCurrentAction(nullptr), E_POINTER);
}

// With no sector written there is no rate to project, so the remaining time is 0 and the total
// equals the elapsed time.
TEST(WriteEventValues, NoEstimateBeforeTheFirstSector) {
  WriteFacts facts;
  facts.action = kWriteInitializingHardware;
  facts.sectorCount = 1000;
  const WriteEventValues v = MakeWriteEventValues(facts, 3.0);
  EXPECT_EQ(v.elapsedSeconds, 3);
  EXPECT_EQ(v.remainingSeconds, 0);
  EXPECT_EQ(v.totalSeconds, 3);
}

}  // namespace
