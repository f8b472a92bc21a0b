// The image builder: every row of its failure table driven through a scripted image and data
// writer, and real builds of layouts into libisofs images on test media.

#include "ImageTestSupport.h"

#include "burn/FileSource.h"
#include "burn/ImageBuilder.h"
#include "core/RunLog.h"
#include "layout/BurnManifest.h"
#include "layout/DiscLayout.h"
#include "platform/iso/IsoFileSystemImage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libisofs/libisofs.h>
#include <cstdint>

#include <cstring>
#include <map>
#include <set>

using namespace zel;


using namespace imagetest;

namespace {

// Codes that differ from each other, so an expected message shows which step's result reached the
// window. kNameTaken is libisofs's own error value cast to HRESULT; the append test further down
// expects it from a real image, so the value has to pass through the image object and the builder
// unchanged.
const HRESULT kFail = HResultFrom(0x80041234u);
const HRESULT kOther = HResultFrom(0x80045678u);
const HRESULT kNameTaken = HRESULT(ISO_NODE_NAME_NOT_UNIQUE);

// What a successful build logs for an image with ISO9660 and Joliet, the default in Script. The
// parts are four separate log entries, not one line, and the last entry is a lone newline.
const std::vector<std::string> kLoggedSystems{"Supported file systems: ", "ISO9660 ", "Joliet ", "\n"};

// ---- scripted platform ----

// What the scripted objects were asked, in order, and the results they give.
struct Script {
  // The keys must match the strings passed to Do exactly, including the "writer." prefix of the
  // data writer's calls. A key that matches nothing has no effect, because the lookup then gives
  // S_OK.
  std::map<std::string, HRESULT> results;  // operation → result (S_OK when absent)
  std::vector<HRESULT> additions;          // results of the root's additions, in order (S_OK after)
  std::int32_t fileSystems = kFsIso9660 | kFsJoliet;
  std::vector<std::string> calls;
  std::vector<QString> added;  // "tree <path>" / "file <name>"
  // Not empty at the start, so that a test can tell an empty title that was put from a title that
  // was not put at all. The -1 of freeBlocks serves the same purpose.
  QString volumeName = "<unset>";
  std::int32_t freeBlocks = -1;

