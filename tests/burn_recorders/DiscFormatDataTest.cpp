// The data format's set-up, the media check, the free space and the media type names.

#include "FakeBurnPlatform.h"
#include "TestSupport.h"

#include "burn/DiscFormatData.h"
#include "burn/DiscRecorder.h"

#include <gtest/gtest.h>

using namespace zel;


namespace {

// Checks, mostly through tables of cases, how platform results become return values, error texts
// and run-log lines. A case changes the writer's part of the one-drive script, the fake is
// installed with it, and OpenDrive then opens the recorder, which succeeds because its own fields
// are left alone. CDiscFormatData is tested directly, while CheckMedia and GetFreeBytes are given
// just the open recorder and are also judged by what they log. MediaTypeName is a plain lookup and
// needs no platform.
FakeScript OneDrive() {
  FakeScript script;
  script.items = {{QStringLiteral("/dev/sr0")}};
  script.recorders[QStringLiteral("/dev/sr0")] = FakeDrive{S_OK, S_OK, {"/dev/sr0"}, "P", S_OK};
  return script;
}

// Needs the fake to be installed already. A failed open is reported, but the recorder is still
// returned and the test goes on.
std::unique_ptr<CDiscRecorder> OpenDrive() {
  auto recorder = std::make_unique<CDiscRecorder>();
  EXPECT_TRUE(recorder->Initialize(QStringLiteral("/dev/sr0")));
  return recorder;
}

// The change is a plain function pointer, so the lambdas in the table cannot capture anything.
struct InitCase {
  const char* name;
  void (*change)(FakeScript&);
  bool expected;
  QString text;
  HRESULT lastHr;
};

class FormatInitialize : public ::testing::TestWithParam<InitCase> {};

// The script has to be changed before the fake is built from it.
TEST_P(FormatInitialize, StepsAndTexts) {
  const InitCase& c = GetParam();
  FakeScript script = OneDrive();
  c.change(script);
  ScopedFakePlatform fake(script);
  auto recorder = OpenDrive();

  CDiscFormatData format;
  EXPECT_EQ(format.Initialize(recorder.get(), kBurnClientName), c.expected);
  EXPECT_EQ(format.GetErrorText(), c.text);
  EXPECT_EQ(format.GetLastHResult(), c.lastHr);
  // The writer exists from its creation on, even when a later step fails.
  EXPECT_EQ(format.GetInterface() != nullptr, fake->Script().writerCreateHr == S_OK);
  // A failing case may stop before the name is handed over, so the name is checked after success
  // alone.
  if (c.expected) {
    std::lock_guard<std::mutex> hold(fake->record.lock);
    EXPECT_EQ(fake->record.clientName, QStringLiteral("BurnCD"));
  }
}

// The failures follow the order of the set-up steps: create the writer, ask for support, set the
// recorder, set the client name, read the media types. An unsupported recorder and a failed
// support query share one text; the HRESULT, S_OK or the failure code, tells them apart. Codes in
// these texts have lower-case hex digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatInitialize,
    ::testing::Values(
        InitCase{"Ready", [](FakeScript&) {}, true, QString(), S_OK},
        InitCase{"WriterNotCreated", [](FakeScript& s) { s.writerCreateHr = E_FAIL; }, false,
                 QStringLiteral("创建刻录磁盘数据格式对象失败,错误:0x80004005"), E_FAIL},
        InitCase{"RecorderNotSupported", [](FakeScript& s) { s.isSupported = false; }, false,
                 QStringLiteral("不支持刻录功能"), S_OK},
        InitCase{"SupportQueryFails",
                 [](FakeScript& s) { s.isSupportedHr = E_IMAPI_DF2DATA_RECORDER_NOT_SUPPORTED; }, false,
                 QStringLiteral("不支持刻录功能"), E_IMAPI_DF2DATA_RECORDER_NOT_SUPPORTED},
        InitCase{"RecorderRefused", [](FakeScript& s) { s.putRecorderHr = E_IMAPI_RECORDER_LOCKED; }, false,
                 QStringLiteral("I设置Recorder失败- 错误:0xc0aa0210"), E_IMAPI_RECORDER_LOCKED},
        InitCase{"ClientNameRefused",
                 [](FakeScript& s) { s.clientNameHr = E_IMAPI_DF2DATA_CLIENT_NAME_IS_NOT_VALID; }, false,
                 QStringLiteral("设置ClientName失败 - 错误:0xc0aa040c"),
                 E_IMAPI_DF2DATA_CLIENT_NAME_IS_NOT_VALID},
        InitCase{"MediaTypesUnreadable", [](FakeScript& s) { s.mediaTypesHr = E_FAIL; }, false,
                 QStringLiteral("获得支持的媒体类型失败 - 错误:0x80004005"), E_FAIL}),
    [](const auto& info) { return std::string(info.param.name); });

