// The libburn backend on stdio: pseudo-drives (a regular file as the drive): opening, media
// state, sessions continued through the 64 KiB header, progress, cancel, failures, and the drive
// rescan deferred while a drive is in use.

#include "TestImages.h"

#include "core/RunLog.h"
#include "platform/BurnPlatform.h"
#include "platform/DeviceNotifier.h"
#include "platform/virtual/VirtualRecorders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace zel;


namespace {

// Runs whole writes against a regular file used as the drive, then checks the result by reading
// the file back with two outside programs and by asking a new writer about it. Each write opens
// its own recorder and writer, so what carries over from one session to the next is the content of
// the file. A continued session therefore needs a finished write before it: its image is built
// from the addresses and the sector reader the drive reports. The run log goes to the temporary
// directory as well, where tests look for the messages they expect.
constexpr std::int64_t kSector = 2048;

// Rounds up to the next multiple of step, for v not negative: with step 32, 33 gives 64 / 32 * 32
// = 64, while 32 gives 63 / 32 * 32 = 32 and stays as it is.
std::int64_t AlignUp(std::int64_t v, std::int64_t step) { return (v + step - 1) / step * step; }

// A file that cannot be opened reads as empty, so a missing medium shows up as a content mismatch.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Slows reading down so that a write lasts long enough to be cancelled part way.
class SlowStream : public IImageStream {
 public:
  explicit SlowStream(std::shared_ptr<IImageStream> inner) : inner_(std::move(inner)) {}
  HRESULT GetSize(std::int64_t* bytes) override { return inner_->GetSize(bytes); }
  HRESULT Read(void* buffer, std::int64_t max, std::int64_t* read) override {
    // Sleeps on the first read and on every 32nd after it; sleeping on each one would make the
    // test needlessly long.
    if ((calls_++ % 32) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return inner_->Read(buffer, max, read);
  }
  HRESULT Rewind() override { return inner_->Rewind(); }
  std::int32_t StartSector() const override { return inner_->StartSector(); }
  // The header has to be passed on with the start sector: a continued image without it is refused
  // before any cancel could happen.
  QByteArray HeaderOverwrite() const override { return inner_->HeaderOverwrite(); }

 private:
  std::shared_ptr<IImageStream> inner_;
  std::int64_t calls_ = 0;
};

class MmcStdio : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    SetBurnPlatform(nullptr);
    RemoveAllVirtualRecorders();
    // The log is looked for in app/log, beside the executable path set next, so that directory's
    // parent must exist first.
    QDir().mkpath(dir_.filePath("app"));
    runlog_testing::SetExecutablePath(dir_.filePath("app/host").toStdString());
    runlog_testing::SetEchoToStdout(false);
    id_ = "stdio:" + Medium();
  }
  void TearDown() override {
    // The log settings belong to the process, so they are put back for the tests that follow.
    runlog_testing::SetExecutablePath({});
    runlog_testing::SetEchoToStdout(true);
  }
  QString Medium() const { return dir_.filePath("drive.iso"); }

  // Uses EXPECT throughout, because ASSERT can only return from a function without a result. The
  // caller may ask for the recorder as well, to query it apart from the writer.
  std::unique_ptr<IDataWriter> Writer(std::shared_ptr<IRecorder>* recorderOut = nullptr) {
    std::shared_ptr<IRecorder> recorder;
    std::unique_ptr<IDataWriter> writer;
    EXPECT_EQ(BurnPlatform().CreateRecorder(&recorder), S_OK);
    EXPECT_EQ(recorder->InitializeDiscRecorder(id_), S_OK);
    EXPECT_EQ(BurnPlatform().CreateDataWriter(&writer), S_OK);
    bool supported = false;
    EXPECT_EQ(writer->IsRecorderSupported(recorder.get(), &supported), S_OK);
    EXPECT_TRUE(supported);
    EXPECT_EQ(writer->PutRecorder(recorder), S_OK);
    EXPECT_EQ(writer->PutClientName(QStringLiteral("BurnCD")), S_OK);
    if (recorderOut != nullptr) *recorderOut = recorder;
    return writer;
  }

  // The writer lives only for this call, so the drive is let go before the next step opens it
  // again. The result is kept while the sink is detached.
  HRESULT Write(std::shared_ptr<IImageStream> stream, RecordingSink* sink = nullptr) {
    auto writer = Writer();
    std::uint32_t cookie = 0;
    if (sink != nullptr) {
      EXPECT_EQ(writer->Advise(sink, &cookie), S_OK);
    }
    const HRESULT hr = writer->Write(std::move(stream));
    if (sink != nullptr) writer->Unadvise(cookie);
    return hr;
  }