  // The call is recorded before its result is looked up, so a step scripted to fail still shows up
  // in `calls`.
  HRESULT Do(const std::string& op) {
    calls.push_back(op);
    auto it = results.find(op);
    return it == results.end() ? S_OK : it->second;
  }
  bool Called(const std::string& op) const {
    return std::find(calls.begin(), calls.end(), op) != calls.end();
  }
};

// Holds no data. The tests with a scripted image check only whether a stream came out of the
// build, not what is in it.
class DummyStream : public IImageStream {
 public:
  HRESULT GetSize(std::int64_t* bytes) override {
    *bytes = 0;
    return S_OK;
  }
  HRESULT Read(void*, std::int64_t, std::int64_t* read) override {
    *read = 0;
    return S_OK;
  }
  HRESULT Rewind() override { return S_OK; }
  std::int32_t StartSector() const override { return 0; }
  QByteArray HeaderOverwrite() const override { return {}; }
};

// Additions go into `added`, not into `calls`, so the lists of steps compared in the tests show
// GetRoot but not the entries put under it.
class ScriptedRoot : public IFsiDirectory {
 public:
  explicit ScriptedRoot(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  HRESULT AddTree(const QString& path, bool includeBase) override {
    // The base has to be included for a layout folder to appear on the disc under its own name, as
    // in /pics/1.jpg, instead of having its content spilled into the root.
    EXPECT_TRUE(includeBase);
    script_->added.push_back("tree " + path);
    return Next();
  }
  HRESULT AddFile(const QString& name, std::shared_ptr<IByteStream> data) override {
    EXPECT_NE(data, nullptr);
    script_->added.push_back("file " + name);
    return Next();
  }
  HRESULT GetItem(const QString&, std::shared_ptr<IFsiItem>*) override { return E_NOTIMPL; }

 private:
  // Must run after the push_back, since the position of the newest addition picks its result; with
  // nothing added, size() - 1 would wrap round. With additions {kNameTaken, S_OK} the first
  // addition has index 0 and fails, the second has index 1 and succeeds, and a third would get
  // S_OK. Trees and files share the one count.
  HRESULT Next() {
    const std::size_t index = script_->added.size() - 1;
    return index < script_->additions.size() ? script_->additions[index] : S_OK;
  }
  std::shared_ptr<Script> script_;
};

class ScriptedResult : public IImageResult {
 public:
  explicit ScriptedResult(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  HRESULT GetImageStream(std::shared_ptr<IImageStream>* stream) override {
    const HRESULT hr = script_->Do("GetImageStream");
    // The out parameter is set on success alone, so after a scripted failure the builder's pointer
    // keeps whatever it held. GetRoot and CreateResultImage below do the same.
    if (Succeeded(hr)) *stream = std::make_shared<DummyStream>();
    return hr;
  }

 private:
  std::shared_ptr<Script> script_;
};

// The image, its root, its result and the data writer write into one shared Script. That gives a
// single call order across the objects, and it stays readable after the builder has released them.
class ScriptedImage : public IFileSystemImage {
 public:
  explicit ScriptedImage(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  HRESULT ChooseImageDefaults(IRecorder*) override { return script_->Do("ChooseImageDefaults"); }
  HRESULT PutVolumeName(const QString& name) override {
    script_->volumeName = name;
    return script_->Do("PutVolumeName");
  }
  HRESULT PutMultisessionInterfaces(std::shared_ptr<IMultisessionInfo> info) override {
    EXPECT_NE(info, nullptr);
    return script_->Do("PutMultisessionInterfaces");
  }
  HRESULT ImportFileSystem(std::int32_t* imported) override {
    *imported = kFsIso9660;
    return script_->Do("ImportFileSystem");
  }
  HRESULT PutFreeMediaBlocks(std::int32_t blocks) override {
    script_->freeBlocks = blocks;
    return script_->Do("PutFreeMediaBlocks");
  }
  HRESULT GetRoot(std::shared_ptr<IFsiDirectory>* root) override {
    const HRESULT hr = script_->Do("GetRoot");
    if (Succeeded(hr)) *root = std::make_shared<ScriptedRoot>(script_);
    return hr;
  }
  HRESULT GetFileSystemsToCreate(std::int32_t* fileSystems) override {
    *fileSystems = script_->fileSystems;
    return script_->Do("GetFileSystemsToCreate");
  }
  HRESULT CreateResultImage(std::shared_ptr<IImageResult>* result) override {
    const HRESULT hr = script_->Do("CreateResultImage");
    if (Succeeded(hr)) *result = std::make_shared<ScriptedResult>(script_);
    return hr;
  }

 private:
  std::shared_ptr<Script> script_;
};

// Stands in for a medium's session data when the image is scripted. ScriptedImage checks just that
// it was given an object, so these answers do not influence the build there.
class NoMultisession : public IMultisessionInfo {
 public:
  HRESULT GetStartAddressOfPreviousSession(std::int32_t*) override { return E_NOTIMPL; }
  HRESULT GetLastWrittenAddressOfPreviousSession(std::int32_t*) override { return E_NOTIMPL; }
  HRESULT GetNextWritableAddress(std::int32_t*) override { return E_NOTIMPL; }
  HRESULT GetFreeSectorsOnMedia(std::int32_t*) override { return E_NOTIMPL; }
  HRESULT GetRewritesHeader(bool*) override { return E_NOTIMPL; }
  HRESULT GetSectorReader(std::shared_ptr<ISectorReader>*) override { return E_NOTIMPL; }
};

// The data writer's answers about the medium; the builder asks nothing else of it.
class MediumWriter : public IDataWriter {
 public:
  explicit MediumWriter(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  // Chooses between the two ways of preparing the image: defaults for the recorder when true,
  // import of the earlier sessions when false. It is handed out even if the call is scripted to
  // fail; the "blank state not readable" row relies on that to show that the result counts before
  // the value.
  bool blank = true;
  std::int32_t freeSectors = 2000000;
  FileMedium* medium = nullptr;  // answers the multisession questions when set

  HRESULT GetMediaHeuristicallyBlank(bool* value) override {
    *value = blank;
    return script_->Do("writer.GetMediaHeuristicallyBlank");
  }
  HRESULT GetRecorder(std::shared_ptr<IRecorder>* recorder) override {
    const HRESULT hr = script_->Do("writer.GetRecorder");
    if (Succeeded(hr)) *recorder = std::make_shared<StubRecorder>();
    return hr;
  }
  HRESULT GetMultisessionInterfaces(std::shared_ptr<IMultisessionInfo>* info) override {
    const HRESULT hr = script_->Do("writer.GetMultisessionInterfaces");
    // Real images need the real session addresses of the test medium, because the import reads
    // from it. Scripted images need no more than an object that is not null.
    if (Succeeded(hr)) *info = medium ? medium->Info() : std::make_shared<NoMultisession>();
    return hr;
  }
  // The number is stored even when the result is a failure. A builder that ignored the result
  // would pass it on, and the "free sectors not readable" row would then find the
  // PutFreeMediaBlocks call it rules out.
  HRESULT GetFreeSectorsOnMedia(std::int32_t* sectors) override {
    *sectors = medium ? medium->FreeSectors() : freeSectors;
    return script_->Do("writer.GetFreeSectorsOnMedia");
  }

  // From here on the calls belong to the burn itself. Building an image must not make them, so any
  // of them fails the test.
  HRESULT IsRecorderSupported(IRecorder*, bool*) override { return Unexpected(); }
  HRESULT PutRecorder(std::shared_ptr<IRecorder>) override { return Unexpected(); }
  HRESULT PutClientName(const QString&) override { return Unexpected(); }
  HRESULT GetSupportedMediaTypes(std::vector<std::int32_t>*) override { return Unexpected(); }
  HRESULT GetCurrentMediaStatus(std::int32_t*) override { return Unexpected(); }
  HRESULT GetCurrentPhysicalMediaType(std::int32_t*) override { return Unexpected(); }
  HRESULT PutForceMediaToBeClosed(bool) override { return Unexpected(); }
  HRESULT Advise(IWriteEventSink*, std::uint32_t*) override { return Unexpected(); }
  HRESULT Unadvise(std::uint32_t) override { return Unexpected(); }
  HRESULT Write(std::shared_ptr<IImageStream>) override { return Unexpected(); }
  HRESULT CancelWrite() override { return Unexpected(); }

 private:
  // ADD_FAILURE records the failure without ending the test, so the build runs on with E_NOTIMPL
  // and the later checks still report.
  HRESULT Unexpected() {
    ADD_FAILURE() << "the builder asked the data writer for something it does not need";
    return E_NOTIMPL;
  }
  std::shared_ptr<Script> script_;
};

class ImagePlatform : public IBurnPlatform {
 public:
  // A real libisofs image when `script` is null.
  explicit ImagePlatform(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  // BuildImage receives its data writer as an argument and needs no other device object from the
  // platform, so these three have nothing to give.
  HRESULT CreateDiscMaster(std::unique_ptr<IDiscMaster>*) override { return E_NOTIMPL; }
  HRESULT CreateRecorder(std::shared_ptr<IRecorder>*) override { return E_NOTIMPL; }
  HRESULT CreateDataWriter(std::unique_ptr<IDataWriter>*) override { return E_NOTIMPL; }
  HRESULT CreateFileSystemImage(std::unique_ptr<IFileSystemImage>* image) override {
    if (!script_) {
      *image = CreateIsoFileSystemImage();
      return S_OK;
    }
    const HRESULT hr = script_->Do("CreateFileSystemImage");
    if (Succeeded(hr)) *image = std::make_unique<ScriptedImage>(script_);
    return hr;
  }

 private:
  std::shared_ptr<Script> script_;
};

// ---- fixture ----

class ImageBuilderTest : public ::testing::Test {
 protected:
  // Each test gets its own folder, log location and a stopped clock. With the clock fixed, the log
  // entries of a test carry the same time stamp, which TakeLog uses to find where they begin. The
  // source tree holds files of 3000, 3 and 9 bytes.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QDir().mkpath(dir_.filePath("app"));
    runlog_testing::SetEchoToStdout(false);
    runlog_testing::SetExecutablePath(QFile::encodeName(dir_.filePath("app/host")).toStdString());
    runlog_testing::SetClock([] { return std::chrono::system_clock::from_time_t(kLogTime); });
    WriteFile(Path("D/pics/1.jpg"), QByteArray(3000, 'j'));
    WriteFile(Path("D/pics/raw/2.nef"), "raw");
    WriteFile(Path("D/docs/a.txt"), "text of a");
  }
  // The platform and the log clock are set outside the fixture object, so without this they would
  // carry over into the next test.
  void TearDown() override {
    SetBurnPlatform(nullptr);
    runlog_testing::SetClock(nullptr);
  }

