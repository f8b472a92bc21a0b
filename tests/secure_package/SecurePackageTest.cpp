// The secure package on real libisofs images and real archives, read back by xorriso, isoinfo,
// 7z, unzip and Python's zipfile. The installation data is the build's staged "Data/Burn".

#include "PackageTestSupport.h"
#include "common/DiscReaders.h"

#include "burn/FileSource.h"
#include "core/AppFolder.h"
#include "core/RunLog.h"
#include "layout/BurnManifest.h"
#include "layout/DiscLayout.h"
#include "platform/iso/IsoFileSystemImage.h"
#include "secure/ArchiveWriter.h"
#include "secure/PasswordCode.h"
#include "secure/PasswordRules.h"
#include "secure/SecurePackage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>

using namespace zel;

using namespace packagetest;

// Files are put into a DiscLayout, AddSecurePackageToImage packs them into an encrypted archive
// and adds that with the unpacking tool, an icon and autorun.inf to an image root, and the outcome
// is checked from outside. BuildImage supplies a real libisofs root and writes the finished image
// for external readers, while ScriptedRoot stands in for the root where the order of calls or a
// failure matters. The fixture points the process-wide application folder at a temporary
// directory, so the installation data and the cache folder live there. Messages meant for the
// window collect in a RecordingWindow. Two tests fork, because dropping privileges or limiting
// file size would otherwise affect the whole run.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

const QString kPassword = QStringLiteral("Abc123!@#x");
constexpr std::uint32_t kCode = 867122598u;  // see PasswordTest.cpp
// The archive is opened with the decimal digits of kCode, not with the typed password. The three
// constants belong together: a new kPassword needs a new code and the same digits here.
const QString kArchivePassword = QStringLiteral("867122598");

// The FileSource ends with this function, while the stream it handed out lives on through the
// shared pointer. A failed open gives null, with the reason in error.
std::shared_ptr<IByteStream> OpenWithFileSource(const QByteArray& path, QString* error) {
  FileSource source;
  if (!source.Open(path, error)) return nullptr;
  return source.Stream();
}

// Records the calls the package makes on the image root and answers them as scripted.
class ScriptedRoot : public IFsiDirectory {
 public:
  // Holds a reference to the root that made it, so it must not be used after that root is gone.
  class Item : public IFsiItem {
   public:
    explicit Item(ScriptedRoot& root, QString name) : root_(root), name_(std::move(name)) {}
    HRESULT PutIsHidden(bool hidden) override {
      root_.calls << QStringLiteral("hidden %1 %2").arg(name_).arg(hidden);
      return S_OK;
    }

   private:
    ScriptedRoot& root_;
    QString name_;
  };

  // Answers with an error after recording the call, so a package that added a whole tree would
  // fail as well as show up in the list.
  HRESULT AddTree(const QString& path, bool) override {
    calls << "tree " + path;
    return E_NOTIMPL;
  }
  // The call is recorded before the scripted failure is looked up, so a refused file still appears
  // in calls, but it gets no entry in sizes.
  HRESULT AddFile(const QString& name, std::shared_ptr<IByteStream> data) override {
    calls << "add " + name;
    if (failAdd.count(name) != 0) return failAdd[name];
    std::int64_t size = -1;
    data->GetSize(&size);
    sizes[name] = size;
    return S_OK;
  }
  // Unless the name is listed as missing, the item is found even if it was not added before. A
  // test can therefore let adding the tool fail with "exists" and still have the lookup succeed.
  HRESULT GetItem(const QString& name, std::shared_ptr<IFsiItem>* item) override {
    calls << "get " + name;
    if (missingItems.count(name) != 0) return IMAPI_E_ITEM_NOT_FOUND;
    *item = std::make_shared<Item>(*this, name);
    return S_OK;
  }

  QStringList calls;
  std::map<QString, HRESULT> failAdd;
  std::set<QString> missingItems;
  std::map<QString, std::int64_t> sizes;
};

class SecurePackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so these
    // are static. The instance check avoids creating a second application, which Qt does not
    // allow.
    static int argc = 1;
    static char name[] = "secure_package_test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
  }

  // The application folder is redirected before any package code runs, since the paths of the
  // installation data and the cache are built from it.
  void SetUp() override {
    ASSERT_TRUE(temp_.isValid());
    app_ = temp_.path() + "/app";
    QDir().mkpath(app_);
    appfolder_testing::SetApplicationFolder(QFile::encodeName(app_).toStdString());
    runlog_testing::SetExecutablePath(QFile::encodeName(app_ + "/zelburn-host").toStdString());
    runlog_testing::SetEchoToStdout(false);
    InstallBurnData(app_);
    // A capacity of 2 to the power 40 bytes is far above what the tests add, so lack of space does
    // not influence AddEntry.
    layout_.Ledger().SetCapacity(std::uint64_t(1) << 40);
  }

  // These settings belong to the process, not to the fixture, and would otherwise point later
  // tests at a deleted folder.
  void TearDown() override {
    appfolder_testing::SetApplicationFolder("");
    runlog_testing::SetExecutablePath("");
    runlog_testing::SetEchoToStdout(true);
  }

  QString Path(const QString& relative) const { return temp_.path() + "/" + relative; }
  // The folder name has to stay spelled exactly as the package code spells it, or the checks for a
  // removed archive would look in the wrong place and pass.
  QString Cache() const { return app_ + "/Data/BurnCanche"; }
  QString Archive() const { return Cache() + "/File.dat"; }
  QString BurnData(const QString& relative) const { return app_ + "/Data/Burn/" + relative; }

  // A failed ASSERT leaves this helper but not the calling test, which goes on with a layout
  // lacking the entry.
  void Add(const QString& path, EntryKind kind) {
    ASSERT_EQ(layout_.AddEntry(kRootNodeKey, LayoutEntry::FromNative(QFile::encodeName(path), kind)),
              AddOutcome::Added)
        << path.toStdString();
  }

  // The example layout: two files from different folders and a folder with a subfolder holding a
  // file and an empty subfolder.
  void MakeExampleLayout() {
    WriteFile(Path("a/x.txt"), "x text\n");
    WriteFile(Path("b/y.doc"), QByteArray(70000, 'y'));
    // The length 10 covers four marker bytes, the five characters of " jpeg" and the literal's
    // closing zero, so the file contains a zero byte.
    WriteFile(Path("photos/1.jpg"), QByteArray("\xFF\xD8\xFF\xE0 jpeg", 10));
    WriteFile(Path("photos/raw/2.nef"), QByteArray(300000, '\x5A'));
    QDir().mkpath(Path("photos/old"));
    Add(Path("a/x.txt"), EntryKind::File);
    Add(Path("b/y.doc"), EntryKind::File);
    Add(Path("photos"), EntryKind::Folder);
  }

  // The source folders a and b do not appear, because a layout entry goes to the top of the
  // archive under its own name. Folders are represented by a marker text, which makes the empty
  // one comparable too.
  std::map<QString, QByteArray> ExpectedExampleTree() const {
    return {{"x.txt", "x text\n"},      {"y.doc", QByteArray(70000, 'y')},
            {"photos", "<folder>"},     {"photos/1.jpg", QByteArray("\xFF\xD8\xFF\xE0 jpeg", 10)},
            {"photos/raw", "<folder>"}, {"photos/raw/2.nef", QByteArray(300000, '\x5A')},
            {"photos/old", "<folder>"}};
  }

  // The input holds plain pointers into the fixture. The manifest and the cancel callback are left
  // at their defaults for the tests that need them to set.
  SecurePackageInput Input(const QString& level = QString()) {
    SecurePackageInput input;
    input.window = &window_;
    input.layout = &layout_;
    input.passwordCode = kCode;
    input.levelText = level;
    input.openFile = &OpenWithFileSource;
    return input;
  }

  // Runs the package steps on a fresh libisofs image for a blank medium and writes the image.
  HRESULT BuildImage(const SecurePackageInput& input, const QString& imagePath) {
    std::unique_ptr<IFileSystemImage> image = CreateIsoFileSystemImage();
    StubRecorder recorder;
    // These are EXPECT checks because an ASSERT needs a function that returns void.
    EXPECT_EQ(image->ChooseImageDefaults(&recorder), S_OK);
    std::shared_ptr<IFsiDirectory> root;
    EXPECT_EQ(image->GetRoot(&root), S_OK);
    const HRESULT hr = AddSecurePackageToImage(root.get(), input);
    // A failure of the package is handed back before the image is produced, so no image file is
    // written in that case.
    if (Failed(hr)) return hr;
    std::shared_ptr<IImageResult> result;
    EXPECT_EQ(image->CreateResultImage(&result), S_OK);
    std::shared_ptr<IImageStream> stream;
    EXPECT_EQ(result->GetImageStream(&stream), S_OK);
    EXPECT_TRUE(WriteStream(*stream, imagePath));
    return hr;
  }

  // Every file below the application folder and the temporary folder that holds the password,
  // or its code, as text.
  QStringList FilesHoldingSecrets() const {
    QStringList found;
    // The password is searched in both UTF-8 and the in-memory UTF-16 form, where its 10
    // characters take 20 bytes, and the code as decimal digits. A binary copy of the code would
    // not be found.
    const QByteArray needles[] = {
        kPassword.toUtf8(),
        QByteArray(reinterpret_cast<const char*>(kPassword.utf16()), kPassword.size() * 2),
        kArchivePassword.toUtf8()};
    // The walk starts at the temporary directory, so it also covers images and extracted files a
    // test has written, besides the application folder. A file is listed once per needle it
    // contains.
    for (const auto& [relative, content] : ReadTree(temp_.path())) {
      for (const QByteArray& needle : needles) {
        if (content.contains(needle)) found << relative;
      }
    }
    return found;
  }

  QTemporaryDir temp_;
  QString app_;
  DiscLayout layout_;
  RecordingWindow window_;
};