// A null recorder is refused before a writer is created, and the HRESULT stays S_OK, so the text
// is the one sign of the cause.
TEST(FormatInitialize, WithoutRecorder) {
  ScopedFakePlatform fake(OneDrive());
  CDiscFormatData format;
  EXPECT_FALSE(format.Initialize(nullptr, kBurnClientName));
  EXPECT_EQ(format.GetErrorText(),
            QStringLiteral("Error - CDiscFormatData::Initialize - pDiscRecorder is NULL"));
  EXPECT_EQ(format.GetLastHResult(), S_OK);
  EXPECT_EQ(fake->record.writersCreated, 0);

  // A recorder that was never opened is not null, so it passes the first check and ends as
  // unsupported, with its text replacing the earlier one.
  CDiscRecorder unopened;
  EXPECT_FALSE(format.Initialize(&unopened, kBurnClientName));
  EXPECT_EQ(format.GetErrorText(), QStringLiteral("不支持刻录功能"));
}

// The state before Initialize: the medium will be closed, and there is no writer, no failure code
// and no text.
TEST(FormatDefaults, CloseMediaUntilSet) {
  CDiscFormatData format;
  EXPECT_TRUE(format.GetCloseMedia());
  format.SetCloseMedia(false);
  EXPECT_FALSE(format.GetCloseMedia());
  EXPECT_EQ(format.GetInterface(), nullptr);
  EXPECT_EQ(format.GetLastHResult(), S_OK);
  EXPECT_EQ(format.GetErrorText(), QString());
}

struct MediaCase {
  const char* name;
  std::int32_t state;
  HRESULT readHr;
  bool accepted;
  QString text;
  QString logLine;  // empty: no line
};

class MediaCheck : public ::testing::TestWithParam<MediaCase> {};

// Each case expects a fixed text and either no log line or exactly one.
TEST_P(MediaCheck, AcceptanceTextAndRunLog) {
  const MediaCase& c = GetParam();
  FakeScript script = OneDrive();
  script.mediaStatus = c.state;
  script.mediaStatusHr = c.readHr;
  ScopedFakePlatform fake(script);
  RunLogCapture log;
  auto recorder = OpenDrive();

  // Starts with a leftover text, so an accepted medium has to clear it and not merely leave it
  // alone.
  QString error = QStringLiteral("stale");
  EXPECT_EQ(CheckMedia(recorder.get(), &error), c.accepted);
  EXPECT_EQ(error, c.text);
  EXPECT_EQ(log.Lines(), c.logLine.isEmpty() ? QStringList() : QStringList{c.logLine});
}

// Any of the bits 0x1, 0x2, 0x4 and 0x800 is enough in the accepted cases. Among refusals the
// texts have an order: 0x2400 holds both the damaged and the protected bit and reads as damaged,
// while 0x6000 reads as protected although 0x4000 is set too. States without a text of their own,
// such as 0x9000, show the number. A failed read counts as state 0, so the scripted 0x6 is ignored
// and the drive reads as empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, MediaCheck,
    ::testing::Values(
        MediaCase{"BlankAppendable", 0x6, S_OK, true, QString(), QString()},
        MediaCase{"Blank", 0x2, S_OK, true, QString(), QString()},
        MediaCase{"Appendable", 0x4 | 0x1000, S_OK, true, QString(), QString()},
        MediaCase{"Overwritable", 0x1, S_OK, true, QString(), QString()},
        MediaCase{"EraseRequired", 0x800, S_OK, true, QString(), QString()},
        MediaCase{"Finalized", 0x4000, S_OK, false, QStringLiteral("光盘错误, [0x4000]."),
                  QStringLiteral("CurrentMediaStatus check Failed ,mediaState: [0x4000].")},
        MediaCase{"FinalSession", 0x8, S_OK, false, QStringLiteral("光盘错误, [0x8]."),
                  QStringLiteral("CurrentMediaStatus check Failed ,mediaState: [0x8].")},
        MediaCase{"UnsupportedMedia", 0x8000 | 0x1000, S_OK, false, QStringLiteral("光盘错误, [0x9000]."),
                  QStringLiteral("CurrentMediaStatus check Failed ,mediaState: [0x9000].")},
        MediaCase{"DamagedAndProtected", 0x2400, S_OK, false, QStringLiteral("光盘已损坏或格式不兼容"),
                  QStringLiteral("CurrentMediaStatus check Failed ,mediaState: [0x2400].")},
        MediaCase{"WriteProtected", 0x2000 | 0x4000, S_OK, false, QStringLiteral("光盘已写保护"),
                  QStringLiteral("CurrentMediaStatus check Failed ,mediaState: [0x6000].")},
        MediaCase{"EmptyDrive", 0x0, S_OK, false, QStringLiteral("未放入光盘"),
                  QStringLiteral("CurrentMediaStatus check Failed ,mediaState: [0x0].")},
        MediaCase{"StatusUnreadable", 0x6, E_IMAPI_RECORDER_MEDIA_NO_MEDIA, false,
                  QStringLiteral("未放入光盘"),
                  QStringLiteral("CurrentMediaStatus check Failed ,mediaState: [0x0].")}),
    [](const auto& info) { return std::string(info.param.name); });