  // The clock in SetUp and the stamp in TakeLog must use the same value; if they differed, TakeLog
  // would find no entries.
  static constexpr std::time_t kLogTime = 1798000000;

  QString Path(const QString& relative) const { return dir_.filePath(relative); }

  // The run-log entries written since the last call, each without its time stamp and line end.
  std::vector<std::string> TakeLog() {
    std::tm local{};
    const std::time_t t = kLogTime;
    localtime_r(&t, &local);
    char text[16];
    // Formatted in local time, so the result fits whatever time zone the test runs in. The stamp
    // is nine characters including the space that ends it, which leaves room in the buffer for the
    // closing zero.
    std::strftime(text, sizeof text, "%H:%M:%S ", &local);
    const QByteArray stamp(text);
    std::vector<std::string> entries;
    const QString folder = QString::fromStdString(runlog_testing::LogFolder());
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
      // The name is appended directly, so LogFolder must end with a slash. Removing the file after
      // reading it is what limits the next call to newer entries.
      const QByteArray content = ReadFile(folder + name);
      QFile::remove(folder + name);
      std::vector<qsizetype> starts;
      for (qsizetype p = content.indexOf(stamp); p >= 0; p = content.indexOf(stamp, p + 1)) {
        // A stamp counts as the start of an entry only at the beginning of the file or after a
        // newline, so the same characters inside a text do not split it.
        if (p == 0 || content[p - 1] == '\n') starts.push_back(p);
      }
      for (std::size_t i = 0; i < starts.size(); ++i) {
        const qsizetype begin = starts[i] + stamp.size();
        // The entry ends one character before the next start, which drops its line end but keeps
        // newlines that belong to its text. For "ISO9660 " followed by a lone newline entry, the
        // starts are 0 and 18 and the content has 29 bytes: the first entry is bytes 9 to 16, the
        // second is the single newline at byte 27.
        const qsizetype end = (i + 1 < starts.size() ? starts[i + 1] : content.size()) - 1;
        entries.push_back(content.mid(begin, end - begin).toStdString());
      }
    }
    return entries;
  }

  struct Entry {
    QString path;
    EntryKind kind;
  };
  static void Fill(DiscLayout& layout, const std::vector<Entry>& entries) {
    // A capacity of 2^40 bytes keeps the layout from refusing an entry for its size, so that a
    // full disc is met in the image step, where the tests want it.
    layout.Ledger().SetCapacity(std::uint64_t(1) << 40);
    for (const Entry& e : entries) {
      LayoutEntry entry;
      entry.path = e.path;
      entry.kind = e.kind;
      // The files must exist when this runs. The assertion leaves just this function, not the
      // calling test, which goes on with the entries added so far.
      ASSERT_EQ(layout.AddEntry(kRootNodeKey, entry), AddOutcome::Added) << e.path.toStdString();
    }
  }

  // Runs the builder with the fixture's window, which collects the messages for TakeMessages. An
  // empty `cancel` stands for a burn that nobody stops, and a null `manifest` for one that is not
  // recorded.
  bool Build(IDataWriter& writer, const DiscLayout& layout, std::shared_ptr<IImageStream>* stream,
             CancelCheck cancel = {}, const QString& title = QStringLiteral("Disc_2026_12_22"),
             BurnManifest* manifest = nullptr) {
    ImageBuildInput input;
    input.discTitle = title;
    input.layout = &layout;
    input.cancelRequested = std::move(cancel);
    input.manifest = manifest;
    return BuildImage(&writer, &window_, input, stream);
  }

  std::vector<Message> TakeMessages() { return window_.Take(); }

