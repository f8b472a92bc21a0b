// The burn worker's failure table: what reaches the window, the audit, the result box, whether
// the layout is emptied and the cached package deleted. Recorders and writer are scripted; the
// image is a real libisofs image.

#include "FakeBurnPlatform.h"
#include "TestSupport.h"
#include "WorkerHarness.h"

#include "burn/DiscRecorder.h"
#include "core/AppFolder.h"
#include "platform/iso/IsoFileSystemImage.h"
#include "secure/BurnCache.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zel;


namespace {

// This one id serves as the scripted drive's item, as the key of its entry in the recorders map
// and as the argument of Initialize. It also appears in the text the "recorder cannot be opened"
// row expects, so changing it means changing that row.
const QString kId = QStringLiteral("fake:recorder-1");

// The scripted platform with a real image behind it, so builds succeed and the writer gets a
// genuine stream.
class ImageBackedFake : public IBurnPlatform {
 public:
  // The script is taken by value, so each platform answers from its own copy and a change made to
  // the caller's script afterwards does not reach it.
  explicit ImageBackedFake(FakeScript script, bool realImage)
      : fake(std::move(script)), realImage_(realImage) {}
  HRESULT CreateDiscMaster(std::unique_ptr<IDiscMaster>* m) override { return fake.CreateDiscMaster(m); }
  HRESULT CreateRecorder(std::shared_ptr<IRecorder>* r) override { return fake.CreateRecorder(r); }
  HRESULT CreateDataWriter(std::unique_ptr<IDataWriter>* w) override { return fake.CreateDataWriter(w); }
  // With realImage false the call falls through to the scripted platform, and the row that uses
  // this expects E_NOTIMPL with the text about the file system object.
  HRESULT CreateFileSystemImage(std::unique_ptr<IFileSystemImage>* image) override {
    if (!realImage_) return fake.CreateFileSystemImage(image);
    *image = CreateIsoFileSystemImage();
    return S_OK;
  }
  FakeBurnPlatform fake;

 private:
  bool realImage_;
};

// EntryWithoutRecorder selects a line of the list that carries no recorder object, which the
// worker reports differently from None, where no line is selected at all.
enum class Selection { None, EntryWithoutRecorder, Recorder };

// The defaults describe a burn in which nothing goes wrong, so a row names only the step it
// breaks. The expectations default to nothing: a null audit means no delivery, a null box means no
// result box, and emptied = false means the layout entries and the cached package are both still
// there afterwards.
struct Row {
  const char* label;
  Selection selection = Selection::Recorder;
  bool cancelFirst = false;
  HRESULT recorderInitHr = S_OK;
  bool writerSupported = true;
  bool realImage = true;
  HRESULT adviseHr = S_OK;
  HRESULT writeHr = S_OK;
  // Expected:
  std::vector<Finished> finished;
  const char* audit = nullptr;  // "成功", "失败" or none
  const char* box = nullptr;
  bool emptied = false;
};

class BurnWorkerTable : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp.isValid());
    appfolder_testing::SetApplicationFolder(QFile::encodeName(temp.path()).toStdString());
    QDir().mkpath(GetBurnCachePath());
    // A package is planted in the cache before the run, because its presence afterwards is how the
    // test tells whether the worker deleted it.
    QFile cached(QFile::decodeName(BurnCacheArchiveNativePath()));
    ASSERT_TRUE(cached.open(QIODevice::WriteOnly));
    cached.write("left from an earlier burn");
    cached.close();
    QFile source(temp.path() + "/a.txt");
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write("hello");
  }
  void TearDown() override {
    // The platform, the application folder and the collected audit calls outlive a single test.
    // Taking the calls here drops those left by a row that stopped at an assertion before reading
    // them.
    SetBurnPlatform(nullptr);
    appfolder_testing::SetApplicationFolder({});
    TakeAuditCalls();
  }
  QTemporaryDir temp;
  RunLogCapture log;
};