TEST_F(SecurePackageTest, ExampleLayoutBurnsExactlyThePackage) {
  MakeExampleLayout();
  const QString image = Path("disc.iso");
  ASSERT_EQ(BuildImage(Input(), image), S_OK);
  EXPECT_TRUE(window_.messages.empty()) << window_.messages.front();

  EXPECT_EQ(FindPaths(image),
            (QStringList{"/", "/File.dat", "/ZelUnZip.exe", "/autorun.inf", "/default.ico"}));
  // Bit 0 of the ISO 9660 file flags marks a hidden entry. The flag is kept in each directory
  // tree, so the upper-case ISO 9660 name and the lower-case Joliet name are looked up separately.
  EXPECT_EQ(IsoFlags(image, "AUTORUN.INF;1", false), "01");
  EXPECT_EQ(IsoFlags(image, "autorun.inf;1", true), "01");
  for (const QByteArray& name :
       {QByteArray("ZELUNZIP.EXE;1"), QByteArray("DEFAULT.ICO;1"), QByteArray("FILE.DAT;1")}) {
    EXPECT_EQ(IsoFlags(image, name, false), "00") << name.toStdString();
  }

  // The disc's files are the installation data and the archive, byte for byte.
  const QString disc = Path("disc");
  ASSERT_EQ(RunTool("7z", {"x", "-y", "-o" + disc, image}).exitCode, 0);
  EXPECT_EQ(ReadFile(disc + "/ZelUnZip.exe"), ReadFile(BurnData("ZelUnZip.exe")));
  EXPECT_EQ(ReadFile(disc + "/default.ico"), ReadFile(BurnData("default/default.ico")));
  EXPECT_EQ(ReadFile(disc + "/autorun.inf"), ReadFile(BurnData("default/autorun.inf")));
  EXPECT_EQ(ReadFile(disc + "/File.dat"), ReadFile(Archive()));

  // The archive: the layout's top level side by side, opened with the code's decimal text.
  const QString archive = disc + "/File.dat";
  // Seven entries are the two files, the photos folder and the four things below it. The first
  // three follow the order of the layout; the order inside photos is not fixed, so the rest is
  // compared as a set.
  const std::vector<QByteArray> names = ZipNames(archive);
  ASSERT_EQ(names.size(), 7u);
  EXPECT_EQ(names[0], "x.txt");
  EXPECT_EQ(names[1], "y.doc");
  EXPECT_EQ(names[2], "photos/");
  EXPECT_EQ(std::set<QByteArray>(names.begin() + 3, names.end()),
            (std::set<QByteArray>{"photos/1.jpg", "photos/raw/", "photos/raw/2.nef", "photos/old/"}));
  const auto rawAt = std::find(names.begin(), names.end(), "photos/raw/");
  EXPECT_EQ(*(rawAt + 1), "photos/raw/2.nef");  // a subfolder's content follows it at once

  // Three independent readers extract the archive into separate folders, so an encryption or
  // header detail that just one of them tolerates does not go unnoticed.
  ASSERT_EQ(ZipRead({"extract", archive, kArchivePassword, Path("by-zipfile")}).exitCode, 0);
  EXPECT_EQ(ReadTree(Path("by-zipfile")), ExpectedExampleTree());
  const ToolRun sevenZip = RunTool("7z", {"x", "-y", "-p" + kArchivePassword, "-o" + Path("by-7z"), archive});
  ASSERT_EQ(sevenZip.exitCode, 0) << sevenZip.out.toStdString();
  EXPECT_EQ(ReadTree(Path("by-7z")), ExpectedExampleTree());
  const ToolRun unzip = RunTool("unzip", {"-q", "-P", kArchivePassword, archive, "-d", Path("by-unzip")});
  ASSERT_EQ(unzip.exitCode, 0) << unzip.err.toStdString();
  EXPECT_EQ(ReadTree(Path("by-unzip")), ExpectedExampleTree());
  // The password is the right number plus one. Without this check an archive that was not
  // encrypted at all could pass the extractions above.
  EXPECT_NE(RunTool("7z", {"t", "-p867122599", archive}).exitCode, 0);

  // The cache folder stays while the archive is in it; the password is nowhere on disk.
  EXPECT_TRUE(QFile::exists(Archive()));
  EXPECT_EQ(FilesHoldingSecrets(), QStringList());
}

// Each file of the disc carries its source's modification time in every tree: the installation
// data its installed copy's, the archive the time it was written.
TEST_F(SecurePackageTest, DiscFilesCarryTheirSourcesTimesInEveryTree) {
  struct Item {
    QString name;
    QString source;
    const char* modified;  // UTC
  };
  const Item installed[] = {{"ZelUnZip.exe", BurnData("ZelUnZip.exe"), "2020-06-07 08:09:10"},
                            {"default.ico", BurnData("default/default.ico"), "2019-01-02 03:04:05"},
                            {"autorun.inf", BurnData("default/autorun.inf"), "2018-02-03 04:05:06"}};
  std::map<QString, QDateTime> expected;
  for (const Item& item : installed) {
    QDateTime when = QDateTime::fromString(QString::fromLatin1(item.modified), "yyyy-MM-dd HH:mm:ss");
    // The parsed text is taken as local time at first. setTimeZone keeps the clock reading and
    // declares it to be UTC, whereas a conversion would shift it by the machine's offset.
    when.setTimeZone(QTimeZone::utc());
    // The two slots are access and modification time. They are set before the image is built,
    // because the package reads the times from the sources then.
    const struct timespec times[2] = {{when.toSecsSinceEpoch(), 0}, {when.toSecsSinceEpoch(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(item.source).constData(), times, 0), 0);
    expected[item.name] = when;
  }
  MakeExampleLayout();
  const QString image = Path("disc.iso");
  ASSERT_EQ(BuildImage(Input(), image), S_OK);
  // The archive's time is known after the build and no earlier; its copy in the cache is still
  // there to be asked.
  struct stat archive;
  ASSERT_EQ(::stat(QFile::encodeName(Archive()).constData(), &archive), 0);
  expected["File.dat"] = QDateTime::fromSecsSinceEpoch(archive.st_mtime, QTimeZone::utc());

  using namespace discreaders;
  const auto sevenZip = SevenZipTimes(image);
  const auto rockRidge = XorrisoTimes(image, Tree::RockRidge, Path("rr"));
  const auto joliet = XorrisoTimes(image, Tree::Joliet, Path("joliet"));
  const auto iso9660 = XorrisoTimes(image, Tree::Iso9660, Path("iso9660"));
  const auto isoinfo = IsoinfoDays(image, false);
  const auto isoinfoJoliet = IsoinfoDays(image, true);
  // A name absent from a listing becomes the text "missing", so the comparison fails with a
  // readable value.
  const auto read = [](const std::map<QString, QString>& times, const QString& key) {
    const auto it = times.find(key);
    return it == times.end() ? QStringLiteral("missing") : it->second;
  };
  for (const auto& [name, when] : expected) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_EQ(read(sevenZip, name), TimeText(when));
    EXPECT_EQ(read(rockRidge, name), TimeText(when));
    EXPECT_EQ(read(joliet, name), TimeText(when));
    // The plain ISO 9660 tree stores upper-case names. The isoinfo listings below are keyed by
    // full path with the ";1" version suffix and are compared by day alone.
    EXPECT_EQ(read(iso9660, name.toUpper()), TimeText(when));
    EXPECT_EQ(read(isoinfo, "/" + name.toUpper() + ";1"), DayText(when));
    EXPECT_EQ(read(isoinfoJoliet, "/" + name + ";1"), DayText(when));
  }
  // No entry beyond the four expected files may have turned up in the listing.
  EXPECT_EQ(sevenZip.size(), expected.size());
}