  QTemporaryDir dir_;
  RecordingWindow window_;
};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- the failure table ----

TEST_F(ImageBuilderTest, FailureTable) {
  const QString pics = Path("D/pics");
  const QString text = Path("D/docs/a.txt");
  // Present while the layout is filled and deleted before the build, so the entry is accepted but
  // its file can no longer be opened.
  const QString gone = Path("D/gone.txt");
  const QString folderText = QStringLiteral("添加目录失败, 该目录可能已经存在(%1)!").arg(pics);
  const QString fileText = QStringLiteral("添加文件失败, 该文件可能已经存在(%1)!").arg(text);
  // Unlike the two texts above, this one does not name the path.
  const QString openText = QStringLiteral("添加文件失败(Open File Failed!)!");
  // The same two entries in both orders, so that a failing addition can be tried both as the last
  // entry and with a good one after it.
  const std::vector<Entry> folderThenFile{{pics, EntryKind::Folder}, {text, EntryKind::File}};
  const std::vector<Entry> fileThenFolder{{text, EntryKind::File}, {pics, EntryKind::Folder}};

  struct Row {
    const char* name;
    std::map<std::string, HRESULT> results;
    bool blank;
    std::vector<Entry> entries;
    std::vector<HRESULT> additions;
    // Compared as a complete list in order. Just the first row has no status message: there the
    // image object cannot be created, and the build ends before the status is sent.
    std::vector<Message> messages;
    // Also compared in full. The log is no copy of the messages: a missing root or unreadable
    // multisession interfaces reach the window but leave no log entry.
    std::vector<std::string> log;
    bool built;
    // Steps that must not follow the failure. This is how a row shows where the build stopped, or
    // which step it left out while going on.
    std::vector<std::string> notCalled;
  };
  // The result of the last addition decides the build. {kNameTaken, S_OK} reports the failure and
  // still gives an image, while {S_OK, kNameTaken} stops before GetFileSystemsToCreate. A file
  // that cannot be opened leaves that running result as it was: as the first entry it is reported
  // with S_OK and the build goes on, but after a refused folder it is reported with kNameTaken and
  // the build fails. Trouble with the free space is reported too, yet the image is still made.
  const Row rows[] = {
      {"image object not created",
       {{"CreateFileSystemImage", kFail}},
       true,
       folderThenFile,
       {},
       {Finished(kFail, "创建文件系统对象失败")},
       {"创建文件系统对象失败"},
       false,
       {"writer.GetMediaHeuristicallyBlank"}},
      {"multisession interfaces not readable",
       {{"writer.GetMultisessionInterfaces", kFail}},
       false,
       folderThenFile,
       {},
       {Status(kStatus), Finished(kFail, "设置多段session失败")},
       {},
       false,
       {"PutMultisessionInterfaces", "ImportFileSystem", "writer.GetFreeSectorsOnMedia", "GetRoot"}},
      {"import of the previous sessions fails",
       {{"ImportFileSystem", kFail}},
       false,
       folderThenFile,
       {},
       {Status(kStatus), Finished(kFail, "Windows不支持这种格式。请另换一张盘。")},
       {"Failed image->put_MultisessionInterfaces\n"},
       false,
       {"PutVolumeName", "writer.GetFreeSectorsOnMedia", "GetRoot"}},
      {"free sectors not readable",
       {{"writer.GetFreeSectorsOnMedia", kFail}},
       true,
       folderThenFile,
       {},
       {Status(kStatus), Finished(kFail, "获取光盘剩余空间失败")},
       Concat({"Failed to get Free Media Blocks\n"}, kLoggedSystems),
       true,
       {"PutFreeMediaBlocks"}},
      {"free blocks not accepted",
       {{"PutFreeMediaBlocks", kFail}},
       true,
       folderThenFile,
       {},
       {Status(kStatus), Finished(kFail, "设置媒体剩余空间失败")},
       Concat({"Failed to put Free Media Blocks\n"}, kLoggedSystems),
       true,
       {}},
      {"root not available",
       {{"GetRoot", kFail}},
       true,
       folderThenFile,
       {},
       {Status(kStatus), Finished(kFail, "获取根目录失败")},
       {},
       false,
       {"GetFileSystemsToCreate"}},
      {"folder not added, a later entry added",
       {},
       true,
       folderThenFile,
       {kNameTaken, S_OK},
       {Status(kStatus), Finished(kNameTaken, folderText)},
       Concat({folderText.toStdString()}, kLoggedSystems),
       true,
       {}},
      {"folder not added as the last entry",
       {},
       true,
       fileThenFolder,
       {S_OK, kNameTaken},
       {Status(kStatus), Finished(kNameTaken, folderText)},
       {folderText.toStdString()},
       false,
       {"GetFileSystemsToCreate"}},
      {"file not added, a later entry added",
       {},
       true,
       fileThenFolder,
       {kNameTaken, S_OK},
       {Status(kStatus), Finished(kNameTaken, fileText)},
       Concat({fileText.toStdString()}, kLoggedSystems),
       true,
       {}},
      {"file not added as the last entry",
       {},
       true,
       folderThenFile,
       {S_OK, kNameTaken},
       {Status(kStatus), Finished(kNameTaken, fileText)},
       {fileText.toStdString()},
       false,
       {"GetFileSystemsToCreate"}},
      {"file cannot be opened",
       {},
       true,
       {{gone, EntryKind::File}, {pics, EntryKind::Folder}},
       {},
       {Status(kStatus), Finished(S_OK, openText)},
       Concat({openText.toStdString()}, kLoggedSystems),
       true,
       {}},
      {"file cannot be opened after a failed entry",
       {},
       true,
       {{pics, EntryKind::Folder}, {gone, EntryKind::File}},
       {kNameTaken},
       {Status(kStatus), Finished(kNameTaken, folderText), Finished(kNameTaken, openText)},
       {folderText.toStdString(), openText.toStdString()},
       false,
       {"GetFileSystemsToCreate"}},
      {"file systems not readable",
       {{"GetFileSystemsToCreate", kFail}},
       true,
       folderThenFile,
       {},
       {Status(kStatus), Finished(kFail, "获取根刻录镜像文件系统失败")},
       {"Failed image->get_FileSystemsToCreate\n"},
       false,
       {"CreateResultImage"}},
      {"result image not created",
       {{"CreateResultImage", kFail}},
       true,
       folderThenFile,
       {},
       {Status(kStatus), Finished(kFail, "Failed IFileSystemImage->CreateResultImage!")},
       kLoggedSystems,
       false,
       {"GetImageStream"}},
      {"result image larger than the medium",
       {{"CreateResultImage", IMAPI_E_IMAGE_TOO_BIG}},
       true,
       folderThenFile,
       {},
       {Status(kStatus), Finished(IMAPI_E_IMAGE_TOO_BIG, "添加文件/目录超过光盘容量")},
       {"Supported file systems: ", "ISO9660 ", "Joliet ", "\n", "添加文件/目录超过光盘容量",
        "错误: 添加文件/目录超过光盘容量"},
       false,
       {"GetImageStream"}},
      {"image stream not available",
       {{"GetImageStream", kFail}},
       true,
       folderThenFile,
       {},
       {Status(kStatus), Finished(kFail, "获取刻录镜像流失败!")},
       kLoggedSystems,
       false,
       {}},
      {"recorder not readable on a blank medium",
       {{"writer.GetRecorder", kFail}},
       true,
       folderThenFile,
       {},
       {Status(kStatus)},
       kLoggedSystems,
       true,
       {"writer.GetFreeSectorsOnMedia", "PutFreeMediaBlocks"}},
      {"blank state not readable",
       {{"writer.GetMediaHeuristicallyBlank", kFail}},
       true,
       folderThenFile,
       {},
       {Status(kStatus)},
       kLoggedSystems,
       true,
       {"ChooseImageDefaults", "writer.GetRecorder"}},
      {"results ignored by the build",
       {{"ChooseImageDefaults", kFail}, {"PutVolumeName", kOther}},
       true,
       folderThenFile,
       {},
       {Status(kStatus)},
       kLoggedSystems,
       true,
       {}},
      {"import path, results ignored",
       {{"PutMultisessionInterfaces", kFail}, {"PutVolumeName", kOther}},
       false,
       folderThenFile,
       {},
       {Status(kStatus)},
       kLoggedSystems,
       true,
       {"ChooseImageDefaults"}},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Written again for each row because the row before deleted it; Fill needs it to exist and the
    // build needs it gone.
    WriteFile(gone, "soon gone");
    DiscLayout layout;
    Fill(layout, row.entries);
    QFile::remove(gone);
    auto script = std::make_shared<Script>();
    script->results = row.results;
    script->additions = row.additions;
    SetBurnPlatform(std::make_shared<ImagePlatform>(script));
    MediumWriter writer(script);
    writer.blank = row.blank;
    std::shared_ptr<IImageStream> stream;
    EXPECT_EQ(Build(writer, layout, &stream), row.built);
    // A failed build must leave the caller without a stream, so that there is nothing to burn by
    // mistake.
    EXPECT_EQ(stream != nullptr, row.built);
    // Taking the messages and the log also empties them, which keeps one row's output out of the
    // next row's comparison.
    EXPECT_EQ(TakeMessages(), row.messages);
    EXPECT_EQ(TakeLog(), row.log);
    for (const std::string& op : row.notCalled) EXPECT_FALSE(script->Called(op)) << op;
  }
}

// Fixes the complete sequence for a blank medium. The recorder is fetched for ChooseImageDefaults,
// and none of the multisession calls may appear.
TEST_F(ImageBuilderTest, BlankMediumStepsInOrder) {
  DiscLayout layout;
  Fill(layout, {{Path("D/pics"), EntryKind::Folder}, {Path("D/docs/a.txt"), EntryKind::File}});
  auto script = std::make_shared<Script>();
  SetBurnPlatform(std::make_shared<ImagePlatform>(script));
  MediumWriter writer(script);
  // Differs from the writer's default of 2000000, so the check on freeBlocks shows that the
  // medium's own figure was passed on.
  writer.freeSectors = 2295104;
  std::shared_ptr<IImageStream> stream;
  ASSERT_TRUE(Build(writer, layout, &stream));
  EXPECT_EQ(script->calls,
            (std::vector<std::string>{"CreateFileSystemImage", "writer.GetMediaHeuristicallyBlank",
                                      "writer.GetRecorder", "ChooseImageDefaults", "PutVolumeName",
                                      "writer.GetFreeSectorsOnMedia", "PutFreeMediaBlocks", "GetRoot",
                                      "GetFileSystemsToCreate", "CreateResultImage", "GetImageStream"}));
  EXPECT_EQ(script->volumeName, "Disc_2026_12_22");
  EXPECT_EQ(script->freeBlocks, 2295104);
  // The folder is handed over by its full source path for the image to walk, the file under its
  // bare name together with an opened stream.
  EXPECT_EQ(script->added, (std::vector<QString>{"tree " + Path("D/pics"), "file a.txt"}));
}

// On a medium that already has sessions, the import takes the place of the recorder and its
// defaults. The volume name is put after the import, even when it is empty, and a layout without
// entries still gives an image.
TEST_F(ImageBuilderTest, AppendableMediumStepsInOrder) {
  DiscLayout layout;
  auto script = std::make_shared<Script>();
  SetBurnPlatform(std::make_shared<ImagePlatform>(script));
  MediumWriter writer(script);
  writer.blank = false;
  std::shared_ptr<IImageStream> stream;
  ASSERT_TRUE(Build(writer, layout, &stream, {}, ""));
  EXPECT_EQ(
      script->calls,
      (std::vector<std::string>{
          "CreateFileSystemImage", "writer.GetMediaHeuristicallyBlank", "writer.GetMultisessionInterfaces",
          "PutMultisessionInterfaces", "ImportFileSystem", "PutVolumeName", "writer.GetFreeSectorsOnMedia",
          "PutFreeMediaBlocks", "GetRoot", "GetFileSystemsToCreate", "CreateResultImage", "GetImageStream"}));
  EXPECT_EQ(script->volumeName, "");
  EXPECT_TRUE(script->added.empty());
}

// Each file system found in the bits gets a log entry of its own, in the order ISO9660, Joliet,
// UDF. With no bit set, the heading and the closing newline are still logged and the build
// succeeds.
TEST_F(ImageBuilderTest, FileSystemsLoggedBitByBit) {
  struct Case {
    std::int32_t bits;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {kFsIso9660, {"Supported file systems: ", "ISO9660 ", "\n"}},
      {kFsIso9660 | kFsJoliet | kFsUdf, {"Supported file systems: ", "ISO9660 ", "Joliet ", "UDF ", "\n"}},
      {kFsUdf, {"Supported file systems: ", "UDF ", "\n"}},
      {kFsNone, {"Supported file systems: ", "\n"}}};
  DiscLayout layout;
  for (const Case& c : cases) {
    auto script = std::make_shared<Script>();
    script->fileSystems = c.bits;
    SetBurnPlatform(std::make_shared<ImagePlatform>(script));
    MediumWriter writer(script);
    std::shared_ptr<IImageStream> stream;
    EXPECT_TRUE(Build(writer, layout, &stream));
    EXPECT_EQ(TakeLog(), c.log) << c.bits;
  }
}

TEST_F(ImageBuilderTest, CancelDuringTheThirdOfFiveEntries) {
  DiscLayout layout;
  std::vector<Entry> entries;
  for (int i = 1; i <= 5; ++i) {
    WriteFile(Path(QStringLiteral("c/e%1.txt").arg(i)), "entry");
    entries.push_back({Path(QStringLiteral("c/e%1.txt").arg(i)), EntryKind::File});
  }
  Fill(layout, entries);
  auto script = std::make_shared<Script>();
  SetBurnPlatform(std::make_shared<ImagePlatform>(script));
  MediumWriter writer(script);
  int checks = 0;
  bool cancel = false;
  // The user presses Stop while the third entry is being added.
  script->additions = {S_OK, S_OK, S_OK};
  std::shared_ptr<IImageStream> stream;
  const bool built = Build(writer, layout, &stream, [&] {
    ++checks;
    // The question is asked after an addition, not before it. The first two checks see one and two
    // entries and let the build go on; the third sees three and stops it, so e4 and e5 are not
    // added. Asked before each addition, the stop would have needed a fourth check.
    if (script->added.size() == 3) cancel = true;
    return cancel;
  });
  EXPECT_FALSE(built);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(checks, 3);
  EXPECT_EQ(script->added, (std::vector<QString>{"file e1.txt", "file e2.txt", "file e3.txt"}));
  // Stopping is reported with S_OK, so the message alone does not tell a stopped build from a
  // finished one by its code; the false result and the missing stream do.
  EXPECT_EQ(TakeMessages(), (std::vector<Message>{Status(kStatus), Finished(S_OK, "用户退出!")}));
  EXPECT_FALSE(script->Called("GetFileSystemsToCreate"));
  EXPECT_FALSE(script->Called("CreateResultImage"));

  // BuildImage returns just a bool, so the code for a stopped walk is checked by calling the inner
  // function directly. The script already holds three additions, and the further ones lie past its
  // list of results and succeed.
  auto root = std::make_shared<ScriptedRoot>(script);
  int calls = 0;
  EXPECT_EQ(AddLayoutToImage(root.get(), &window_, layout, [&] { return ++calls == 3; }),
            IMAPI_E_FSI_INTERNAL_ERROR);
}

// A secure burn hands the image's root to a callback, which fills it instead of the layout. The
// build fails if the callback fails or is not set.
TEST_F(ImageBuilderTest, SecureBurnFillsTheRootThroughThePackageStep) {
  DiscLayout layout;
  Fill(layout, {{Path("D/pics"), EntryKind::Folder}});
  struct Case {
    const char* name;
    bool hasStep;
    HRESULT stepResult;
    bool built;
  };
  for (const Case& c : {Case{"package added", true, S_OK, true}, Case{"package failed", true, kFail, false},
                        Case{"no package step", false, S_OK, false}}) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<Script>();
    SetBurnPlatform(std::make_shared<ImagePlatform>(script));
    MediumWriter writer(script);
    ImageBuildInput input;
    input.secureBurn = true;
    input.layout = &layout;
    IFsiDirectory* given = nullptr;
    // Without a step the callback stays empty, and the build must refuse instead of making an
    // empty disc.
    if (c.hasStep) {
      input.addSecurePackage = [&](IFsiDirectory* root) {
        given = root;
        return c.stepResult;
      };
    }
    std::shared_ptr<IImageStream> stream;
    EXPECT_EQ(BuildImage(&writer, &window_, input, &stream), c.built);
    EXPECT_EQ(given != nullptr, c.hasStep);
    EXPECT_TRUE(script->added.empty());  // the layout itself is not put on the disc
    // No failure message comes from the builder here, not even when the step fails or is missing.
    EXPECT_EQ(TakeMessages(), std::vector<Message>{Status(kStatus)});
    EXPECT_EQ(script->Called("CreateResultImage"), c.built);
  }
}

// ---- real images ----

class RealImageBuilderTest : public ImageBuilderTest {
 protected:
  // The null script makes the platform create real libisofs images. The script_ member then serves
  // the data writer alone, whose calls succeed because no results are set.
  void SetUp() override {
    ImageBuilderTest::SetUp();
    SetBurnPlatform(std::make_shared<ImagePlatform>(nullptr));
    script_ = std::make_shared<Script>();
    medium_ = std::make_unique<FileMedium>(Path("medium.iso"), 200000);
  }