  // The image is built while the writer and the session info are still alive, since the reader may
  // have to fetch sectors of the earlier session from the drive.
  std::shared_ptr<MemoryImageStream> NextSession(const std::vector<TestFile>& files) {
    auto writer = Writer();
    std::shared_ptr<IMultisessionInfo> info;
    EXPECT_EQ(writer->GetMultisessionInterfaces(&info), S_OK);
    if (!info) return nullptr;
    SessionBase base;
    info->GetStartAddressOfPreviousSession(&base.previousStart);
    info->GetNextWritableAddress(&base.nextWritable);
    info->GetSectorReader(&base.reader);
    QString error;
    auto image = MakeIsoImage(files, &base, &error);
    EXPECT_NE(image, nullptr) << error.toStdString() << "\n" << RunLog().toStdString();
    return image;
  }

  // The count catches extra files and the lookup catches missing ones. Contents are compared
  // inside EXPECT_TRUE so that a mismatch does not print megabytes.
  void ExpectFiles(const std::vector<TestFile>& files) {
    for (const QString& reader : {QStringLiteral("xorriso"), QStringLiteral("7z")}) {
      const auto found = ExtractWith(reader, Medium(), dir_.path());
      EXPECT_EQ(found.size(), files.size()) << reader.toStdString();
      for (const TestFile& f : files) {
        const auto it = found.find(f.name);
        ASSERT_NE(it, found.end()) << reader.toStdString() << " misses " << f.name;
        EXPECT_TRUE(it->second == f.data) << reader.toStdString() << " reads " << f.name << " differently";
      }
    }
  }

  QString RunLog() const {
    QString all;
    for (const QString& name : QDir(dir_.filePath("app/log")).entryList(QDir::Files)) {
      all += QString::fromUtf8(ReadAll(dir_.filePath("app/log/" + name)));
    }
    return all;
  }

  QTemporaryDir dir_;
  QString id_;
};

// 120000 bytes end inside a sector, 58 full ones and a part, while 2 << 20 bytes fill exactly
// 1024, so both kinds of file ending are covered.
const std::vector<TestFile> kFirst = {{"a.txt", PatternBytes(120000, 21)},
                                      {"b.bin", PatternBytes(2 << 20, 22)}};
const std::vector<TestFile> kSecond = {{"c.txt", PatternBytes(50000, 23)}};

TEST_F(MmcStdio, OpensThePseudoDriveByItsAddress) {
  std::shared_ptr<IRecorder> recorder;
  auto writer = Writer(&recorder);
  QString text;
  EXPECT_EQ(recorder->GetUniqueId(&text), S_OK);
  EXPECT_EQ(text, id_);
  QStringList paths;
  EXPECT_EQ(recorder->GetVolumePathNames(&paths), S_OK);
  EXPECT_EQ(paths, QStringList{Medium()});
  EXPECT_EQ(recorder->GetProductId(&text), S_OK);
  EXPECT_FALSE(text.isEmpty());
  std::int32_t value = -1;
  bool blank = false;
  EXPECT_EQ(writer->GetCurrentMediaStatus(&value), S_OK);
  // A medium without an image reports 0x3; after the first write the same query gives 0x1.
  EXPECT_EQ(value, 0x3);
  EXPECT_EQ(writer->GetCurrentPhysicalMediaType(&value), S_OK);
  EXPECT_EQ(value, kMediaTypeUnknown);
  EXPECT_EQ(writer->GetMediaHeuristicallyBlank(&blank), S_OK);
  EXPECT_TRUE(blank);
  EXPECT_EQ(writer->GetFreeSectorsOnMedia(&value), S_OK);
  EXPECT_GT(value, 0);
  writer.reset();
  EXPECT_EQ(recorder->EjectMedia(), S_OK);
}

