// Writing sessions to virtual media: what independent readers find in the medium file, how the
// medium's state and free space follow, and what cancels, failures, removal, full disks and
// crashes leave behind. Every image is made by libisofs in the test.

#include "TestImages.h"

#include "core/RunLog.h"
#include "platform/BurnPlatform.h"
#include "platform/virtual/VirtualRecorders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <set>

using namespace zel;

namespace {

// Bytes per sector. Byte sizes are divided by it and sector addresses multiplied by it wherever
// the medium file is compared with an image.
constexpr std::int64_t kSector = 2048;
const QString kId = QStringLiteral("virtual:disc");

// Rounds a non-negative address up to a multiple of step by integer division. With step 32, 1585
// gives 1616 / 32 * 32 = 1600, while 1600 stays as it is.
std::int64_t AlignUp(std::int64_t v, std::int64_t step) { return (v + step - 1) / step * step; }

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same to
// callers. Fingerprint depends on this for media that have no file yet.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class VirtualWrite : public ::testing::Test {
 public:
  // The run log is redirected by placing the executable path inside the temporary directory.
  // RunLog then reads app/log from there, so the log of one test does not mix with that of
  // another.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    SetBurnPlatform(nullptr);
    RemoveAllVirtualRecorders();
    QDir().mkpath(dir_.filePath("app"));
    runlog_testing::SetExecutablePath(dir_.filePath("app/host").toStdString());
    runlog_testing::SetEchoToStdout(false);
  }
  // The recorders outlive a fixture object, so they are removed here, while dir_ and the medium
  // files in it still exist. The log settings are process-wide too and go back to their defaults.
  void TearDown() override {
    RemoveAllVirtualRecorders();
    runlog_testing::SetExecutablePath({});
    runlog_testing::SetEchoToStdout(true);
  }

  QString Medium() const { return dir_.filePath("disc.iso"); }

  // The extra text is glued straight onto the file path, so it must begin with a comma. Without it
  // no state is requested, and the recorder takes up the medium that the existing files describe;
  // tests use this to reload a disc. A failed assertion here leaves this helper but not the
  // calling test.
  void Add(const QString& extra = {}) {
    QString error;
    ASSERT_TRUE(ConfigureVirtualRecorderFromText("name=disc,file=" + Medium() + extra, &error))
        << error.toStdString();
  }

  // Each call makes a separate recorder object and writer for the same virtual disc, which lets a
  // test hold two writers that compete for it.
  std::unique_ptr<IDataWriter> Writer() {
    std::shared_ptr<IRecorder> recorder;
    std::unique_ptr<IDataWriter> writer;
    EXPECT_EQ(BurnPlatform().CreateRecorder(&recorder), S_OK);
    EXPECT_EQ(recorder->InitializeDiscRecorder(kId), S_OK);
    EXPECT_EQ(BurnPlatform().CreateDataWriter(&writer), S_OK);
    EXPECT_EQ(writer->PutRecorder(recorder), S_OK);
    EXPECT_EQ(writer->PutClientName(QStringLiteral("BurnCD")), S_OK);
    return writer;
  }

  // Runs one complete write with a new writer and returns its result without judging it, so
  // callers can expect failures too. The sink is registered just for this write and must stay
  // alive until the call returns. By default the medium is left open for further sessions.
  HRESULT Write(std::shared_ptr<IImageStream> stream, RecordingSink* sink = nullptr, bool close = false) {
    auto writer = Writer();
    std::uint32_t cookie = 0;
    if (sink != nullptr) {
      EXPECT_EQ(writer->Advise(sink, &cookie), S_OK);
    }
    EXPECT_EQ(writer->PutForceMediaToBeClosed(close), S_OK);
    const HRESULT hr = writer->Write(std::move(stream));
    if (sink != nullptr) {
      EXPECT_EQ(writer->Unadvise(cookie), S_OK);
    }
    return hr;
  }

  // Builds an image that continues the medium as it is now: the previous start, the next writable
  // address and the sector reader all come from the medium itself. Call it after the earlier
  // session is written and before the tray is opened. Another session written in between would
  // make the image's start sector stale.
  std::shared_ptr<MemoryImageStream> NextSession(const std::vector<TestFile>& files) {
    auto writer = Writer();
    std::shared_ptr<IMultisessionInfo> info;
    EXPECT_EQ(writer->GetMultisessionInterfaces(&info), S_OK);
    if (!info) return nullptr;
    SessionBase base;
    EXPECT_EQ(info->GetStartAddressOfPreviousSession(&base.previousStart), S_OK);
    EXPECT_EQ(info->GetNextWritableAddress(&base.nextWritable), S_OK);
    EXPECT_EQ(info->GetSectorReader(&base.reader), S_OK);
    QString error;
    auto image = MakeIsoImage(files, &base, &error);
    EXPECT_NE(image, nullptr) << error.toStdString();
    return image;
  }

  // Requires the same set of files from three independent readers. The count catches surplus
  // files, the lookup catches missing ones. Contents are compared inside EXPECT_TRUE, so a
  // mismatch does not print megabytes of data.
  void ExpectFiles(const std::vector<TestFile>& files) {
    std::map<std::string, QByteArray> expected;
    for (const TestFile& f : files) expected[f.name] = f.data;
    for (const QString& reader :
         {QStringLiteral("xorriso"), QStringLiteral("7z"), QStringLiteral("isoinfo")}) {
      const auto found = ExtractWith(reader, Medium(), dir_.path());
      EXPECT_EQ(found.size(), expected.size()) << reader.toStdString();
      for (const auto& [name, data] : expected) {
        const auto it = found.find(name);
        ASSERT_NE(it, found.end()) << reader.toStdString() << " misses " << name;
        EXPECT_TRUE(it->second == data) << reader.toStdString() << " reads " << name << " differently";
      }
    }
  }

  // Joins every file in the log directory, so the text covers all that the current test has logged
  // so far, including earlier rounds of a loop.
  QString RunLog() const {
    QString all;
    for (const QString& name : QDir(dir_.filePath("app/log")).entryList(QDir::Files)) {
      all += QString::fromUtf8(ReadAll(dir_.filePath("app/log/" + name)));
    }
    return all;
  }

  // Covers the medium file and its session table together, so equal values before and after a
  // write mean that neither changed. The separator keeps bytes from moving unnoticed from the end
  // of one file to the start of the other.
  QByteArray Fingerprint() const {
    return QCryptographicHash::hash(ReadAll(Medium()) + "|" + ReadAll(Medium() + ".state"),
                                    QCryptographicHash::Sha256);
  }

  QTemporaryDir dir_;
};