  // Builds for the test medium and writes the session; false when the build failed.
  bool Burn(const DiscLayout& layout, CancelCheck cancel = {},
            const QString& title = QStringLiteral("Disc_2026_12_22"), BurnManifest* manifest = nullptr,
            const std::function<void()>& beforeTheWrite = {}) {
    MediumWriter writer(script_);
    // Read from the medium anew at each burn, so the first burn starts a new disc and a later one
    // on the same medium imports what was written before.
    writer.blank = medium_->Blank();
    writer.medium = medium_.get();
    std::shared_ptr<IImageStream> stream;
    if (!Build(writer, layout, &stream, std::move(cancel), title, manifest)) return false;
    // Runs when the image is complete but its data has not been written yet, so a test can change
    // the source files in between.
    if (beforeTheWrite) beforeTheWrite();
    EXPECT_TRUE(medium_->WriteSession(*stream));
    return true;
  }

  std::shared_ptr<Script> script_;
  std::unique_ptr<FileMedium> medium_;
};

TEST_F(RealImageBuilderTest, EmptyLayoutOnBlankMedium) {
  DiscLayout layout;
  ASSERT_TRUE(Burn(layout));
  EXPECT_EQ(FindPaths(medium_->Path()), QStringList{"/"});
  EXPECT_EQ(TakeMessages(), std::vector<Message>{Status(kStatus)});
  EXPECT_EQ(TakeLog(), kLoggedSystems);
  // The title was given as Disc_2026_12_22; the volume id shown by isoinfo is in capitals.
  EXPECT_TRUE(RunTool("isoinfo", {"-d", "-i", medium_->Path()}).out.contains("Volume id: DISC_2026_12_22\n"));
}

TEST_F(RealImageBuilderTest, FolderWithContentAndFileAtTheRoot) {
  DiscLayout layout;
  Fill(layout, {{Path("D/pics"), EntryKind::Folder}, {Path("D/docs/a.txt"), EntryKind::File}});
  ASSERT_TRUE(Burn(layout, {}, ""));
  const QStringList expected{"/", "/a.txt", "/pics", "/pics/1.jpg", "/pics/raw", "/pics/raw/2.nef"};
  EXPECT_EQ(FindPaths(medium_->Path()), expected);
  // The second listing must give the same names, so they may not depend on the Rock Ridge entries
  // alone.
  EXPECT_EQ(FindPaths(medium_->Path(), "norock"), expected);
  ASSERT_EQ(RunTool("7z", {"x", "-y", "-o" + Path("out"), medium_->Path()}).exitCode, 0);
  EXPECT_EQ(ReadFile(Path("out/a.txt")), "text of a");
  EXPECT_EQ(ReadFile(Path("out/pics/1.jpg")), QByteArray(3000, 'j'));
  EXPECT_TRUE(RunTool("isoinfo", {"-d", "-i", medium_->Path()}).out.contains("Volume id: \n"));
}

// Every file goes into the manifest as it goes into the image: its name on the disc, its source
// path and the size read, in the order of the layout. A file that cannot be opened is recorded as
// left out. The folder moved away after the build changes neither the manifest nor the disc.
TEST_F(RealImageBuilderTest, ManifestRecordsEveryFileAsItGoesIn) {
  // Replaces the 3000 bytes from SetUp. The files have different sizes, so a size recorded for the
  // wrong file would show.
  WriteFile(Path("D/pics/1.jpg"), QByteArray(300, 'j'));
  WriteFile(Path("D/pics/raw/2.nef"), QByteArray(4000, 'n'));
  WriteFile(Path("D/pics/3.png"), QByteArray(50, 'p'));
  WriteFile(Path("D/gone.txt"), "removed before the burn");
  DiscLayout layout;
  Fill(layout, {{Path("D/pics"), EntryKind::Folder},
                {Path("D/docs/a.txt"), EntryKind::File},
                {Path("D/gone.txt"), EntryKind::File}});
  ASSERT_TRUE(QFile::remove(Path("D/gone.txt")));
  BurnManifest manifest;
  // The folder is renamed between build and write, so its paths no longer lead to the files. The
  // content extracted below still has to be right, which works because the sources are held open
  // from the build on.
  ASSERT_TRUE(
      Burn(layout, {}, "", &manifest, [&] { ASSERT_TRUE(QDir().rename(Path("D/pics"), Path("D/moved"))); }));

  const struct {
    QByteArray nameOnDisc;
    QString source;
    std::uint64_t size;
    bool written;
  } expectedFiles[] = {
      {"pics/1.jpg", Path("D/pics/1.jpg"), 300, true},
      {"pics/raw/2.nef", Path("D/pics/raw/2.nef"), 4000, true},
      {"pics/3.png", Path("D/pics/3.png"), 50, true},
      {"a.txt", Path("D/docs/a.txt"), 9, true},
      {"gone.txt", Path("D/gone.txt"), 0, false},
  };
  ASSERT_EQ(manifest.Size(), std::size(expectedFiles));
  // Looked up by name because the order in which a folder's files are found is not fixed. The
  // checks by position below cover just indexes 3 and 4, which follow the folder's three files in
  // whatever order those came.
  std::map<QByteArray, const ManifestFile*> byName;
  for (const ManifestFile& file : manifest.Files()) byName[file.NameOnDisc()] = &file;
  for (const auto& e : expectedFiles) {
    ASSERT_TRUE(byName.count(e.nameOnDisc)) << e.nameOnDisc.toStdString();
    const ManifestFile& file = *byName[e.nameOnDisc];
    EXPECT_EQ(file.SourcePath(), QFile::encodeName(e.source));
    EXPECT_EQ(file.size, e.size);
    EXPECT_EQ(file.written, e.written);
  }
  // The layout's order: the folder's files before the later entries.
  EXPECT_EQ(manifest.Files()[3].NameOnDisc(), "a.txt");
  EXPECT_EQ(manifest.Files()[4].NameOnDisc(), "gone.txt");
  // The manifest gives the text of the window message followed by the system's reason, here the
  // one for ENOENT.
  EXPECT_EQ(byName["gone.txt"]->Reason(), QStringLiteral("添加文件失败(Open File Failed!)! (%1)")
                                              .arg(QString::fromLocal8Bit(std::strerror(ENOENT))));
  EXPECT_EQ(manifest.MissingCount(), 1u);

  ASSERT_EQ(RunTool("7z", {"x", "-y", "-o" + Path("out"), medium_->Path()}).exitCode, 0);
  EXPECT_EQ(ReadFile(Path("out/pics/raw/2.nef")), QByteArray(4000, 'n'));
  EXPECT_EQ(ReadFile(Path("out/pics/3.png")), QByteArray(50, 'p'));
}

// A file reached under two names (a hard link in a layout folder, and the same file as a layout
// file entry) is stored once: every name points at the same data on the disc.
TEST_F(RealImageBuilderTest, OneFileUnderSeveralNamesIsStoredOnce) {
  // The one file gets three names on the disc: tree/a.bin, tree/b.bin through the hard link, and
  // a.bin from the separate file entry.
  WriteFile(Path("H/tree/a.bin"), QByteArray(300000, 'h'));
  ASSERT_EQ(::link(QFile::encodeName(Path("H/tree/a.bin")).constData(),
                   QFile::encodeName(Path("H/tree/b.bin")).constData()),
            0);
  DiscLayout layout;
  Fill(layout, {{Path("H/tree"), EntryKind::Folder}, {Path("H/tree/a.bin"), EntryKind::File}});
  ASSERT_TRUE(Burn(layout));
  const ToolRun lba =
      RunTool("xorriso", {"-indev", medium_->Path(), "-find", "/", "-name", "*.bin", "-exec", "report_lba"});
  ASSERT_EQ(lba.exitCode, 0) << lba.err.toStdString();
  // "File data lba:  0 , <start> , <blocks> , <bytes> , '<path>'"
  std::set<QByteArray> starts;
  int files = 0;
  for (const QByteArray& line : lba.out.split('\n')) {
    if (!line.startsWith("File data lba:")) continue;
    ++files;
    // The second field between the commas is the start block. Equal starts fall together in the
    // set, so three names for one piece of data leave a single element.
    starts.insert(line.split(',').value(1).trimmed());
  }
  // Needed beside the check on the starts, which would also hold if a name were missing from the
  // disc.
  EXPECT_EQ(files, 3);
  EXPECT_EQ(starts.size(), 1u) << lba.out.toStdString();
  ASSERT_EQ(RunTool("7z", {"x", "-y", "-o" + Path("out"), medium_->Path()}).exitCode, 0);
  EXPECT_EQ(ReadFile(Path("out/tree/b.bin")), QByteArray(300000, 'h'));
  EXPECT_EQ(ReadFile(Path("out/a.bin")), QByteArray(300000, 'h'));
}

TEST_F(RealImageBuilderTest, ReadOnlySourceFileIsBurned) {
  WriteFile(Path("ro/locked.txt"), "read only");
  const QByteArray native = QFile::encodeName(Path("ro/locked.txt"));
  ASSERT_EQ(::chmod(native.constData(), 0444), 0);
  // A QTemporaryDir is open to its owner alone, so another user could not even reach the file
  // without this.
  ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
  // Someone who may read the file but not write it can still use it as a source.
  EXPECT_EQ(RunUnprivileged([&] {
              // Shows that the child really lacks the rights: root could open the file for writing
              // despite mode 0444. The results 1 and 2 tell this case from a source that fails to
              // open.
              if (::open(native.constData(), O_RDWR) >= 0) return 1;
              FileSource source;
              QString error;
              return source.Open(native, &error) && source.Stream() != nullptr ? 0 : 2;
            }),
            0);
  DiscLayout layout;
  Fill(layout, {{Path("ro/locked.txt"), EntryKind::File}});
  ASSERT_TRUE(Burn(layout));
  EXPECT_EQ(TakeMessages(), std::vector<Message>{Status(kStatus)});
  ASSERT_EQ(
      RunTool("osirrox", {"-indev", medium_->Path(), "-extract", "/locked.txt", Path("out.txt")}).exitCode,
      0);
  EXPECT_EQ(ReadFile(Path("out.txt")), "read only");
}

TEST_F(RealImageBuilderTest, AppendableMediumKeepsEarlierFilesAndRefusesTheirNames) {
  WriteFile(Path("s1/a.txt"), "first a");
  DiscLayout first;
  Fill(first, {{Path("s1/a.txt"), EntryKind::File}});
  ASSERT_TRUE(Burn(first));
  // Clears what the first burn reported, so the comparisons below see the second burn alone.
  TakeMessages();
  TakeLog();

  // A second a.txt is refused; the burn goes on because a later entry is added.
  WriteFile(Path("s2/a.txt"), "second a");
  WriteFile(Path("s2/b.txt"), "second b");
  DiscLayout second;
  Fill(second, {{Path("s2/a.txt"), EntryKind::File}, {Path("s2/b.txt"), EntryKind::File}});
  ASSERT_TRUE(Burn(second));
  const QString refused = QStringLiteral("添加文件失败, 该文件可能已经存在(%1)!").arg(Path("s2/a.txt"));
  EXPECT_EQ(TakeMessages(), (std::vector<Message>{Status(kStatus), Finished(kNameTaken, refused)}));
  EXPECT_EQ(TakeLog(), Concat({refused.toStdString()}, kLoggedSystems));
  EXPECT_EQ(FindPaths(medium_->Path()), (QStringList{"/", "/a.txt", "/b.txt"}));
  ASSERT_EQ(RunTool("osirrox", {"-indev", medium_->Path(), "-extract", "/a.txt", Path("a.out")}).exitCode, 0);
  // The name on the disc still leads to the first session's data; the refused file did not replace
  // it.
  EXPECT_EQ(ReadFile(Path("a.out")), "first a");

  // When the refused entry is the last one, nothing is written.
  WriteFile(Path("s3/c.txt"), "third c");
  DiscLayout third;
  // c.txt is new and could be added, but b.txt is taken since the second burn and comes last, so
  // its refusal fails the whole build.
  Fill(third, {{Path("s3/c.txt"), EntryKind::File}, {Path("s2/b.txt"), EntryKind::File}});
  const QByteArray before = ReadFile(medium_->Path());
  EXPECT_FALSE(Burn(third));
  // Compares the medium byte by byte, so even a partly written session would be noticed.
  EXPECT_EQ(ReadFile(medium_->Path()), before);
}

TEST_F(RealImageBuilderTest, MediumThatCannotBeImported) {
  // The medium is full of the letter x and has no ISO9660 volume descriptor, so the import finds
  // no file system to continue. `blank` is set by hand below to force the import path.
  WriteFile(medium_->Path(), QByteArray(100 * 2048, 'x'));
  MediumWriter writer(script_);
  writer.blank = false;
  writer.medium = medium_.get();
  DiscLayout layout;
  std::shared_ptr<IImageStream> stream;
  EXPECT_FALSE(Build(writer, layout, &stream));
  const std::vector<Message> messages = TakeMessages();
  // An ASSERT, because the next checks read messages[1].
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].text, "Windows不支持这种格式。请另换一张盘。");
  // Checks for a failure without naming the code, since it comes from the real import and not from
  // a script.
  EXPECT_TRUE(Failed(messages[1].hr));
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"Failed image->put_MultisessionInterfaces\n"});
}