TEST_F(MmcStdio, WritesSessionsThatReadersSee) {
  auto first = MakeIsoImage(kFirst);
  RecordingSink sink;
  ASSERT_EQ(Write(first, &sink), S_OK) << RunLog().toStdString();
  // Only the length of the image is compared, so the file may be longer than what was written.
  EXPECT_TRUE(ReadAll(Medium()).left(first->Data().size()) == first->Data());
  ExpectFiles(kFirst);
  bool sawWriting = false;
  for (const RecordedEvent& e : sink.Events()) {
    // Events must come from a thread other than the one blocked in Write.
    EXPECT_NE(e.thread, std::this_thread::get_id());
    sawWriting = sawWriting || e.action == kWriteWritingData;
  }
  EXPECT_TRUE(sawWriting);
  EXPECT_EQ(sink.Events().back().action, kWriteCompleted);

  const std::int64_t end1 = first->Data().size() / kSector;
  auto writer = Writer();
  std::int32_t value = -1;
  bool flag = true;
  EXPECT_EQ(writer->GetCurrentMediaStatus(&value), S_OK);
  EXPECT_EQ(value, 0x1);
  EXPECT_EQ(writer->GetMediaHeuristicallyBlank(&flag), S_OK);
  EXPECT_FALSE(flag);
  std::shared_ptr<IMultisessionInfo> info;
  ASSERT_EQ(writer->GetMultisessionInterfaces(&info), S_OK);
  EXPECT_EQ(info->GetStartAddressOfPreviousSession(&value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(info->GetLastWrittenAddressOfPreviousSession(&value), S_OK);
  EXPECT_EQ(value, end1 - 1);
  EXPECT_EQ(info->GetNextWritableAddress(&value), S_OK);
  // 32 sectors of 2048 bytes are 64 KiB, so the next session starts on such a boundary: an image
  // of 1100 sectors would be continued at 1120.
  EXPECT_EQ(value, AlignUp(end1, 32));
  EXPECT_EQ(info->GetRewritesHeader(&flag), S_OK);
  EXPECT_TRUE(flag);
  // Both are released before the next session opens the same file through a new writer.
  info.reset();
  writer.reset();

  ASSERT_EQ(Write(NextSession(kSecond)), S_OK);
  std::vector<TestFile> all = kFirst;
  all.insert(all.end(), kSecond.begin(), kSecond.end());
  ExpectFiles(all);
}

TEST_F(MmcStdio, ACancelledSessionLeavesTheEarlierOneVisible) {
  ASSERT_EQ(Write(MakeIsoImage(kFirst)), S_OK);
  auto next = NextSession({{"big.bin", PatternBytes(24 << 20, 24)}});
  ASSERT_NE(next, nullptr);
  RecordingSink sink;
  // Zero also means not cancelled yet. That works because other events precede the first writing
  // event, which the check after the write confirms.
  std::size_t cancelledAt = 0;
  sink.onEvent = [&](std::size_t index, const RecordedEvent& e, IDataWriter* source) {
    if (e.action == kWriteWritingData && cancelledAt == 0) {
      cancelledAt = index;
      source->CancelWrite();
    }
  };
  EXPECT_EQ(Write(std::make_shared<SlowStream>(next), &sink), E_IMAPI_REQUEST_CANCELLED);
  ASSERT_GT(cancelledAt, 0u);
  // The cancelling event must be the last one: its index plus one is the whole number of events,
  // so no completion follows.
  EXPECT_EQ(sink.Events().size(), cancelledAt + 1);
  ExpectFiles(kFirst);
  // mid(6) cuts the leading "stdio:", so the message may name either the bare path or the full id.
  EXPECT_TRUE(RunLog().contains("write failed, 0xc0aa0002: " + id_.mid(6) + ": the write was cancelled") ||
              RunLog().contains("write failed, 0xc0aa0002: " + id_ + ": the write was cancelled"));
}

TEST_F(MmcStdio, AFailingImageStreamFailsTheWrite) {
  ASSERT_EQ(Write(MakeIsoImage(kFirst)), S_OK);
  ExpectFiles(kFirst);
  const HRESULT kReadFault = HResultFrom(0x8003001Eu);
  auto next = NextSession({{"big.bin", PatternBytes(6 << 20, 25)}});
  ASSERT_NE(next, nullptr);
  // The stream's own error code must come back unchanged, not turned into a general write failure.
  EXPECT_EQ(Write(std::make_shared<FailingStream>(next, 1 << 20, kReadFault)), kReadFault);
  ExpectFiles(kFirst);
  // A continued image must carry its header.
  auto headerless = NextSession(kSecond);
  EXPECT_EQ(
      Write(std::make_shared<MemoryImageStream>(headerless->Data(), headerless->StartSector(), QByteArray())),
      E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED);
  // An image built without a base is accepted on the empty medium but refused here, where a
  // session already exists; writing it would hide the first files.
  EXPECT_EQ(Write(MakeIsoImage(kSecond)), E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED);
  ExpectFiles(kFirst);
}

TEST_F(MmcStdio, RescansWaitWhileADriveIsInUse) {
  std::mutex lock;
  std::condition_variable changed;
  bool rescanDue = false;
  // Declared after the lock, the condition and the flag, so it is destroyed before them and its
  // callback cannot touch dead locals.
  DeviceNotifier notifier;
  ASSERT_TRUE(notifier.Start([&](const DeviceArrival& a) {
    std::lock_guard guard(lock);
    if (a.kind == DeviceArrival::Kind::kRescanDue) rescanDue = true;
    changed.notify_all();
  }));
  auto writer = Writer();
  std::int32_t state = 0;
  ASSERT_EQ(writer->GetCurrentMediaStatus(&state), S_OK);
  std::unique_ptr<IDiscMaster> master;
  ASSERT_EQ(BurnPlatform().CreateDiscMaster(&master), S_OK);
  std::int32_t count = -1;
  // Counting still succeeds while the writer holds the drive; only the rescan is put off.
  EXPECT_EQ(master->GetCount(&count), S_OK);
  EXPECT_GE(count, 0);
  EXPECT_TRUE(RunLog().contains(QStringLiteral("Drive rescan deferred: a drive is in use")));
  // Letting go of the drive is what makes the deferred rescan due. The arrival may come before the
  // wait begins, which the flag covers.
  writer.reset();
  std::unique_lock guard(lock);
  EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(5), [&] { return rescanDue; }));
  EXPECT_TRUE(RunLog().contains(QStringLiteral("the deferred rescan is due")));
}

}  // namespace