TEST_F(SecurePackageTest, LevelChoosesIconAndAutorun) {
  WriteFile(Path("a/x.txt"), "x");
  Add(Path("a/x.txt"), EntryKind::File);
  // The level has to match exactly: a trailing space or an unknown word falls back to the default
  // icon and autorun file rather than failing.
  const struct {
    QString level;
    QString folder;
  } cases[] = {{"", "default"},
               {QStringLiteral("非密"), "feimi"},
               {QStringLiteral("秘密"), "mimi"},
               {QStringLiteral("机密"), "jimi"},
               {QStringLiteral("绝密"), "juemi"},
               {QStringLiteral("机密 "), "default"},
               {"Secret", "default"}};
  for (const auto& c : cases) {
    // Three rows share the folder "default", so they write the same image name and extract over
    // the same files. The cached archive is likewise replaced on every round.
    const QString image = Path("level-" + c.folder + ".iso");
    ASSERT_EQ(BuildImage(Input(c.level), image), S_OK) << c.level.toStdString();
    EXPECT_EQ(FindPaths(image),
              (QStringList{"/", "/File.dat", "/ZelUnZip.exe", "/autorun.inf", "/" + c.folder + ".ico"}))
        << c.level.toStdString();
    const QString out = Path("level-" + c.folder);
    ASSERT_EQ(RunTool("7z", {"x", "-y", "-o" + out, image}).exitCode, 0);
    EXPECT_EQ(ReadFile(out + "/" + c.folder + ".ico"),
              ReadFile(BurnData(c.folder + "/" + c.folder + ".ico")));
    EXPECT_EQ(ReadFile(out + "/autorun.inf"), ReadFile(BurnData(c.folder + "/autorun.inf")));
    EXPECT_EQ(IsoFlags(image, "autorun.inf;1", true), "01");
  }
  EXPECT_TRUE(window_.messages.empty());
}

TEST_F(SecurePackageTest, PackageFilesForEachLevel) {
  // The paths are composed as text, so this folder need not exist. The last row shows that the
  // first character of a level is not enough to select it.
  const QByteArray app = "/opt/host";
  const struct {
    QString level;
    const char* folder;
  } cases[] = {{QStringLiteral("非密"), "feimi"},
               {QStringLiteral("绝密"), "juemi"},
               {QStringLiteral("机密"), "jimi"},
               {QStringLiteral("秘密"), "mimi"},
               {"", "default"},
               {QStringLiteral("秘"), "default"}};
  for (const auto& c : cases) {
    const PackageFiles files = PackageFilesForLevel(c.level, app);
    const QByteArray folder = c.folder;
    EXPECT_EQ(files.unpackTool, "/opt/host/Data/Burn/ZelUnZip.exe");
    EXPECT_EQ(files.icon, "/opt/host/Data/Burn/" + folder + "/" + folder + ".ico");
    EXPECT_EQ(files.iconName, QString::fromLatin1(folder + ".ico"));
    EXPECT_EQ(files.autorun, "/opt/host/Data/Burn/" + folder + "/autorun.inf");
  }
}

TEST_F(SecurePackageTest, FilesAreAddedInOrderAndAutorunHidden) {
  ScriptedRoot root;
  ASSERT_EQ(AddSecurePackageToImage(&root, Input(QStringLiteral("机密"))), S_OK);
  // The item has to be added before it can be fetched and hidden. The archive comes last, after
  // the files that make it usable on the disc.
  EXPECT_EQ(root.calls, (QStringList{"add ZelUnZip.exe", "add jimi.ico", "add autorun.inf", "get autorun.inf",
                                     "hidden autorun.inf 1", "add File.dat"}));
  EXPECT_EQ(root.sizes["ZelUnZip.exe"], QFileInfo(BurnData("ZelUnZip.exe")).size());
  EXPECT_EQ(root.sizes["File.dat"], QFileInfo(Archive()).size());
}

// A package file that cannot be opened stops the build before anything is packed: a disc whose
// autorun starts a tool that is not there is no package.
TEST_F(SecurePackageTest, PackageFileThatCannotBeOpenedStopsTheBuild) {
  for (const char* file : {"ZelUnZip.exe", "jimi/jimi.ico", "jimi/autorun.inf"}) {
    SCOPED_TRACE(file);
    const QString path = BurnData(QString::fromLatin1(file));
    // One file at a time is moved away and put back at the end of the round, so each round misses
    // just the file it names.
    ASSERT_TRUE(QFile::rename(path, path + ".saved"));
    window_.messages.clear();
    ScriptedRoot root;
    EXPECT_EQ(AddSecurePackageToImage(&root, Input(QStringLiteral("机密"))), kPackageFileNotOpened);
    // This holds even when autorun.inf, the last of the three to be added, is the missing one. The
    // package therefore has to open all three before it adds the first.
    EXPECT_TRUE(root.calls.isEmpty()) << root.calls.join(", ").toStdString();
    EXPECT_EQ(window_.messages, (std::vector<Message>{Finished(
                                    kPackageFileNotOpened, QStringLiteral("添加文件失败(%1)!").arg(path))}));
    EXPECT_FALSE(QFileInfo::exists(Archive()));
    ASSERT_TRUE(QFile::rename(path + ".saved", path));
  }
}

