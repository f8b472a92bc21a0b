// The verification after a write: the digest kept while a session streams, and the read-back at
// each level over a real libisofs session held in memory, with bytes changed where a faulty
// drive would change them.

#include "TestImages.h"

#include "platform/SessionVerifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>

using namespace zel;


namespace {

// Makes an ISO image in memory, digests it as a writer would while streaming, and then has
// VerifySession compare that digest with what a fake medium returns. The medium starts as a copy
// of the same bytes, so a test decides by a changed byte or an unreadable sector what the
// read-back must find. The monitor records the progress reports and can ask for a cancel. The
// outcome is judged by the result code, the text naming the sectors, and the counts of sectors
// read and reports made.
constexpr std::int64_t kSector = 2048;
constexpr int kRootRecordOffset = 156;  // in the primary volume descriptor
// Added to the record's offset this gives byte 158 of the descriptor, where the extent's low byte
// lies.
constexpr int kRecordExtentOffset = 2;

// The session's sectors as a medium would return them; `unreadable` sectors fail. With
// `concurrent` it takes reads from several threads at once, as a virtual medium's file does.
class MemoryMedium final : public ISectorReader {
 public:
  explicit MemoryMedium(QByteArray data, bool concurrent = false)
      : data_(std::move(data)), concurrent_(concurrent) {}
  // A read succeeds whole or not at all: one unreadable sector within the range, or an end past
  // the data, fails it without touching the buffer or the count. With `unreadable` at -1 the first
  // check never holds for sectors from 0 on.
  HRESULT ReadSectors(std::int64_t lba, std::int32_t count, std::uint8_t* buffer) override {
    if (lba <= unreadable && unreadable < lba + count) return E_FAIL;
    if ((lba + count) * kSector > data_.size()) return E_FAIL;
    std::memcpy(buffer, data_.constData() + lba * kSector, std::size_t(count) * kSector);
    sectorsRead += count;
    return S_OK;
  }
  bool ReadsConcurrently() const override { return concurrent_; }
  // An exclusive or with a non-zero value changes the byte whatever it was, so a flip is a real
  // difference; a second flip at the same offset would undo it.
  void Flip(std::int64_t offset) { data_[qsizetype(offset)] = char(data_.at(qsizetype(offset)) ^ 0x20); }
  const QByteArray& Data() const { return data_; }

  std::int64_t unreadable = -1;
  // Atomic because ReadSectors may run on several threads at once; it counts sectors of successful
  // reads only.
  std::atomic<std::int64_t> sectorsRead{0};

 private:
  QByteArray data_;
  bool concurrent_;
};

class Monitor final : public IWriteMonitor {
 public:
  // The report is recorded before the cancel is decided, so the one that triggers it is counted
  // too: with cancelAfter 3, the fourth report makes the size 4 and returns false. The containers
  // have no lock, so reports must not overlap.
  bool Report(const WriteFacts& facts) override {
    actions.push_back(facts.action);
    progress.push_back(facts.sectorsRead);
    threads.insert(std::this_thread::get_id());
    if (cancelAfter >= 0 && std::int64_t(progress.size()) > cancelAfter) cancel = true;
    return !cancel;
  }
  bool CancelRequested() const override { return cancel; }
  bool cancel = false;
  std::int64_t cancelAfter = -1;  // reports before a cancel is asked for; -1 never
  std::vector<std::int32_t> actions;
  std::vector<std::int64_t> progress;  // sectorsRead of each report
  std::set<std::thread::id> threads;   // that reported
};

class SessionVerifierTest : public ::testing::Test {
 public:
  // A fatal failure here keeps the test body from running, so the tests can rely on a session of
  // at least 2 MiB (8 files of 256 KiB).
  void SetUp() override {
    std::vector<TestFile> files;
    for (int i = 0; i < 8; ++i)
      files.push_back({"file" + std::to_string(i) + ".bin", PatternBytes(256 << 10, i)});
    auto image = MakeIsoImage(files);
    ASSERT_NE(image, nullptr);
    session_ = image->Data();
    sectors_ = session_.size() / kSector;
  }