// The 100000 bytes of a.txt end inside a sector (48.8 sectors, so 49 are used), while b.bin fills
// exactly 1536. Both a partial and a full last sector are thus read back.
const std::vector<TestFile> kFirst = {{"a.txt", PatternBytes(100000, 1)},
                                      {"b.bin", PatternBytes(3 << 20, 2)}};
const std::vector<TestFile> kSecond = {{"c.txt", PatternBytes(70000, 3)}};

TEST_F(VirtualWrite, FirstSessionMakesAPlainIsoImage) {
  Add(",type=DVD+R,state=blank");
  auto image = MakeIsoImage(kFirst);
  ASSERT_NE(image, nullptr);
  RecordingSink sink;
  ASSERT_EQ(Write(image, &sink), S_OK);

  // The file ends where the image ends. The rounding of the next writable address below does not
  // add padding to it.
  EXPECT_TRUE(ReadAll(Medium()) == image->Data());
  ExpectFiles(kFirst);
  const std::int64_t sectors = image->Data().size() / kSector;
  const auto info = FindVirtualRecorder("disc");
  EXPECT_EQ(info->state, VirtualMediumState::kAppendable);
  EXPECT_EQ(info->mediaStateBits, 4);
  ASSERT_EQ(info->sessions.size(), 1u);
  EXPECT_EQ(info->sessions[0].startSector, 0);
  EXPECT_EQ(info->sessions[0].sectors, sectors);
  EXPECT_EQ(info->nextWritableSector, AlignUp(sectors, 32));
  // The gap up to the next multiple of 32 counts as used. A session of 1585 sectors would leave
  // 2295104 - 1600 = 2293504 free.
  EXPECT_EQ(info->freeSectors, 2295104 - AlignUp(sectors, 32));

  const auto events = sink.Events();
  // Stops the test before the indexing from both ends below, where a shorter list would make
  // size() - 3 wrap around or reach the opening events.
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events[0].action, kWriteValidatingMedia);
  EXPECT_EQ(events[1].action, kWriteInitializingHardware);
  EXPECT_EQ(events[2].action, kWriteWritingData);
  // Virtual media are verified in full by default, after the session is finalised.
  EXPECT_EQ(events[events.size() - 3].action, kWriteFinalization);
  EXPECT_EQ(events[events.size() - 2].action, kWriteVerifying);
  EXPECT_EQ(events.back().action, kWriteCompleted);
  std::set<std::int64_t> percents;
  std::int32_t lastWritten = 0;
  for (const RecordedEvent& e : events) {
    // Events arrive on a single thread that is not the one blocked in Write, so sink callbacks run
    // concurrently with the test body's thread.
    EXPECT_NE(e.thread, std::this_thread::get_id());
    EXPECT_EQ(e.thread, events[0].thread);
    if (e.action != kWriteWritingData) continue;
    EXPECT_EQ(e.startLba, 0);
    EXPECT_EQ(e.sectorCount, sectors);
    // Progress must rise strictly, starting above 0: two writing events with the same address fail
    // here, as does one sent before any sector is written.
    EXPECT_GT(e.lastWrittenLba, lastWritten);
    // Sectors are read from the image before they are written, so the read address may run ahead
    // of the written one but not fall behind it.
    EXPECT_GE(e.lastReadLba, e.lastWrittenLba);
    EXPECT_EQ(e.totalBuffer, 1 << 20);
    EXPECT_EQ(e.freeBuffer, e.totalBuffer - e.usedBuffer);
    EXPECT_EQ(e.total, e.elapsed + e.remaining);
    lastWritten = e.lastWrittenLba;
    percents.insert(std::int64_t(e.lastWrittenLba) * 100 / sectors);
  }
  // The event's last written address is one past the last sector. For a session starting at 0 it
  // therefore ends equal to the sector count.
  EXPECT_EQ(lastWritten, sectors);
  // A set holds each value at most once, so this asks for at least one event at every whole
  // percent. Percent 0 needs an early one: with 2000 sectors, it must come after 1 to 19 sectors,
  // since 20 * 100 / 2000 is already 1.
  for (int p = 0; p <= 100; ++p) EXPECT_EQ(percents.count(p), 1u) << "no event at " << p << " %";
}