TEST_P(BurnWorkerTable, Row) {
  const Row& row = GetParam();
  FakeScript script;
  script.items = {{kId}};
  script.recorders[kId] = FakeDrive{row.recorderInitHr, S_OK, {"/dev/sr9"}, "FAKE DVD", S_OK};
  script.isSupported = row.writerSupported;
  script.freeSectors = 100000;
  script.adviseHr = row.adviseHr;
  script.writeHr = row.writeHr;
  script.events = {FakeEvent{kWriteWritingData, {1, 1, 2, 0, 100, 10, 10, 0, 0, 0}, 0}};
  auto platform = std::make_shared<ImageBackedFake>(script, row.realImage);
  SetBurnPlatform(platform);

  WorkerWindow window;
  ASSERT_EQ(
      window.layout.AddEntry(
          kRootNodeKey, LayoutEntry::FromNative(QFile::encodeName(temp.path() + "/a.txt"), EntryKind::File)),
      AddOutcome::Added);
  if (row.selection != Selection::None) {
    const int pos = window.list.AddString("/dev/sr9 [FAKE DVD]");
    if (row.selection == Selection::Recorder) {
      auto recorder = std::make_shared<CDiscRecorder>();
      // For a row whose recorder cannot be opened the condition is already true at its left side,
      // so Initialize is not called against the failing platform here; the block below opens the
      // object instead.
      ASSERT_TRUE(row.recorderInitHr < 0 || recorder->Initialize(kId));
      if (row.recorderInitHr < 0) {
        // The list's object was opened before the recorder went bad; the worker opens its own.
        SetBurnPlatform(std::make_shared<ImageBackedFake>(
            [&] {
              FakeScript ok = script;
              ok.recorders[kId].initHr = S_OK;
              return ok;
            }(),
            row.realImage));
        ASSERT_TRUE(recorder->Initialize(kId));
        // The failing platform has to be back before the worker runs, otherwise the worker's own
        // attempt to open the recorder would succeed and the row would test nothing.
        SetBurnPlatform(platform);
      }
      window.list.SetItemData(pos, recorder);
    }
    window.list.SetCurSel(pos);
  }
  window.cancel = row.cancelFirst;

  window.RunWorker();

  // The sizes must match before the loop, which indexes both vectors by the row's count.
  ASSERT_EQ(window.finished.size(), row.finished.size()) << row.label;
  for (size_t i = 0; i < row.finished.size(); ++i) {
    EXPECT_EQ(window.finished[i].hr, row.finished[i].hr) << row.label << " #" << i;
    EXPECT_EQ(window.finished[i].text, row.finished[i].text) << row.label << " #" << i;
  }
  const auto audit = TakeAuditCalls();
  if (row.audit == nullptr) {
    EXPECT_TRUE(audit.empty()) << row.label;
  } else {
    ASSERT_EQ(audit.size(), 1u) << row.label;
    EXPECT_EQ(audit[0].result, QString(row.audit)) << row.label;
    EXPECT_TRUE(audit[0].record.contains("<CDType>FAKE DVD</CDType><CDProperty>DVD+R</CDProperty>"))
        << row.label;
  }
  if (row.box == nullptr) {
    EXPECT_TRUE(window.boxes.empty()) << row.label;
  } else {
    ASSERT_EQ(window.boxes.size(), 1u) << row.label;
    EXPECT_EQ(window.boxes[0].text, QString(row.box));
    EXPECT_EQ(window.boxes[0].caption, QString("提示"));
    EXPECT_EQ(window.boxes[0].icon, BoxIcon::None);
  }
  // One flag covers both outcomes: a row expects the layout and the cached package to be either
  // both kept or both gone.
  EXPECT_EQ(window.layout.HasEntries(), !row.emptied) << row.label;
  EXPECT_EQ(QFile::exists(QFile::decodeName(BurnCacheArchiveNativePath())), !row.emptied) << row.label;
  // These three hold for every row, even one refused before anything is written: the start is
  // announced first, the end last, and the window is not left pointing at a job that is over.
  EXPECT_EQ(window.burnEvents.front(), "started") << row.label;
  EXPECT_EQ(window.burnEvents.back(), "ended") << row.label;
  EXPECT_EQ(window.runningJob.load(), nullptr) << row.label;
}

// E_FAIL is 0x80004005, negative as a signed 32-bit value, which is what the "< 0" tests above
// rely on. The "write fails" row expects the same digits in its message.
const HRESULT kFail = E_FAIL;

// The rows follow the order in which a burn can fail. Only the last three, from connecting the
// sink onwards, expect an audit delivery and a result box. Whether the layout is emptied does not
// follow that split: a recorder that cannot be opened or an unsupported format empties it, while a
// missing selection, an early cancel or an image that cannot be built keeps it.
INSTANTIATE_TEST_SUITE_P(
    Rows, BurnWorkerTable,
    ::testing::Values(
        Row{.label = "no recorder selected",
            .selection = Selection::None,
            .finished = {{0, "没有选择刻录设备"}}},
        Row{.label = "entry without recorder",
            .selection = Selection::EntryWithoutRecorder,
            .finished = {{0, "Error: No Data for selected device"}}},
        Row{.label = "cancel before start", .cancelFirst = true, .finished = {{0, "用户退出!"}}},
        Row{.label = "recorder cannot be opened",
            .recorderInitHr = kFail,
            .finished = {{kFail, "Failed to initialize recorder - Unique ID:fake:recorder-1"}},
            .emptied = true},
        Row{.label = "data format cannot be set up",
            .writerSupported = false,
            .finished = {{0, "不支持刻录功能"}},
            .emptied = true},
        Row{.label = "image cannot be built",
            .realImage = false,
            .finished = {{E_NOTIMPL, "创建文件系统对象失败"}}},
        Row{.label = "sink cannot be connected",
            .adviseHr = kFail,
            .finished = {{kFail, "Unable to connect event sink with interface"}},
            .audit = "失败",
            .box = "刻录失败",
            .emptied = true},
        Row{.label = "write fails",
            .writeHr = kFail,
            .finished = {{kFail, "写数据失败!错误代码:0x80004005"}},
            .audit = "失败",
            .box = "刻录失败",
            .emptied = true},
        Row{.label = "write succeeds",
            .finished = {{0, ""}},
            .audit = "成功",
            .box = "刻录成功",
            .emptied = true}),
    [](const ::testing::TestParamInfo<Row>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names and needs them to
      // be unique, so "write fails" becomes "write_fails" and two labels must not differ only in
      // punctuation. The cast is needed because isalnum is undefined for negative char values.
      std::string name = info.param.label;
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

}  // namespace