// When the format cannot be set up, the caller gets false and an empty text; the reason goes to
// the run log alone, as the second line.
TEST(MediaCheck, UnsupportedRecorderGivesEmptyTextAndTwoLogLines) {
  FakeScript script = OneDrive();
  script.isSupported = false;
  ScopedFakePlatform fake(script);
  RunLogCapture log;
  auto recorder = OpenDrive();

  QString error = QStringLiteral("stale");
  // Clears what earlier calls may have left in errno before the check runs.
  errno = 0;
  EXPECT_FALSE(CheckMedia(recorder.get(), &error));
  EXPECT_EQ(error, QString());
  const QStringList lines = log.Lines();
  ASSERT_EQ(lines.size(), 2);
  // The value between the brackets is not fixed here, just the text around it.
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("discFormatData.Initialize Failed ,Last error:[")))
      << lines[0].toStdString();
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral("]."))) << lines[0].toStdString();
  EXPECT_EQ(lines[1], QStringLiteral("不支持刻录功能"));
}

// The expected bytes are the sector count times 2048, or 0 when the count cannot be used.
struct FreeCase {
  const char* name;
  std::int32_t sectors;
  HRESULT readHr;
  bool supported;
  std::uint64_t bytes;
  QString logLine;
};

class FreeBytes : public ::testing::TestWithParam<FreeCase> {};

// The multiplication must be done in 64 bits. For 2500000 sectors it gives 5120000000, which 32
// bits would cut down to 825032704.
TEST_P(FreeBytes, ProductInSixtyFourBits) {
  const FreeCase& c = GetParam();
  FakeScript script = OneDrive();
  script.freeSectors = c.sectors;
  script.freeSectorsHr = c.readHr;
  script.isSupported = c.supported;
  ScopedFakePlatform fake(script);
  RunLogCapture log;
  auto recorder = OpenDrive();

  EXPECT_EQ(GetFreeBytes(recorder.get()), c.bytes);
  // Compares the last line alone, so lines logged earlier, such as those about a failed set-up, do
  // not matter.
  EXPECT_EQ(log.Lines().last(), c.logLine);
}

// A count of -1 must give 0 and not a huge unsigned number. An unreadable count and an unsupported
// recorder also give 0 although 2500000 sectors are scripted, so the result does not tell a
// failure from a full disc.
INSTANTIATE_TEST_SUITE_P(
    Cases, FreeBytes,
    ::testing::Values(
        FreeCase{"DvdFull", 2295104, S_OK, true, 4700372992ull, QStringLiteral("光盘容量,4700372992")},
        FreeCase{"BeyondThirtyTwoBits", 2500000, S_OK, true, 5120000000ull,
                 QStringLiteral("光盘容量,5120000000")},
        FreeCase{"LargestCount", 0x7FFFFFFF, S_OK, true, 0x7FFFFFFFull * 2048,
                 QStringLiteral("光盘容量,4398046509056")},
        FreeCase{"NoSpace", 0, S_OK, true, 0, QStringLiteral("光盘容量,0")},
        FreeCase{"NegativeCount", -1, S_OK, true, 0, QStringLiteral("光盘容量,0")},
        FreeCase{"Unreadable", 2500000, E_FAIL, true, 0, QStringLiteral("光盘容量,0")},
        FreeCase{"RecorderNotSupported", 2500000, S_OK, false, 0, QStringLiteral("光盘容量,0")}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers 0 to 20 and two values far outside. The names run from 1 to 19; 0, 20, 0xFFFF and -1 all
// fall back to the unknown text, so negative input is accepted too.
TEST(MediaTypeName, EveryValue) {
  const std::pair<std::int32_t, const char*> names[] = {
      {0, "Unknown Media Type"},
      {1, "CD-ROM or CD-R/RW media"},
      {2, "CD-R"},
      {3, "CD-RW"},
      {4, "DVD ROM"},
      {5, "DVD-RAM"},
      {6, "DVD+R"},
      {7, "DVD+RW"},
      {8, "DVD+R Dual Layer"},
      {9, "DVD-R"},
      {10, "DVD-RW"},
      {11, "DVD-R Dual Layer"},
      {12, "random-access writes"},
      {13, "DVD+RW DL"},
      {14, "HD DVD-ROM"},
      {15, "HD DVD-R"},
      {16, "HD DVD-RAM"},
      {17, "Blu-ray DVD (BD-ROM)"},
      {18, "Blu-ray media"},
      {19, "Blu-ray Rewritable media"},
      {20, "Unknown Media Type"},
      {0xFFFF, "Unknown Media Type"},
      {-1, "Unknown Media Type"},
  };
  // The value is printed on failure, since the loop would otherwise hide which row is wrong.
  for (const auto& [value, name] : names) EXPECT_EQ(MediaTypeName(value), QString::fromUtf8(name)) << value;
}

}  // namespace