// The first addition that fails stops the build; the tool's name taken means the disc holds a
// package already.
TEST_F(SecurePackageTest, FailedAdditionStopsTheBuild) {
  // Each row fails with the same code, so the differing messages come from which file was refused,
  // not from the error.
  const HRESULT kExists = IMAPI_E_ITEM_EXISTS;
  const struct {
    const char* failing;
    QStringList calls;
    QString text;
  } cases[] = {
      {"ZelUnZip.exe", {"add ZelUnZip.exe", "get ZelUnZip.exe"}, QStringLiteral("光盘上已有安全刻录包，不能再次追加安全刻录")},
      {"autorun.inf",
       {"add ZelUnZip.exe", "add default.ico", "add autorun.inf"},
       QStringLiteral("添加文件失败(%1)!").arg(BurnData("default/autorun.inf"))},
      {"File.dat",
       {"add ZelUnZip.exe", "add default.ico", "add autorun.inf", "get autorun.inf", "hidden autorun.inf 1",
        "add File.dat"},
       QStringLiteral("添加文件失败(%1)!").arg(Archive())},
  };
  // When the tool is refused, the package looks it up on the root, finds it and reports an
  // existing package; for the other names it reports the path and makes no lookup. In the File.dat
  // row the archive was already complete, and it still has to be gone afterwards.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    window_.messages.clear();
    ScriptedRoot root;
    root.failAdd[QString::fromLatin1(c.failing)] = kExists;
    EXPECT_EQ(AddSecurePackageToImage(&root, Input()), kExists);
    EXPECT_EQ(root.calls, c.calls);
    EXPECT_EQ(window_.messages, (std::vector<Message>{Finished(kExists, c.text)}));
    EXPECT_FALSE(QFileInfo::exists(Archive()));
  }
}

TEST_F(SecurePackageTest, CancelDuringTheSecondOfThreeEntries) {
  WriteFile(Path("one.txt"), "first");
  WriteFile(Path("two/a.txt"), "in the second");
  WriteFile(Path("two/deep/b.txt"), "deeper in the second");
  WriteFile(Path("three.txt"), "third");
  Add(Path("one.txt"), EntryKind::File);
  Add(Path("two"), EntryKind::Folder);
  Add(Path("three.txt"), EntryKind::File);
  int checks = 0;
  SecurePackageInput input = Input();
  // Answers yes on the second question alone, so a package that overlooked that answer would go on
  // asking and raise the count checked below.
  input.cancelRequested = [&checks] { return ++checks == 2; };  // asked while the second was packed
  ScriptedRoot root;
  EXPECT_EQ(AddSecurePackageToImage(&root, input), IMAPI_E_FSI_INTERNAL_ERROR);
  EXPECT_EQ(checks, 2);
  // The window is told S_OK with the text for a user's cancel, while the caller gets an error code
  // that stops the image build.
  EXPECT_EQ(window_.messages, (std::vector<Message>{Finished(S_OK, QStringLiteral("用户退出!"))}));
  EXPECT_TRUE(root.calls.isEmpty()) << root.calls.join(", ").toStdString();
  // A package that is not burned is removed at once, and the emptied cache folder with it.
  EXPECT_FALSE(QFileInfo::exists(Archive()));
  EXPECT_FALSE(QFileInfo::exists(Cache()));
}

// The manifest holds every layout file as it went into the archive, under its name there, in walk
// order; a file that vanished after it was added is recorded as left out with the reason, and the
// package is built without it; a name longer than 259 bytes goes in like any other.
TEST_F(SecurePackageTest, ManifestRecordsWhatWentIntoTheArchive) {
  // The file name has 234 bytes and the folder with its slash 40, which makes a stored name of 274
  // bytes, over the 259 mentioned above, while the file name alone still fits a usual 255-byte
  // limit.
  const QByteArray longName = QByteArray(230, 'n') + ".txt";
  WriteFile(Path("one.txt"), "first");
  WriteFile(Path("gone.txt"), "removed before the burn");
  WriteFile(Path("folder_with_a_long_name_for_the_archive/") + QString::fromLatin1(longName), "long");
  WriteFile(Path("folder_with_a_long_name_for_the_archive/short.txt"), "short");
  Add(Path("one.txt"), EntryKind::File);
  Add(Path("gone.txt"), EntryKind::File);
  Add(Path("folder_with_a_long_name_for_the_archive"), EntryKind::Folder);
  // The file has to exist while it is added to the layout and be gone before the package is built.
  ASSERT_TRUE(QFile::remove(Path("gone.txt")));

  BurnManifest manifest;
  SecurePackageInput input = Input();
  input.manifest = &manifest;
  ASSERT_EQ(BuildImage(input, Path("disc.iso")), S_OK);

  std::map<QByteArray, const ManifestFile*> byName;
  for (const ManifestFile& file : manifest.Files()) byName[file.NameOnDisc()] = &file;
  const QByteArray folder = "folder_with_a_long_name_for_the_archive/";
  // Four records stand for the four files, including the vanished one. The folder has no record of
  // its own, although it does have an entry in the archive.
  ASSERT_EQ(byName.size(), 4u);
  ASSERT_EQ(manifest.MissingCount(), 1u);
  EXPECT_EQ(manifest.Files()[0].NameOnDisc(), "one.txt");
  EXPECT_EQ(manifest.Files()[1].NameOnDisc(), "gone.txt");
  EXPECT_TRUE(byName["one.txt"]->written);
  EXPECT_EQ(byName["one.txt"]->size, 5u);
  EXPECT_EQ(byName["one.txt"]->SourcePath(), QFile::encodeName(Path("one.txt")));
  EXPECT_FALSE(byName["gone.txt"]->written);
  // Only the start is compared, since the reason may go on with further detail after the message.
  EXPECT_TRUE(
      byName["gone.txt"]->Reason().startsWith(QStringLiteral("添加文件失败(%1)!").arg(Path("gone.txt"))))
      << byName["gone.txt"]->Reason().toStdString();
  ASSERT_TRUE(byName.count(folder + longName));
  EXPECT_TRUE(byName[folder + longName]->written);
  EXPECT_EQ(byName[folder + longName]->size, 4u);
  EXPECT_TRUE(byName[folder + "short.txt"]->written);

  // The archive also has four entries, but not the same four: the folder is in, gone.txt is out.
  const std::vector<QByteArray> names = ZipNames(Archive());
  EXPECT_EQ(std::set<QByteArray>(names.begin(), names.end()),
            (std::set<QByteArray>{"one.txt", folder, folder + "short.txt", folder + longName}));
}