TEST_F(RealImageBuilderTest, ImageLargerThanTheMediumFailsBeforeWriting) {
  // The file of 1 << 20 bytes fills 512 blocks of 2048 bytes, more than the 300 of this medium
  // even before the directories are counted.
  medium_ = std::make_unique<FileMedium>(Path("small.iso"), 300);
  WriteFile(Path("big/data.bin"), QByteArray(1 << 20, 'b'));
  DiscLayout layout;
  Fill(layout, {{Path("big/data.bin"), EntryKind::File}});
  EXPECT_FALSE(Burn(layout));
  EXPECT_EQ(TakeMessages(),
            (std::vector<Message>{Status(kStatus), Finished(IMAPI_E_IMAGE_TOO_BIG,
                                                            "添加文件/目录超过光盘容量")}));
  // The medium's file does not exist until a session is written, so its absence shows that the
  // build failed before the write.
  EXPECT_FALSE(QFile::exists(medium_->Path()));
}

TEST_F(RealImageBuilderTest, CancelStopsTheWalkAndWritesNothing) {
  DiscLayout layout;
  std::vector<Entry> entries;
  for (int i = 1; i <= 5; ++i) {
    WriteFile(Path(QStringLiteral("c/e%1.txt").arg(i)), "entry");
    entries.push_back({Path(QStringLiteral("c/e%1.txt").arg(i)), EntryKind::File});
  }
  Fill(layout, entries);
  int checks = 0;
  // Would answer yes to later questions too, so the count of exactly three shows that the builder
  // stops asking once it has been told to stop.
  EXPECT_FALSE(Burn(layout, [&] { return ++checks >= 3; }));
  EXPECT_EQ(checks, 3);
  EXPECT_EQ(TakeMessages(), (std::vector<Message>{Status(kStatus), Finished(S_OK, "用户退出!")}));
  EXPECT_FALSE(QFile::exists(medium_->Path()));
}

}  // namespace