TEST_F(VirtualWrite, SecondSessionShowsOldAndNewFiles) {
  Add(",type=CD-R,state=blank");
  auto first = MakeIsoImage(kFirst);
  ASSERT_EQ(Write(first), S_OK);
  const std::int64_t end1 = first->Data().size() / kSector;

  auto writer = Writer();
  std::shared_ptr<IMultisessionInfo> info;
  ASSERT_EQ(writer->GetMultisessionInterfaces(&info), S_OK);
  // Starts at -1 so that the expected 0 for the first session's start can come only from the call.
  std::int32_t value = -1;
  bool rewrites = false;
  EXPECT_EQ(info->GetStartAddressOfPreviousSession(&value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(info->GetLastWrittenAddressOfPreviousSession(&value), S_OK);
  // Here the last written address is inclusive, unlike the one in write events, which is one past
  // the end.
  EXPECT_EQ(value, end1 - 1);
  EXPECT_EQ(info->GetNextWritableAddress(&value), S_OK);
  EXPECT_EQ(value, AlignUp(end1, 32));
  EXPECT_EQ(info->GetFreeSectorsOnMedia(&value), S_OK);
  EXPECT_EQ(value, 359846 - AlignUp(end1, 32));
  EXPECT_EQ(info->GetRewritesHeader(&rewrites), S_OK);
  // Appending changes the start of the medium as well as its end. The byte comparison after the
  // second session therefore skips the first 32 sectors.
  EXPECT_TRUE(rewrites);
  std::shared_ptr<ISectorReader> reader;
  ASSERT_EQ(info->GetSectorReader(&reader), S_OK);
  // The reader has to keep working after the objects it came from are released, because an image
  // builder may hold it longer than the writer.
  info.reset();
  writer.reset();
  QByteArray sector(kSector, '\0');
  // Sector 16 is where ISO 9660 places the first volume descriptor, so it holds real data that
  // differs from an empty sector.
  ASSERT_EQ(reader->ReadSectors(16, 1, reinterpret_cast<std::uint8_t*>(sector.data())), S_OK);
  EXPECT_TRUE(sector == first->Data().mid(16 * kSector, kSector));
  // An address past the written data is a failed read, though it lies within the disc's capacity.
  // A negative address is rejected as a bad argument.
  EXPECT_EQ(reader->ReadSectors(end1 + 1000, 1, reinterpret_cast<std::uint8_t*>(sector.data())), E_FAIL);
  EXPECT_EQ(reader->ReadSectors(-1, 1, reinterpret_cast<std::uint8_t*>(sector.data())), E_INVALIDARG);

  auto second = NextSession(kSecond);
  ASSERT_NE(second, nullptr);
  // Addresses inside the image are absolute, so it is valid at this one sector only. Asserting it
  // first keeps a layout error from showing up as a write error.
  ASSERT_EQ(second->StartSector(), AlignUp(end1, 32));
  ASSERT_EQ(Write(second), S_OK);
  std::vector<TestFile> all = kFirst;
  all.insert(all.end(), kSecond.begin(), kSecond.end());
  ExpectFiles(all);
  const QByteArray medium = ReadAll(Medium());
  // Everything in the first session beyond the 32 header sectors must be untouched, so the
  // comparison takes the end1 - 32 sectors after them.
  EXPECT_TRUE(medium.mid(32 * kSector, (end1 - 32) * kSector) == first->Data().mid(32 * kSector));
  const std::int64_t end2 = second->StartSector() + second->Data().size() / kSector;
  // The second session lies at its absolute offset in the file. The alignment gap before it is
  // therefore part of the file size, with no padding after its end.
  EXPECT_EQ(medium.size(), end2 * kSector);
  const auto state = FindVirtualRecorder("disc");
  ASSERT_EQ(state->sessions.size(), 2u);
  EXPECT_EQ(state->sessions[1].startSector, second->StartSector());
  EXPECT_EQ(state->freeSectors, 359846 - AlignUp(end2, 32));

  // A third session has to build on the second, whose start is not 0, and still list the files of
  // both earlier ones.
  const std::vector<TestFile> third = {{"d.txt", PatternBytes(5000, 4)}};
  auto image3 = NextSession(third);
  ASSERT_EQ(Write(image3), S_OK);
  all.insert(all.end(), third.begin(), third.end());
  ExpectFiles(all);
}

// Closing while writing leaves no free space whatever the capacity. A later write is refused even
// though its image is laid out from the addresses the medium reports.
TEST_F(VirtualWrite, AClosedMediumRefusesFurtherWrites) {
  Add(",state=blank");
  ASSERT_EQ(Write(MakeIsoImage(kFirst), nullptr, true), S_OK);
  auto info = FindVirtualRecorder("disc");
  EXPECT_EQ(info->state, VirtualMediumState::kClosed);
  EXPECT_EQ(info->mediaStateBits, 0x4000);
  EXPECT_EQ(info->freeSectors, 0);
  const QByteArray before = Fingerprint();
  auto writer = Writer();
  std::int32_t free = -1;
  EXPECT_EQ(writer->GetFreeSectorsOnMedia(&free), S_OK);
  EXPECT_EQ(free, 0);
  std::shared_ptr<IMultisessionInfo> ms;
  ASSERT_EQ(writer->GetMultisessionInterfaces(&ms), S_OK);
  SessionBase base;
  ms->GetStartAddressOfPreviousSession(&base.previousStart);
  ms->GetNextWritableAddress(&base.nextWritable);
  ms->GetSectorReader(&base.reader);
  EXPECT_EQ(writer->Write(MakeIsoImage(kSecond, &base)), E_IMAPI_DF2DATA_MEDIA_NOT_BLANK);
  EXPECT_EQ(Fingerprint(), before);
  ExpectFiles(kFirst);
  EXPECT_TRUE(
      RunLog().contains(QStringLiteral("write failed, 0xc0aa0402: virtual:disc: the medium is closed")));
}

// Each case sets up a medium and an image that must be turned down before anything is written. It
// checks the result code, the logged reason, and that both files on disk stay the same.
TEST_F(VirtualWrite, RefusedWritesLeaveTheMediumAlone) {
  struct Case {
    const char* what;
    QString description;
    bool appendFirst;
    // Takes the fixture because a continued image can be built only from the medium as it stands
    // when the case runs.
    std::function<std::shared_ptr<IImageStream>(VirtualWrite*)> image;
    HRESULT hr;
    // May hold %1 for the image's size in sectors or %2 for the medium's next writable sector,
    // both known only at run time.
    QString text;
  };
  const auto fresh = [](VirtualWrite*) -> std::shared_ptr<IImageStream> { return MakeIsoImage(kSecond); };
  const auto next = [](VirtualWrite* t) -> std::shared_ptr<IImageStream> { return t->NextSession(kSecond); };
  // In the capacity case, the 70000 bytes of c.txt need 35 sectors, and ISO 9660 reserves 16 more
  // at the start, so the image cannot fit in 40.
  const Case cases[] = {
      {"no medium", ",state=none", false, fresh, E_IMAPI_RECORDER_MEDIA_NO_MEDIA, "no medium"},
      {"write-protected", ",state=blank+write-protected", false, fresh,
       E_IMAPI_RECORDER_MEDIA_WRITE_PROTECTED, "the medium is write-protected"},
      {"damaged", ",state=blank+damaged", false, fresh, E_IMAPI_DF2DATA_MEDIA_IS_NOT_SUPPORTED,
       "the medium is damaged"},
      {"closed", ",state=closed", false, fresh, E_IMAPI_DF2DATA_MEDIA_NOT_BLANK, "the medium is closed"},
      {"too large", ",state=blank,capacity=40", false, fresh,
       E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA, "%1 sectors do not fit in the 40 free sectors"},
      {"continued image on a blank medium", ",state=blank", false,
       [](VirtualWrite*) -> std::shared_ptr<IImageStream> {
         // An ordinary image is relabelled as starting at sector 64, with a 65536-byte header of
         // 32 sectors. Size and header are acceptable, which leaves the start sector as the reason
         // for refusal.
         auto image = MakeIsoImage(kSecond);
         return std::make_shared<MemoryImageStream>(image->Data(), 64, QByteArray(65536, '\0'));
       },
       E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED, "an image for sector 64 cannot start a blank medium"},
      {"fresh image over the sessions", ",state=blank", true, fresh, E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED,
       "an image for sector 0 would overwrite the sessions before sector %2"},
      {"continued image without its header", ",state=blank", true,
       [](VirtualWrite* t) -> std::shared_ptr<IImageStream> {
         // The start sector is right for the medium and just the header is missing, so this
         // differs from a valid append in one point.
         auto image = t->NextSession(kSecond);
         return std::make_shared<MemoryImageStream>(image->Data(), image->StartSector(), QByteArray());
       },
       E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED, "the image for sector %2 has no header describing it"},
      {"empty image", ",state=blank", false,
       [](VirtualWrite*) -> std::shared_ptr<IImageStream> {
         return std::make_shared<MemoryImageStream>(QByteArray(), 0, QByteArray());
       },
       E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED, "the image is empty"},
      {"appendable, tray open", ",state=blank,tray=manual", true, next, E_IMAPI_RECORDER_MEDIA_NO_MEDIA,
       "no medium"},
  };
  for (const Case& c : cases) {
    // Recorder first, then both files, so that no case inherits the medium or session table of the
    // one before.
    RemoveAllVirtualRecorders();
    QFile::remove(Medium());
    QFile::remove(Medium() + ".state");
    Add(c.description);
    std::int64_t nwa = 0;
    if (c.appendFirst) {
      ASSERT_EQ(Write(MakeIsoImage(kFirst)), S_OK) << c.what;
      nwa = FindVirtualRecorder("disc")->nextWritableSector;
    }
    auto image = c.image(this);
    ASSERT_NE(image, nullptr) << c.what;
    // The tray opens after the image is built, since NextSession needs the medium to be present.
    // With a manual tray it stays open, and the write finds no medium.
    if (QString(c.what).contains("tray")) {
      ASSERT_TRUE(EjectVirtualMedium("disc"));
    }
    std::int64_t size = 0;
    image->GetSize(&size);
    const QByteArray before = Fingerprint();
    EXPECT_EQ(Write(image), c.hr) << c.what;
    EXPECT_EQ(Fingerprint(), before) << c.what;
    QString text = c.text;
    // QString::arg replaces the lowest-numbered marker present, whatever its number. That works
    // because a text holds at most one of the two: in a text with just %2, a single arg call fills
    // %2.
    if (text.contains("%1")) text = text.arg(size / kSector);
    if (text.contains("%2")) text = text.arg(nwa);
    EXPECT_TRUE(RunLog().contains("virtual:disc: " + text)) << c.what << ": " << text.toStdString();
  }
}

// Runs once on a blank medium and once on one with a session, because restoring nothing and
// restoring earlier data are different results to check.
TEST_F(VirtualWrite, ACancelLeavesTheMediumAsItWas) {
  const std::vector<TestFile> big = {{"big.bin", PatternBytes(8 << 20, 7)}};
  for (bool appendable : {false, true}) {
    RemoveAllVirtualRecorders();
    QFile::remove(Medium());
    QFile::remove(Medium() + ".state");
    Add(",state=blank");
    if (appendable) {
      ASSERT_EQ(Write(MakeIsoImage(kFirst)), S_OK);
    }
    const QByteArray before = Fingerprint();
    const auto stateBefore = FindVirtualRecorder("disc");
    auto image = appendable ? NextSession(big) : MakeIsoImage(big);
    RecordingSink sink;
    std::size_t cancelledAt = 0;
    sink.onEvent = [&](std::size_t index, const RecordedEvent& e, IDataWriter* source) {
      // Addresses are absolute, so startLba is subtracted to get the sectors done. The 8 MiB file
      // alone fills 4096 sectors, so the cancel comes after more than 1024 of them. A cancelledAt
      // of 0 can mean "not yet", because the first event is not a writing one.
      if (e.action == kWriteWritingData && e.lastWrittenLba - e.startLba > e.sectorCount / 4 &&
          cancelledAt == 0) {
        cancelledAt = index;
        EXPECT_EQ(source->CancelWrite(), S_OK);
      }
    };
    EXPECT_EQ(Write(image, &sink), E_IMAPI_REQUEST_CANCELLED);
    ASSERT_GT(cancelledAt, 0u);
    // The index is zero-based, so index + 1 events means that the one which cancelled was the
    // last: no finalization or completion follows.
    EXPECT_EQ(sink.Events().size(), cancelledAt + 1) << "events after the cancel";
    const auto after = FindVirtualRecorder("disc");
    EXPECT_EQ(after->state, stateBefore->state);
    EXPECT_EQ(after->mediaStateBits, appendable ? 4 : 6);
    EXPECT_EQ(after->freeSectors, stateBefore->freeSectors);
    EXPECT_EQ(after->sessions.size(), stateBefore->sessions.size());
    EXPECT_EQ(Fingerprint(), before);
    if (appendable) ExpectFiles(kFirst);
    EXPECT_TRUE(
        RunLog().contains(QStringLiteral("write failed, 0xc0aa0002: virtual:disc: the write was cancelled")));
  }
}

// Covers two ways for an image to go wrong: a read error, whose code must come back unchanged from
// Write, and a stream that ends before its announced size.
TEST_F(VirtualWrite, AFailingImageStreamFailsTheWriteAndKeepsTheSessions) {
  Add(",state=blank");
  ASSERT_EQ(Write(MakeIsoImage(kFirst)), S_OK);
  const QByteArray before = Fingerprint();
  const HRESULT kReadFault = HResultFrom(0x8003001Eu);
  auto next = NextSession({{"big.bin", PatternBytes(4 << 20, 9)}});
  EXPECT_EQ(Write(std::make_shared<FailingStream>(next, 1 << 20, kReadFault)), kReadFault);
  EXPECT_EQ(Fingerprint(), before);
  std::int64_t size = 0;
  next->GetSize(&size);
  // A new image is built because the first went into the failed write. It can use the same
  // addresses, as the medium has not changed.
  auto again = NextSession({{"big.bin", PatternBytes(4 << 20, 9)}});
  // Announces ten sectors, 20480 bytes, more than the image holds. The log must then name both the
  // real and the announced size.
  auto shortStream = std::make_shared<ShortStream>(again, size + 10 * kSector);
  EXPECT_EQ(Write(shortStream), E_FAIL);
  EXPECT_EQ(Fingerprint(), before);
  ExpectFiles(kFirst);
  const QString log = RunLog();
  EXPECT_TRUE(
      log.contains(QStringLiteral("write failed, 0x8003001e: virtual:disc: the image stream failed")));
  EXPECT_TRUE(log.contains(QStringLiteral("virtual:disc: the image stream ended after %1 of %2 bytes")
                               .arg(size)
                               .arg(size + 10 * kSector)));
}

TEST_F(VirtualWrite, ARecorderRemovedDuringTheWriteFailsIt) {
  Add(",state=blank");
  ASSERT_EQ(Write(MakeIsoImage(kFirst)), S_OK);
  const QByteArray before = Fingerprint();
  RecordingSink sink;
  // Removal happens from inside an event, on the writing thread, when over half the sectors are
  // written. The write must notice it and end without waiting for the caller.
  sink.onEvent = [](std::size_t, const RecordedEvent& e, IDataWriter*) {
    if (e.action == kWriteWritingData && e.lastWrittenLba - e.startLba > e.sectorCount / 2) {
      RemoveVirtualRecorder("disc");
    }
  };
  EXPECT_EQ(Write(NextSession({{"big.bin", PatternBytes(6 << 20, 5)}}), &sink),
            E_IMAPI_RECORDER_NO_SUCH_DEVICE);
  EXPECT_FALSE(FindVirtualRecorder("disc").has_value());
  EXPECT_EQ(Fingerprint(), before);
  // Adding the recorder again without a state reads the medium from disk, which shows that the
  // earlier session survived the removal.
  Add();
  EXPECT_EQ(FindVirtualRecorder("disc")->sessions.size(), 1u);
  EXPECT_EQ(FindVirtualRecorder("disc")->mediaStateBits, 4);
  ExpectFiles(kFirst);
}

// An older copy renamed over the medium file while the data streams, or after the table was
// committed: the write fails, the table lists what the file at the path holds, and the next
// write appends to it.
TEST_F(VirtualWrite, AMediumFileReplacedDuringTheWriteFailsIt) {
  enum class When { kStreaming, kBeforeVerification };
  for (const When when : {When::kStreaming, When::kBeforeVerification}) {
    SCOPED_TRACE(int(when));
    RemoveAllVirtualRecorders();
    QFile::remove(Medium());
    QFile::remove(Medium() + ".state");
    Add(",state=blank");
    ASSERT_EQ(Write(MakeIsoImage(kFirst)), S_OK);
    const QString older = dir_.filePath("older.iso");
    QFile::remove(older);
    // Copied after the first session, so the replacement has the same bytes as the medium had
    // then. That is why the fingerprint must match again after the failed write.
    ASSERT_TRUE(QFile::copy(Medium(), older));
    const QByteArray before = Fingerprint();
    const auto swap = [&] {
      ::rename(QFile::encodeName(older).constData(), QFile::encodeName(Medium()).constData());
    };
    RecordingSink sink;
    if (when == When::kStreaming) {
      sink.onEvent = [&](std::size_t, const RecordedEvent& e, IDataWriter*) {
        // The rename consumes the older copy, so checking that it exists limits the swap to one
        // event.
        if (e.action == kWriteWritingData && e.lastWrittenLba - e.startLba > e.sectorCount / 2 &&
            QFileInfo::exists(older))
          swap();
      };
    } else {
      virtual_testing::SetBeforeVerification([&](const QString&, std::int64_t, std::int64_t) { swap(); });
    }
    EXPECT_EQ(Write(NextSession({{"big.bin", PatternBytes(6 << 20, 5)}}), &sink),
              E_IMAPI_RECORDER_MEDIA_NO_MEDIA);
    // The hook is process-wide and refers to variables of this loop round, so it must be cleared
    // before the next write.
    virtual_testing::SetBeforeVerification(nullptr);
    // In the second round the table already listed the new session when the swap came, so a match
    // here means that entry was taken back.
    EXPECT_EQ(Fingerprint(), before);
    EXPECT_EQ(FindVirtualRecorder("disc")->sessions.size(), 1u);
    EXPECT_EQ(FindVirtualRecorder("disc")->mediaStateBits, 4);
    EXPECT_FALSE(RunLog().contains("does not match its session table"));
    ASSERT_EQ(Write(NextSession(kSecond)), S_OK);
    EXPECT_EQ(FindVirtualRecorder("disc")->sessions.size(), 2u);
  }
}

TEST_F(VirtualWrite, AFullDiskFailsTheWriteAndKeepsTheSessions) {
  Add(",state=blank");
  ASSERT_EQ(Write(MakeIsoImage(kFirst)), S_OK);
  const QByteArray before = Fingerprint();
  // Leaves room for 1 MiB beyond the current medium file, while the new session needs over 4 MiB.
  // The write therefore starts well and fails partway.
  const std::int64_t limit = QFileInfo(Medium()).size() + (1 << 20);
  // Runs in a child process because the limit covers the whole process, and an unprivileged
  // process cannot raise a lowered hard limit again.
  const auto child = [&] {
    // By default this signal kills the process when a file exceeds the limit. Ignored, it lets the
    // write call fail with "File too large", the text expected in the log.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    setrlimit(RLIMIT_FSIZE, &lim);
    const HRESULT hr = Write(NextSession({{"big.bin", PatternBytes(4 << 20, 6)}}));
    const bool logged =
        RunLog().contains(QStringLiteral("virtual:disc: cannot write ") + Medium() + ": File too large");
    const bool same = Fingerprint() == before && FindVirtualRecorder("disc")->sessions.size() == 1;
    // The death test matches this line, so a failure shows which of the three conditions did not
    // hold.
    std::fprintf(stderr, "hr=%08x logged=%d same=%d\n", static_cast<unsigned>(hr), logged, same);
    std::_Exit(hr == E_FAIL && logged && same ? 0 : 1);
  };
  // This style starts the child by running the test binary anew up to the death test, instead of
  // continuing from a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "hr=80004005 logged=1 same=1");
  EXPECT_EQ(Fingerprint(), before);
  ExpectFiles(kFirst);
}

TEST_F(VirtualWrite, ACrashDuringTheWriteKeepsTheEarlierSessions) {
  Add(",state=blank");
  ASSERT_EQ(Write(MakeIsoImage(kFirst)), S_OK);
  const QByteArray stateBefore = ReadAll(Medium() + ".state");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (std::int32_t crashAt : {kWriteWritingData, kWriteFinalization}) {
    const auto child = [&] {
      RecordingSink sink;
      sink.onEvent = [crashAt](std::size_t, const RecordedEvent& e, IDataWriter*) {
        // SIGKILL cannot be caught, so no destructor or cleanup runs. Subtracting startLba is
        // needed here as well, as the session does not start at 0.
        if (e.action == crashAt && e.lastWrittenLba - e.startLba > e.sectorCount / 3) std::raise(SIGKILL);
      };
      Write(NextSession({{"big.bin", PatternBytes(6 << 20, 8)}}), &sink);
      // Reached just when no event raised the signal; a normal exit then fails the death test.
      std::_Exit(1);
    };
    EXPECT_EXIT(child(), ::testing::KilledBySignal(SIGKILL), "");
    RemoveAllVirtualRecorders();
    Add();
    EXPECT_EQ(ReadAll(Medium() + ".state"), stateBefore) << crashAt;
    EXPECT_EQ(FindVirtualRecorder("disc")->sessions.size(), 1u) << crashAt;
    ExpectFiles(kFirst);
  }
  // The medium goes on being written after the crashes.
  ASSERT_EQ(Write(NextSession(kSecond)), S_OK);
  std::vector<TestFile> all = kFirst;
  all.insert(all.end(), kSecond.begin(), kSecond.end());
  ExpectFiles(all);
}

TEST_F(VirtualWrite, AWritingRecorderIsLocked) {
  Add(",state=blank,speed=20000");
  auto image = MakeIsoImage({{"big.bin", PatternBytes(2 << 20, 10)}});
  auto writer = Writer();
  auto other = Writer();
  RecordingSink sink;
  bool checked = false;
  // The checks run inside the first writing event, when the recorder is certain to be busy, and
  // the flag keeps later events from repeating them.
  sink.onEvent = [&](std::size_t, const RecordedEvent& e, IDataWriter* source) {
    if (e.action != kWriteWritingData || checked) return;
    checked = true;
    // A second writer learns that the recorder is locked, while the busy writer itself reports a
    // write in progress. Changes to the medium are refused with a message, but renaming the
    // product is allowed.
    EXPECT_EQ(other->Write(MakeIsoImage(kSecond)), E_IMAPI_RECORDER_LOCKED);
    EXPECT_EQ(source->Write(MakeIsoImage(kSecond)), E_IMAPI_DF2DATA_WRITE_IN_PROGRESS);
    EXPECT_EQ(source->PutForceMediaToBeClosed(true), E_IMAPI_DF2DATA_WRITE_IN_PROGRESS);
    QString error;
    EXPECT_FALSE(SetVirtualMediumState("disc", VirtualMediumState::kClosed, &error));
    EXPECT_EQ(error, QStringLiteral("recorder \"disc\" is writing"));
    EXPECT_FALSE(EjectVirtualMedium("disc", &error));
    EXPECT_EQ(error, QStringLiteral("recorder \"disc\" is writing"));
    EXPECT_TRUE(SetVirtualRecorderProduct("disc", "Still writing"));
    EXPECT_TRUE(FindVirtualRecorder("disc")->writing);
  };
  std::uint32_t cookie = 0;
  ASSERT_EQ(writer->Advise(&sink, &cookie), S_OK);
  EXPECT_EQ(writer->Write(image), S_OK);
  EXPECT_TRUE(checked);
  EXPECT_FALSE(FindVirtualRecorder("disc")->writing);
}

TEST_F(VirtualWrite, AWriteSpeedPacesTheWrite) {
  Add(",state=blank,speed=4096");
  auto image = MakeIsoImage({{"x.bin", PatternBytes(1 << 20, 11)}});
  std::int64_t size = 0;
  image->GetSize(&size);
  RecordingSink sink;
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(Write(image, &sink), S_OK);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // Speed counts sectors per second. The 1 MiB file fills 512 sectors, so at 4096 per second it
  // takes at least 0.125 s, and the 0.8 allows for loose timing. There is no upper bound, as a
  // busy machine may be slower.
  EXPECT_GE(seconds, 0.8 * double(size / kSector) / 4096.0);
  std::size_t writing = 0;
  for (const RecordedEvent& e : sink.Events()) writing += e.action == kWriteWritingData;
  EXPECT_GE(writing, 2u);
}

}  // namespace