TEST_F(SecurePackageTest, ArchiveThatCannotBeCreatedStopsTheBuild) {
  WriteFile(Path("a/x.txt"), "x");
  Add(Path("a/x.txt"), EntryKind::File);
  // A regular file with the cache folder's name keeps the folder from being created, and this
  // works for root too, where permissions would not stop the write.
  WriteFile(Cache(), "a file where the cache folder belongs");
  ScriptedRoot root;
  EXPECT_EQ(AddSecurePackageToImage(&root, Input()), kPackageArchiveNotCreated);
  EXPECT_TRUE(root.calls.isEmpty());
  EXPECT_EQ(window_.messages,
            (std::vector<Message>{
                Finished(kPackageArchiveNotCreated, QStringLiteral("添加文件失败(%1)!").arg(Archive()))}));
  // The cleanup must not delete something that is not the package's own folder.
  EXPECT_EQ(ReadFile(Cache()), "a file where the cache folder belongs");
}

TEST_F(SecurePackageTest, LeftoverArchiveIsReplacedNotWrittenThrough) {
  WriteFile(Path("a/x.txt"), "new content");
  Add(Path("a/x.txt"), EntryKind::File);
  // A read-only leftover, and one that is a link to a file elsewhere.
  WriteFile(Archive(), "left by an earlier burn");
  QFile::setPermissions(Archive(), QFileDevice::ReadOwner);
  ScriptedRoot root;
  ASSERT_EQ(AddSecurePackageToImage(&root, Input()), S_OK);
  EXPECT_EQ(ZipNames(Archive()), std::vector<QByteArray>{"x.txt"});

  WriteFile(Path("elsewhere.txt"), "must stay");
  QFile::remove(Archive());
  // Opening the archive path for writing would follow this link and overwrite elsewhere.txt. The
  // old name has to be removed first, so that a regular file takes its place.
  ASSERT_TRUE(QFile::link(Path("elsewhere.txt"), Archive()));
  ScriptedRoot again;
  ASSERT_EQ(AddSecurePackageToImage(&again, Input()), S_OK);
  EXPECT_FALSE(QFileInfo(Archive()).isSymLink());
  EXPECT_EQ(ZipNames(Archive()), std::vector<QByteArray>{"x.txt"});
  EXPECT_EQ(ReadFile(Path("elsewhere.txt")), "must stay");
  EXPECT_TRUE(window_.messages.empty());
}

TEST_F(SecurePackageTest, EmptyLayoutStillBurnsTheFourFiles) {
  const QString image = Path("empty.iso");
  ASSERT_EQ(BuildImage(Input(), image), S_OK);
  EXPECT_EQ(FindPaths(image),
            (QStringList{"/", "/File.dat", "/ZelUnZip.exe", "/autorun.inf", "/default.ico"}));
  EXPECT_EQ(ZipNames(Archive()), std::vector<QByteArray>{});
  // An archive without entries still has to be a well-formed zip, which 7z confirms by listing it
  // without an error.
  const ToolRun listing = RunTool("7z", {"l", Archive()});
  EXPECT_EQ(listing.exitCode, 0) << listing.out.toStdString();
}