  SessionDigest Digest(std::int64_t chunk) const {
    SessionDigest digest(0, sectors_);
    for (std::int64_t at = 0; at < session_.size(); at += chunk) {
      // The last piece is cut to what is left, so the digest gets exactly the session's bytes for
      // any chunk size.
      digest.Add(session_.constData() + at, std::min<std::int64_t>(chunk, session_.size() - at));
    }
    return digest;
  }

  // The first sector of the root directory, from the primary volume descriptor.
  std::int64_t RootSector() const {
    const auto* pvd = reinterpret_cast<const std::uint8_t*>(session_.constData()) + 16 * kSector;
    const std::uint8_t* extent = pvd + kRootRecordOffset + kRecordExtentOffset;
    // The extent is stored low byte first. The top byte is widened before the shift, since a value
    // of 128 or more shifted by 24 would not fit an int.
    return extent[0] | extent[1] << 8 | extent[2] << 16 | std::int64_t(extent[3]) << 24;
  }

  QByteArray session_;
  std::int64_t sectors_ = 0;
};

TEST_F(SessionVerifierTest, TheDigestDoesNotDependOnHowTheBytesArrive) {
  const SessionDigest whole = Digest(session_.size());
  ASSERT_TRUE(whole.Complete());
  // The sizes cover single bytes, pieces one byte short of a sector, pieces of exactly one
  // 32-sector block (65536 bytes), and pieces that straddle block borders.
  for (std::int64_t chunk :
       {std::int64_t(1), std::int64_t(2047), std::int64_t(65536), std::int64_t(100000)}) {
    const SessionDigest pieces = Digest(chunk);
    ASSERT_EQ(pieces.Blocks(), whole.Blocks()) << chunk;
    for (std::int64_t b = 0; b < whole.Blocks(); ++b) EXPECT_EQ(pieces.Block(b), whole.Block(b)) << chunk;
  }
  // A stream that ends inside its last sector is padded with zeros, as the medium holds it.
  SessionDigest padded(0, sectors_);
  // Holding back 100 bytes leaves the last sector unfinished, so the digest must not count as
  // complete until it is padded.
  padded.Add(session_.constData(), session_.size() - 100);
  EXPECT_FALSE(padded.Complete());
  padded.PadToEnd();
  ASSERT_TRUE(padded.Complete());
  QByteArray zeroed = session_;
  std::memset(zeroed.data() + zeroed.size() - 100, 0, 100);
  SessionDigest expected(0, sectors_);
  expected.Add(zeroed.constData(), zeroed.size());
  // Only the last block can show the padding; the blocks before it got the same bytes in both
  // digests.
  EXPECT_EQ(padded.Block(padded.Blocks() - 1), expected.Block(expected.Blocks() - 1));
}

TEST_F(SessionVerifierTest, EachLevelFindsTheChangesItReadsBack) {
  struct Case {
    const char* what;
    VerificationLevel level;
    // A function of the fixture, because the root directory's sector and the session's length are
    // known only once the image has been made.
    std::function<std::int64_t(const SessionVerifierTest&)> sector;  // -1: nothing changed
    HRESULT hr;
  };
  const auto none = [](const SessionVerifierTest&) -> std::int64_t { return -1; };
  const auto descriptor = [](const SessionVerifierTest&) -> std::int64_t { return 16; };
  const auto root = [](const SessionVerifierTest& t) { return t.RootSector(); };
  const auto middle = [](const SessionVerifierTest& t) { return t.sectors_ / 2; };
  const auto last = [](const SessionVerifierTest& t) { return t.sectors_ - 1; };
  // The quick rows change only the descriptor, the root directory and the last sector; a change in
  // file data is expected to be found by the full level. The last row shows that without
  // verification even a broken descriptor passes.
  const Case cases[] = {
      {"full, untouched", VerificationLevel::kFull, none, S_OK},
      {"full, descriptor", VerificationLevel::kFull, descriptor, E_BURN_VERIFICATION_FAILED},
      {"full, file data", VerificationLevel::kFull, middle, E_BURN_VERIFICATION_FAILED},
      {"full, last sector", VerificationLevel::kFull, last, E_BURN_VERIFICATION_FAILED},
      {"quick, untouched", VerificationLevel::kQuick, none, S_OK},
      {"quick, descriptor", VerificationLevel::kQuick, descriptor, E_BURN_VERIFICATION_FAILED},
      {"quick, root directory", VerificationLevel::kQuick, root, E_BURN_VERIFICATION_FAILED},
      {"quick, last sector", VerificationLevel::kQuick, last, E_BURN_VERIFICATION_FAILED},
      {"none, descriptor", VerificationLevel::kNone, descriptor, S_OK},
  };
  const SessionDigest digest = Digest(1 << 20);
  for (const Case& c : cases) {
    // A fresh medium for each row, so that a flip from one row cannot be found in the next.
    MemoryMedium medium(session_);
    const std::int64_t sector = c.sector(*this);
    if (sector >= 0) medium.Flip(sector * kSector + 5);
    Monitor monitor;
    QString why;
    EXPECT_EQ(VerifySession(c.level, digest, medium, monitor, WriteFacts{}, &why), c.hr) << c.what;
    if (c.hr == S_OK) {
      EXPECT_EQ(why, QString()) << c.what;
    } else {
      // Differences are reported by blocks of 32 sectors, not by the sector itself: a change in
      // sector 16 is named as sectors 0 to 31. The last block may be shorter, hence the cap at the
      // session's end.
      const std::int64_t first = sector / 32 * 32;
      EXPECT_EQ(why, QStringLiteral("the data read back from sectors %1 to %2 differs from what was written")
                         .arg(first)
                         .arg(std::min(first + 32, sectors_) - 1))
          << c.what;
    }
    if (c.level != VerificationLevel::kNone) {
      ASSERT_FALSE(monitor.actions.empty()) << c.what;
      for (std::int32_t action : monitor.actions) EXPECT_EQ(action, kWriteVerifying) << c.what;
    }
  }
}

TEST_F(SessionVerifierTest, QuickReadsLessThanFull) {
  const SessionDigest digest = Digest(1 << 20);
  MemoryMedium quick(session_);
  MemoryMedium full(session_);
  Monitor monitor;
  QString why;
  ASSERT_EQ(VerifySession(VerificationLevel::kQuick, digest, quick, monitor, WriteFacts{}, &why), S_OK);
  ASSERT_EQ(VerifySession(VerificationLevel::kFull, digest, full, monitor, WriteFacts{}, &why), S_OK);
  // Equality also rules out reading a sector twice.
  EXPECT_EQ(full.sectorsRead.load(), sectors_);
  EXPECT_LT(quick.sectorsRead.load(), sectors_);
}

TEST_F(SessionVerifierTest, AnUnreadableSectorOrACancelEndsTheVerification) {
  const SessionDigest digest = Digest(1 << 20);
  MemoryMedium medium(session_);
  medium.unreadable = sectors_ / 2;
  Monitor monitor;
  QString why;
  EXPECT_EQ(VerifySession(VerificationLevel::kFull, digest, medium, monitor, WriteFacts{}, &why),
            E_BURN_VERIFICATION_FAILED);
  // Only the two ends of the text are compared here; the exact range of an unreadable read is
  // checked in the parallel test.
  EXPECT_TRUE(why.startsWith(QStringLiteral("sectors "))) << why.toStdString();
  EXPECT_TRUE(why.endsWith(QStringLiteral(" cannot be read back"))) << why.toStdString();

  MemoryMedium intact(session_);
  Monitor cancelling;
  // The cancel is already pending when the verification starts, so it has to end before the first
  // read.
  cancelling.cancel = true;
  EXPECT_EQ(VerifySession(VerificationLevel::kFull, digest, intact, cancelling, WriteFacts{}, &why),
            E_IMAPI_REQUEST_CANCELLED);
  EXPECT_EQ(intact.sectorsRead.load(), 0);

  SessionDigest partial(0, sectors_);
  // One sector out of the whole session leaves the digest incomplete. The medium is intact, so the
  // failure can only come from the digest.
  partial.Add(session_.constData(), kSector);
  EXPECT_EQ(VerifySession(VerificationLevel::kQuick, partial, intact, monitor, WriteFacts{}, &why),
            E_BURN_VERIFICATION_FAILED);
  EXPECT_EQ(why, QStringLiteral("the session was not written whole"));
}

// A session of 32 MiB: enough reads that a medium taking concurrent reads is read back on
// several threads wherever more than one core is free.
TEST(SessionVerifierParallelTest, AFullReadBackOnSeveralThreadsNamesTheFirstFailureInSectorOrder) {
  std::vector<TestFile> files;
  for (int i = 0; i < 128; ++i) files.push_back({"part" + std::to_string(i) + ".bin", PatternBytes(256 << 10, i)});
  auto image = MakeIsoImage(files);
  ASSERT_NE(image, nullptr);
  const QByteArray session = image->Data();
  const std::int64_t sectors = session.size() / kSector;
  SessionDigest digest(0, sectors);
  digest.Add(session.constData(), session.size());
  ASSERT_TRUE(digest.Complete());
  // The two places are about an eighth of the session apart, far more than the 512 sectors of one
  // read, so they fall into different reads. For 16384 sectors they would be 12295 and 14339.
  const std::int64_t late = sectors * 3 / 4 + 7;
  const std::int64_t later = sectors * 7 / 8 + 3;
  const auto differs = [&](std::int64_t sector) {
    const std::int64_t first = sector / 32 * 32;
    return QStringLiteral("the data read back from sectors %1 to %2 differs from what was written")
        .arg(first)
        .arg(std::min(first + 32, sectors) - 1);
  };
  // The 16 blocks read at once that hold `sector`.
  const auto unreadable = [&](std::int64_t sector) {
    // Sixteen blocks of 32 sectors make 512. Sector 12295 would be named as 12288 to 12799 when
    // unreadable, but as 12288 to 12319 when its bytes differ.
    const std::int64_t first = sector / 512 * 512;
    return QStringLiteral("sectors %1 to %2 cannot be read back").arg(first).arg(std::min(first + 512, sectors) - 1);
  };
  struct Case {
    const char* what;
    std::vector<std::int64_t> changed;
    std::int64_t unreadableSector;
    QString why;
  };
  // On several threads a later failure may turn up before an earlier one, yet the text must name
  // the earlier. The rows therefore mix both kinds of failure in both orders, which also shows
  // that neither kind takes precedence.
  const Case cases[] = {
      {"untouched", {}, -1, QString()},
      {"a change late in the session", {late}, -1, differs(late)},
      {"two changes: the earlier is named", {later, late}, -1, differs(late)},
      {"a change before an unreadable sector", {late}, later, differs(late)},
      {"an unreadable sector before a change", {later}, late, unreadable(late)},
  };
  for (const Case& c : cases) {
    MemoryMedium medium(session, true);
    for (std::int64_t sector : c.changed) medium.Flip(sector * kSector + 11);
    medium.unreadable = c.unreadableSector;
    Monitor monitor;
    QString why;
    const HRESULT hr = VerifySession(VerificationLevel::kFull, digest, medium, monitor, WriteFacts{}, &why);
    EXPECT_EQ(hr, c.why.isEmpty() ? S_OK : E_BURN_VERIFICATION_FAILED) << c.what;
    EXPECT_EQ(why, c.why) << c.what;
    // Progress comes from one thread and only rises, to the whole session when nothing failed.
    ASSERT_FALSE(monitor.progress.empty()) << c.what;
    // However many threads read, the monitor is called from a single one, which is why it needs no
    // lock.
    EXPECT_EQ(monitor.threads.size(), 1u) << c.what;
    EXPECT_TRUE(std::is_sorted(monitor.progress.begin(), monitor.progress.end())) << c.what;
    if (c.why.isEmpty()) {
      EXPECT_EQ(monitor.progress.back(), sectors) << c.what;
      // Threads that overlapped in their share of the work would push the count above the
      // session's size.
      EXPECT_EQ(medium.sectorsRead.load(), sectors) << c.what;
    } else {
      // A failed verification must not have shown the session as finished.
      EXPECT_LT(monitor.progress.back(), sectors) << c.what;
    }
  }

  MemoryMedium medium(session, true);
  Monitor cancelling;
  cancelling.cancelAfter = 3;
  QString why;
  EXPECT_EQ(VerifySession(VerificationLevel::kFull, digest, medium, cancelling, WriteFacts{}, &why),
            E_IMAPI_REQUEST_CANCELLED);
  // Reports one to three return true and the fourth asks for the cancel; a fifth would mean that
  // the verification went on reporting after being told to stop.
  EXPECT_EQ(cancelling.progress.size(), 4u);
}

}  // namespace