// The last step of every path tries to remove the cache folder, which only goes once it is empty.
// Here an ordinary user cannot write the archive into a cache folder that root created, but may
// remove the empty folder from the shared "Data" folder.
TEST_F(SecurePackageTest, EmptyCacheFolderIsRemovedOnTheWayOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create the cache folder as another user";
  ASSERT_TRUE(QDir().mkpath(Cache()));
  // A temporary directory is private to its creator, so the folders on the way down are opened for
  // reading and passing through, or the child could not reach the installation data.
  QFile::setPermissions(app_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                  QFileDevice::ReadOther | QFileDevice::ExeOther);
  QFile::setPermissions(temp_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther);
  // Removing a folder needs write permission on its parent, so Data alone is writable for others.
  // The cache folder itself is not, which makes creating the archive fail.
  QFile::setPermissions(app_ + "/Data", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther);
  QFile::setPermissions(Cache(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                     QFileDevice::ReadOther | QFileDevice::ExeOther);
  // Giving up root cannot be undone within a process, so the child does it and reports through its
  // exit code.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because the right to change it is lost with the user id. Exit
    // code 2 tells a failed switch apart from 1, a wrong outcome.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    ScriptedRoot root;
    const HRESULT hr = AddSecurePackageToImage(&root, Input());
    // Leaving with _exit skips the destructors, so the child does not delete the temporary
    // directory the parent still uses.
    _exit(hr == kPackageArchiveNotCreated && root.calls.isEmpty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(QFileInfo::exists(Cache()));
}

// Folders: depth first, hidden and empty folders and hidden files included, links as the walk
// follows them, loops left out.
TEST_F(SecurePackageTest, FolderContentAsTheWalkFindsIt) {
  WriteFile(Path("tree/.hidden"), "dot file");
  WriteFile(Path("tree/.cfg/inner"), "in a hidden folder");
  QDir().mkpath(Path("tree/empty"));
  WriteFile(Path("tree/ro/file"), "in a read-only folder");
  WriteFile(Path("target.txt"), "through a link");
  ASSERT_TRUE(QFile::link(Path("target.txt"), Path("tree/link.txt")));
  // The link leads back to the tree that contains it, and following it would not end. No entry for
  // it appears in the expected names.
  ASSERT_TRUE(QFile::link(Path("tree"), Path("tree/ro/loop")));
  WriteFile(Path("tree/中文名.txt"), "chinese name");
  // Done after the file and the link inside are in place, since nothing can be created there
  // afterwards by an ordinary user.
  QFile::setPermissions(Path("tree/ro"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  Add(Path("tree"), EntryKind::Folder);
  ScriptedRoot root;
  ASSERT_EQ(AddSecurePackageToImage(&root, Input()), S_OK);
  // Deleting the files inside needs write permission on the folder, so it is given back before the
  // temporary directory is cleaned up.
  QFile::setPermissions(Path("tree/ro"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const std::vector<QByteArray> names = ZipNames(Archive());
  EXPECT_EQ(std::set<QByteArray>(names.begin(), names.end()),
            (std::set<QByteArray>{"tree/", "tree/.hidden", "tree/.cfg/", "tree/.cfg/inner", "tree/empty/",
                                  "tree/ro/", "tree/ro/file", "tree/link.txt",
                                  QStringLiteral("tree/中文名.txt").toUtf8()}));
  EXPECT_EQ(names.front(), "tree/");
  ASSERT_EQ(ZipRead({"extract", Archive(), kArchivePassword, Path("out")}).exitCode, 0);
  // The archive holds the content of the link's target, not the link.
  EXPECT_EQ(ReadFile(Path("out/tree/link.txt")), "through a link");
  EXPECT_TRUE(window_.messages.empty()) << window_.messages.front();
}

// File names are packed as the archive's reversible text: a "\\" is U+F05C, never a separator, a
// byte that is not UTF-8 is U+F000 + byte, and a name that already holds such a character has its
// bytes escaped too, so no two files share a name; the Linux tool gives back the same bytes.
TEST_F(SecurePackageTest, NamesKeepTheirBytes) {
  // A byte 0xFF becomes U+F0FF, that is 0xF000 plus 0xFF. The name that already contains U+F05C
  // has the UTF-8 bytes EF 81 9C, and each is escaped by itself, so it cannot collide with a real
  // backslash.
  const struct {
    QByteArray native;
    QString stored;
  } cases[] = {
      {"a\xFF.txt", QStringLiteral("a\uF0FF.txt")},
      {"a\xFE.txt", QStringLiteral("a\uF0FE.txt")},
      {"..\\..\\evil.txt", QStringLiteral("..\uF05C..\uF05Cevil.txt")},
      {"back\\slash", QStringLiteral("back\uF05Cslash")},
      {"\xEF\x81\x9C.txt", QStringLiteral("\uF0EF\uF081\uF09C.txt")},  // U+F05C itself
      {"caf\xC3\xA9 \xE4\xB8\xAD.txt", QStringLiteral("café 中.txt")},
  };
  const QByteArray folder = QFile::encodeName(Path("bytes"));
  ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
  for (const auto& c : cases) {
    const QByteArray path = folder + "/" + c.native;
    // The file is created through the C library with raw bytes, because a path passed through
    // QString may not keep bytes that are not UTF-8.
    FILE* file = std::fopen(path.constData(), "wb");
    ASSERT_NE(file, nullptr) << c.native.toHex().constData();
    // Each file contains its own name, so after unpacking the content tells which file arrived
    // under which name.
    std::fputs(c.native.constData(), file);
    std::fclose(file);
  }
  ASSERT_EQ(layout_.AddEntry(kRootNodeKey, LayoutEntry::FromNative(folder, EntryKind::Folder)),
            AddOutcome::Added);
  ScriptedRoot root;
  ASSERT_EQ(AddSecurePackageToImage(&root, Input()), S_OK);
  EXPECT_TRUE(window_.messages.empty()) << window_.messages.front();
  const std::vector<QByteArray> names = ZipNames(Archive());
  for (const auto& c : cases)
    EXPECT_EQ(std::count(names.begin(), names.end(), "bytes/" + c.stored.toUtf8()), 1)
        << c.stored.toStdString();

  const QByteArray out = QFile::encodeName(Path("out"));
  // The unpacking tool gets the typed password on standard input, not the decimal code, so this
  // also covers its own derivation of the code.
  const ToolRun run = RunTool(UnpackTool(), {Archive(), Path("out")}, kPassword.toUtf8() + "\n");
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  for (const auto& c : cases) {
    const QByteArray path = out + "/bytes/" + c.native;
    char buffer[64] = {};
    FILE* file = std::fopen(path.constData(), "rb");
    ASSERT_NE(file, nullptr) << c.native.toHex().constData();
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    // Finding the file by its raw name shows that the name came back, and the content shows that
    // it is the right file.
    EXPECT_EQ(QByteArray(buffer, qsizetype(n)), c.native);
    ::unlink(path.constData());
    ::unlink((folder + "/" + c.native).constData());
  }
}

// A layout entry that has gone since it was added is reported, the rest is packed.
TEST_F(SecurePackageTest, EntriesThatCannotBePackedAreReported) {
  WriteFile(Path("a/gone.txt"), "soon gone");
  WriteFile(Path("a/kept.txt"), "kept");
  WriteFile(Path("dir/x"), "x");
  Add(Path("a/gone.txt"), EntryKind::File);
  Add(Path("dir"), EntryKind::Folder);
  Add(Path("a/kept.txt"), EntryKind::File);
  ASSERT_TRUE(QFile::remove(Path("a/gone.txt")));
  ASSERT_TRUE(QDir(Path("dir")).removeRecursively());
  ScriptedRoot root;
  ASSERT_EQ(AddSecurePackageToImage(&root, Input()), S_OK);
  // The vanished file is left out, but the vanished folder still has an empty entry. Both are
  // reported in layout order, and the package as a whole succeeds.
  EXPECT_EQ(ZipNames(Archive()), (std::vector<QByteArray>{"dir/", "kept.txt"}));
  EXPECT_EQ(window_.messages,
            (std::vector<Message>{
                Finished(kPackageFileNotOpened, QStringLiteral("添加文件失败(%1)!").arg(Path("a/gone.txt"))),
                Finished(kPackageFileNotOpened, QStringLiteral("添加文件失败(%1)!").arg(Path("dir")))}));
}

// The local disk filling up while the archive is written: the build stops with a message instead
// of burning an unusable archive. The disk is "full" through the file-size limit of a child.
TEST_F(SecurePackageTest, ArchiveWriteFailureStopsTheBuild) {
  QByteArray noise(4 << 20, Qt::Uninitialized);
  // A fixed seed gives the same bytes on every run. The top byte of each value is taken, because
  // the low bits of such a generator repeat after short periods and would compress.
  std::uint32_t x = 12345;
  for (char& c : noise) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  // Written before the fork, while the file size limit is not yet in force; the 4 MiB would exceed
  // it.
  WriteFile(Path("big/noise.bin"), noise);
  Add(Path("big"), EntryKind::Folder);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Passing the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error instead, much like a full disk.
    signal(SIGXFSZ, SIG_IGN);
    // 256 KiB is a sixteenth of the 4 MiB of noise, which hardly compresses, so the archive runs
    // into the limit well before its end.
    const rlimit limit{256 * 1024, 256 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    ScriptedRoot root;
    const HRESULT hr = AddSecurePackageToImage(&root, Input());
    // The messages are compared in the child, since what it records stays in its own copy of the
    // window.
    const bool reported = window_.messages ==
                          std::vector<Message>{Finished(kPackageArchiveWriteFailed,
                                                        QStringLiteral("添加文件失败(%1)!").arg(Archive()))};
    _exit(hr == kPackageArchiveWriteFailed && reported && root.calls.isEmpty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

// The staged installation data: real icons (16 and 32 pixels, a disc in the level's colour, the
// centre clear) and autorun files that start the unpacking tool with the level's icon.
TEST(InstallationData, IconsAndAutorunFiles) {
  const QString burn = StageDir() + "/Data/Burn";
  EXPECT_TRUE(QFileInfo(burn + "/ZelUnZip.exe").isExecutable());
  // Collects one colour per level from the 32-pixel pictures; a set drops equal ones, so its final
  // size shows whether two levels look alike.
  std::set<QRgb> faces;
  for (const char* folder : {"default", "feimi", "mimi", "jimi", "juemi"}) {
    const QString name = QString::fromLatin1(folder);
    // The file has to match byte for byte, CRLF line ends included; for "jimi" the icon line reads
    // icon=jimi.ico.
    EXPECT_EQ(ReadFile(burn + "/" + name + "/autorun.inf"),
              "[autorun]\r\nopen=ZelUnZip.exe\r\nicon=" + name.toLatin1() + ".ico\r\n");
    QImageReader reader(burn + "/" + name + "/" + name + ".ico");
    EXPECT_EQ(reader.format(), "ico") << folder;
    EXPECT_EQ(reader.imageCount(), 2) << folder;
    std::set<int> sizes;
    for (int i = 0; i < reader.imageCount(); ++i) {
      // One ico file holds several pictures, and the reader has to be moved to each before reading
      // it.
      ASSERT_TRUE(reader.jumpToImage(i));
      const QImage image = reader.read();
      ASSERT_FALSE(image.isNull()) << folder << " " << i;
      sizes.insert(image.width());
      EXPECT_EQ(image.width(), image.height());
      const int half = image.width() / 2;
      // The transparent centre is checked at 32 pixels and not for the 16-pixel picture.
      if (image.width() == 32) {
        EXPECT_EQ(qAlpha(image.pixel(half, half)), 0) << "the centre hole of " << folder;
      }
      EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "the corner of " << folder;
      // This point lies halfway across and a quarter of the way down, between the rim and the
      // hole: 16, 8 in the large picture and 8, 4 in the small one.
      EXPECT_EQ(qAlpha(image.pixel(half, image.height() / 4)), 255) << "the face of " << folder;
      if (image.width() == 32) faces.insert(image.pixel(16, 8));
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 32})) << folder;
  }
  EXPECT_EQ(faces.size(), 5u);  // every level looks different
}

}  // namespace
