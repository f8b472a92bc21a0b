// Continuing the sessions of an appendable medium: a test medium file that keeps sessions as a
// disc does (the first at sector 0, the next at the end rounded up, the image header at sector 0
// after each), read back by xorriso, isoinfo and 7z; and what the recipients read of the first
// session (a plain disc) and of the next: each item's time and Windows' names in every tree.

#include "ImageTestSupport.h"
#include "common/DiscReaders.h"

#include "burn/FileSource.h"
#include "core/RunLog.h"
#include "platform/iso/IsoFileSystemImage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <libisofs/libisofs.h>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <set>

using namespace zel;


using namespace imagetest;
using namespace discreaders;

// Must stay in the global namespace, where QString lives: GoogleTest finds PrintTo by
// argument-dependent lookup, which would not see it inside the unnamed namespace below.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// Parses the digits as local time, then relabels them as UTC. setTimeZone keeps the date and time
// fields and changes the instant, so "2021-03-04 05:06:07" means 05:06:07 UTC whatever zone the
// test runs in.
QDateTime Utc(const char* text) {
  QDateTime when = QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  when.setTimeZone(QTimeZone::utc());
  return when;
}

// Sets access and modification time alike, in whole seconds. A failed ASSERT here leaves only this
// helper; the calling test goes on.
void SetModified(const QString& path, const QDateTime& when) {
  const struct timespec times[2] = {{when.toSecsSinceEpoch(), 0}, {when.toSecsSinceEpoch(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

// The process's time zone while it lives; libisofs records local times with their offset.
class ZoneScope {
 public:
  // The tzset call makes the C library take up the new TZ at once, since localtime_r need not look
  // at the variable again by itself. TZ belongs to the whole process, so scopes must not overlap
  // on different threads.
  explicit ZoneScope(const char* zone) {
    // Copied into a string before setenv runs, because the pointer from getenv may no longer be
    // valid once the variable is changed.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Puts the earlier zone back and calls tzset again, so later tests do not convert times with
  // this one's zone.
  ~ZoneScope() {
    if (old_.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", old_.c_str(), 1);
    }
    ::tzset();
  }

 private:
  // Stays empty when TZ was not set at the start; the destructor then removes the variable instead
  // of setting it.
  std::string old_;
};

// Fixture that burns session after session to one medium file. A test takes an image from
// ImageForMedium, adds items, passes it to Burn, and repeats; each new image is built from what
// the medium holds at that moment, so it has to be requested after the previous Burn. The reading
// tools then open the file at medium_->Path().
class MultisessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    runlog_testing::SetEchoToStdout(false);
    runlog_testing::SetExecutablePath(QFile::encodeName(dir_.filePath("app/host")).toStdString());
    medium_ = std::make_unique<FileMedium>(dir_.filePath("medium.iso"), 100000);
  }

  // A fresh image for the medium: defaults when blank, else continuing its last session.
  std::unique_ptr<IFileSystemImage> ImageForMedium(HRESULT* importResult = nullptr,
                                                   std::int32_t* imported = nullptr) {
    // With importResult null the import has to succeed. With it set, the caller judges the result,
    // and the image comes back even after a failed import. On a blank medium nothing is imported
    // and neither out parameter is written, so callers initialise them.
    auto image = CreateIsoFileSystemImage();
    if (medium_->Blank()) {
      StubRecorder recorder;
      image->ChooseImageDefaults(&recorder);
    } else {
      // Has to come before ImportFileSystem, which without the interfaces ends in
      // IMAPI_E_NO_COMPATIBLE_MULTISESSION_TYPE, as ImportThatCannotReadTheMediumFails checks.
      EXPECT_EQ(image->PutMultisessionInterfaces(medium_->Info()), S_OK);
      std::int32_t fileSystems = 0;
      const HRESULT hr = image->ImportFileSystem(&fileSystems);
      if (importResult != nullptr) *importResult = hr;
      if (imported != nullptr) *imported = fileSystems;
      if (importResult == nullptr) {
        EXPECT_EQ(hr, S_OK);
      }
    }
    // Set last and for both branches: the limit is the space left after the earlier sessions, not
    // the capacity of the medium. CreateResultImage refuses an image that exceeds it.
    image->PutFreeMediaBlocks(medium_->FreeSectors());
    return image;
  }

  // Uses EXPECT because ASSERT needs a function returning void. After a failure the returned
  // pointer may be null.
  static std::shared_ptr<IFsiDirectory> RootOf(IFileSystemImage& image) {
    std::shared_ptr<IFsiDirectory> root;
    EXPECT_EQ(image.GetRoot(&root), S_OK);
    return root;
  }

  void AddText(IFileSystemImage& image, const QString& name, const QByteArray& text) {
    ASSERT_EQ(RootOf(image)->AddFile(name, std::make_shared<MemoryStream>(text)), S_OK);
  }

  // Lays out the image, takes its stream and writes that as the medium's next session. Like the
  // other void helpers, it stops at its first failed ASSERT without ending the test.
  void Burn(IFileSystemImage& image) {
    std::shared_ptr<IImageResult> result;
    ASSERT_EQ(image.CreateResultImage(&result), S_OK);
    std::shared_ptr<IImageStream> stream;
    ASSERT_EQ(result->GetImageStream(&stream), S_OK);
    ASSERT_TRUE(medium_->WriteSession(*stream));
  }

  // Opens a file on disk as the source of an item, so that the item can carry the file's
  // modification time, which text added through AddText has no file to supply. The shared pointer
  // keeps the stream alive after the local FileSource is gone.
  std::shared_ptr<IByteStream> SourceOf(const QString& path) {
    FileSource source;
    QString error;
    EXPECT_TRUE(source.Open(QFile::encodeName(path), &error)) << path.toStdString();
    return source.Stream();
  }

  // Copies one path out of the image with osirrox, the xorriso mode that may write to disk, and
  // returns its bytes. The counter gives each call a new target, so no earlier extraction can be
  // mistaken for this one.
  QByteArray Extract(const QString& path) {
    const QString out = dir_.filePath("extract" + QString::number(++extracts_));
    EXPECT_EQ(RunTool("osirrox", {"-indev", medium_->Path(), "-extract", path, out}).exitCode, 0);
    return ReadFile(out);
  }

  // Declared before medium_ and therefore destroyed after it: the folder outlives the medium whose
  // file lies in it.
  QTemporaryDir dir_;
  // A pointer so that a test can replace the medium of SetUp with a smaller one.
  std::unique_ptr<FileMedium> medium_;
  int extracts_ = 0;
};

TEST_F(MultisessionTest, EarlierSessionsStayVisibleBesideTheNewFiles) {
  auto first = ImageForMedium();
  WriteFile(dir_.filePath("src/pics/1.jpg"), QByteArray(50000, '1'));
  // With true the folder itself goes into the root, giving /pics/1.jpg; with false, as in later
  // tests, only its contents would.
  ASSERT_EQ(RootOf(*first)->AddTree(dir_.filePath("src/pics"), true), S_OK);
  AddText(*first, "a.txt", "first session");
  Burn(*first);

  std::int32_t imported = 0;
  HRESULT hr = S_OK;
  auto second = ImageForMedium(&hr, &imported);
  ASSERT_EQ(hr, S_OK);
  // Both trees must be found in the first session, and below both must be selected for the next
  // one without being asked for. If Joliet were dropped here, its readers would lose the long
  // names after an append.
  EXPECT_EQ(imported, kFsIso9660 | kFsJoliet);
  std::int32_t fileSystems = 0;
  ASSERT_EQ(second->GetFileSystemsToCreate(&fileSystems), S_OK);
  EXPECT_EQ(fileSystems, kFsIso9660 | kFsJoliet);
  ASSERT_EQ(second->PutVolumeName("Second"), S_OK);
  AddText(*second, "b.txt", "second session");
  Burn(*second);

  // Continues a session that was itself a continuation, so the files of the first must survive two
  // imports.
  auto third = ImageForMedium();
  AddText(*third, "c.txt", "third session");
  Burn(*third);

  const QStringList expected{"/", "/a.txt", "/b.txt", "/c.txt", "/pics", "/pics/1.jpg"};
  EXPECT_EQ(FindPaths(medium_->Path()), expected);
  // With Rock Ridge ignored the same lower-case names must appear, which the Joliet tree supplies.
  EXPECT_EQ(FindPaths(medium_->Path(), "norock"), expected);
  // Reads contents as well as names: an imported item whose data address was wrong would still be
  // listed correctly.
  EXPECT_EQ(Extract("/a.txt"), "first session");
  EXPECT_EQ(Extract("/b.txt"), "second session");
  EXPECT_EQ(Extract("/pics/1.jpg"), QByteArray(50000, '1'));
  const QByteArray sevenZip = RunTool("7z", {"l", medium_->Path()}).out;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "1.jpg"}) EXPECT_TRUE(sevenZip.contains(name)) << name;
  const QByteArray listing = RunTool("isoinfo", {"-l", "-J", "-i", medium_->Path()}).out;
  EXPECT_TRUE(listing.contains("a.txt;1") && listing.contains("c.txt;1")) << listing.toStdString();
}

TEST_F(MultisessionTest, NameOfAnEarlierFileIsTaken) {
  auto first = ImageForMedium();
  AddText(*first, "a.txt", "old");
  Burn(*first);
  auto second = ImageForMedium();
  // The imported file occupies its name just as a newly added one would. The add is refused with
  // libisofs's own code, cast to HRESULT, and does not replace the old file.
  EXPECT_EQ(RootOf(*second)->AddFile("a.txt", std::make_shared<MemoryStream>("new")),
            HRESULT(ISO_NODE_NAME_NOT_UNIQUE));
}

TEST_F(MultisessionTest, HiddenMarkOfAnEarlierSessionStays) {
  auto first = ImageForMedium();
  AddText(*first, "autorun.inf", "[autorun]\r\n");
  std::shared_ptr<IFsiItem> item;
  ASSERT_EQ(RootOf(*first)->GetItem("autorun.inf", &item), S_OK);
  // Marks the item before the burn; the second session never touches it, so the mark can only come
  // from the import.
  item->PutIsHidden(true);
  Burn(*first);
  auto second = ImageForMedium();
  // Gives the second session an item without the mark, to show below that the flag is not simply
  // set on everything.
  AddText(*second, "later.txt", "later");
  Burn(*second);
  const QByteArray primary = RunTool("isoinfo", {"-l", "-i", medium_->Path()}).out;
  const QByteArray joliet = RunTool("isoinfo", {"-l", "-J", "-i", medium_->Path()}).out;
  // isoinfo -l prints the flag byte of the directory record in hexadecimal before the name; bit 0
  // is the hidden flag of ISO 9660. So " 01]" is a hidden file and " 00]" an ordinary one.
  EXPECT_TRUE(primary.contains(" 01]  AUTORUN.INF;1")) << primary.toStdString();
  EXPECT_TRUE(primary.contains(" 00]  LATER.TXT;1")) << primary.toStdString();
  EXPECT_TRUE(joliet.contains(" 01]  autorun.inf;1")) << joliet.toStdString();
}

TEST_F(MultisessionTest, ImportThatCannotReadTheMediumFails) {
  auto first = ImageForMedium();
  AddText(*first, "a.txt", "data");
  Burn(*first);

  struct Case {
    const char* name;
    // Run inside the loop below, while the variables it captures by reference still exist.
    std::function<void()> spoil;
    HRESULT expected;  // S_OK: any failure
  };
  // Kept so that each case starts from a readable medium again.
  const QByteArray good = ReadFile(medium_->Path());
  // The first case wants the reader's error passed on unchanged. The second overwrites the medium
  // with the same number of bytes, so the reads succeed but no volume descriptor is found.
  const Case cases[] = {
      {"reads fail", [&] { medium_->FailReads(E_IMAPI_RECORDER_MEDIA_INCOMPATIBLE); },
       E_IMAPI_RECORDER_MEDIA_INCOMPATIBLE},
      {"no file system", [&] { WriteFile(medium_->Path(), QByteArray(good.size(), 'x')); }, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    HRESULT hr = S_OK;
    // Passing &hr also keeps ImageForMedium from reporting the expected failure as its own.
    ImageForMedium(&hr);
    if (c.expected == S_OK) {
      EXPECT_TRUE(Failed(hr));
    } else {
      EXPECT_EQ(hr, c.expected);
    }
    // Undoes both kinds of damage whichever case ran; otherwise failing reads would hide the
    // result of the next case.
    medium_->FailReads(S_OK);
    WriteFile(medium_->Path(), good);
  }
  // A new image that was given no multisession interfaces has nothing to import from.
  auto image = CreateIsoFileSystemImage();
  std::int32_t imported = 0;
  EXPECT_EQ(image->ImportFileSystem(&imported), IMAPI_E_NO_COMPATIBLE_MULTISESSION_TYPE);
}

TEST_F(MultisessionTest, SessionLargerThanTheSpaceLeftIsRefusedAndTheMediumKept) {
  // 400 sectors of 2048 bytes. The 600 sectors of big.bin below exceed even the empty medium, so
  // the refusal does not depend on how much the first session takes up.
  medium_ = std::make_unique<FileMedium>(dir_.filePath("small.iso"), 400);
  auto first = ImageForMedium();
  AddText(*first, "a.txt", "data");
  Burn(*first);
  const QByteArray before = ReadFile(medium_->Path());

  auto second = ImageForMedium();
  AddText(*second, "big.bin", QByteArray(600 * 2048, 'b'));
  std::shared_ptr<IImageResult> result;
  // AddText has already accepted the file; the limit takes effect only when the image is laid out.
  // No result may be handed out, so there is nothing that could be written.
  EXPECT_EQ(second->CreateResultImage(&result), IMAPI_E_IMAGE_TOO_BIG);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(ReadFile(medium_->Path()), before);
  EXPECT_EQ(FindPaths(medium_->Path()), (QStringList{"/", "/a.txt"}));
}

// What a reader gave for `key`, or "missing".
QString Read(const std::map<QString, QString>& read, const QString& key) {
  const auto it = read.find(key);
  return it == read.end() ? QStringLiteral("missing") : it->second;
}

// Every tree records each item's modification time, burned in a zone east of UTC (where the
// product's users are) and read in UTC; an append keeps the times of the earlier session's items.
TEST_F(MultisessionTest, EveryTreeRecordsTheItemsTimesAndAnAppendKeepsThem) {
  struct Item {
    const char* path;    // in the image
    const char* source;  // below the test folder
    bool folder;
    const char* modified;  // UTC
    int session;
  };
  // Every time lies before 16:00 UTC, so the date is the same eight hours further east: 13:14:15
  // becomes 21:14:15 on the same day. A later time would move to the next day in the burning zone
  // and could upset the isoinfo comparison, which knows only days.
  const Item items[] = {
      {"old.txt", "tree/old.txt", false, "2021-03-04 05:06:07", 1},
      {"docs/inner.doc", "tree/docs/inner.doc", false, "2019-05-06 07:08:09", 1},
      {"docs", "tree/docs", true, "2020-01-02 03:04:05", 1},        // after its file, which changed it
      {"alone.bin", "alone.bin", false, "2018-07-08 09:10:11", 1},  // added on its own
      {"later.txt", "later.txt", false, "2022-11-12 13:14:15", 2},
  };
  // Writes all files before any time is set. Creating docs/inner.doc also creates and changes
  // docs, so setting times in the same loop could let a later write overwrite a folder's time.
  for (const Item& item : items) {
    if (!item.folder) WriteFile(dir_.filePath(item.source), item.path);
  }
  for (const Item& item : items) SetModified(dir_.filePath(item.source), Utc(item.modified));

  // Lives outside the lambda so that the scratch names go on counting: the first check uses read1
  // to read3, the second read4 to read6.
  int reads = 0;
  const auto expectTimes = [&](int sessions) {
    SCOPED_TRACE(sessions);
    const QString image = medium_->Path();
    const auto scratch = [&] { return dir_.filePath(QStringLiteral("read%1").arg(++reads)); };
    const auto sevenZip = SevenZipTimes(image);
    const auto rockRidge = XorrisoTimes(image, Tree::RockRidge, scratch());
    const auto joliet = XorrisoTimes(image, Tree::Joliet, scratch());
    const auto iso9660 = XorrisoTimes(image, Tree::Iso9660, scratch());
    const auto isoinfo = IsoinfoDays(image, false);
    const auto isoinfoJoliet = IsoinfoDays(image, true);
    std::size_t count = 0;
    for (const Item& item : items) {
      // The first check covers the items of session 1, the second those of both, so the old items
      // are compared again after the append.
      if (item.session > sessions) continue;
      ++count;
      const QString path = QString::fromLatin1(item.path);
      const QString version = item.folder ? QString() : QStringLiteral(";1");
      const QDateTime when = Utc(item.modified);
      EXPECT_EQ(Read(sevenZip, path), TimeText(when)) << "7z " << item.path;
      EXPECT_EQ(Read(rockRidge, path), TimeText(when)) << "xorriso Rock Ridge " << item.path;
      EXPECT_EQ(Read(joliet, path), TimeText(when)) << "xorriso Joliet " << item.path;
      // The plain ISO 9660 tree holds upper-case names: docs/inner.doc is looked up as
      // DOCS/INNER.DOC.
      EXPECT_EQ(Read(iso9660, path.toUpper()), TimeText(when)) << "xorriso ISO 9660 " << item.path;
      // isoinfo's keys start with a slash and files end in a version, as in /DOCS/INNER.DOC;1,
      // while folders have none.
      EXPECT_EQ(Read(isoinfo, "/" + path.toUpper() + version), DayText(when)) << "isoinfo " << item.path;
      EXPECT_EQ(Read(isoinfoJoliet, "/" + path + version), DayText(when)) << "isoinfo -J " << item.path;
    }
    // Catches items 7z lists beyond the expected ones, which the lookups above would miss.
    EXPECT_EQ(sevenZip.size(), count);
  };

  {
    // In POSIX notation the sign is reversed: CST-8 is eight hours ahead of UTC, so 05:06:07 UTC
    // is 13:06:07 there. The block ends before expectTimes, so the reading is not done in this
    // zone.
    ZoneScope zone("CST-8");
    auto first = ImageForMedium();
    ASSERT_EQ(RootOf(*first)->AddTree(dir_.filePath("tree"), false), S_OK);
    ASSERT_EQ(RootOf(*first)->AddFile("alone.bin", SourceOf(dir_.filePath("alone.bin"))), S_OK);
    Burn(*first);
  }
  expectTimes(1);
  {
    ZoneScope zone("CST-8");
    auto second = ImageForMedium();
    ASSERT_EQ(RootOf(*second)->AddFile("later.txt", SourceOf(dir_.filePath("later.txt"))), S_OK);
    Burn(*second);
  }
  expectTimes(2);
}

// The Joliet tree, the one Windows reads, holds names Windows can create and no two names of a
// folder equal ignoring case; Rock Ridge keeps every name as it is. An append keeps the names the
// earlier session gave and tells the new ones apart from them.
TEST_F(MultisessionTest, JolietNamesAreOnesWindowsCanCreateAndRockRidgeKeepsEveryName) {
  // 108 characters each, differing only in the part that is cut: 100 L and ".dat" make 104. The
  // second name then needs " (2)", so its stem shrinks to 96 and 96 + 4 + 4 is 104 again.
  const QString longName = QString(100, QChar('L')) + "1234.dat";  // both cut to the same 104
  const QString longOther = QString(100, QChar('L')) + "1235.dat";
  struct Case {
    QString source;  // in Rock Ridge
    QString joliet;
    bool folder;
    int session;
  };
  // Forbidden characters become "_", as does a final dot or space. A device name is judged by the
  // part before the first dot, hence Lpt1_.tar.gz. A name that is taken, ignoring case, gets a
  // number before its extension; a_b.txt needs no change and keeps its name, so a:b.txt is the one
  // numbered. In session 2 Readme.TXT finds README.txt and readme (2).txt and becomes Readme
  // (3).TXT.
  const Case cases[] = {
      {"a<b>c.txt", "a_b_c.txt", false, 1},
      {"say \"hi\".txt", "say _hi_.txt", false, 1},
      {"pipe|d.txt", "pipe_d.txt", false, 1},
      {"what?.txt", "what_.txt", false, 1},
      {"star*.txt", "star_.txt", false, 1},
      {"back\\slash.txt", "back_slash.txt", false, 1},
      {"at 10:30.txt", "at 10_30.txt", false, 1},
      {"semi;colon.txt", "semi_colon.txt", false, 1},
      {"tab\tand\x01.txt", "tab_and_.txt", false, 1},
      {"ends with dot.", "ends with dot_", false, 1},
      {"ends with space ", "ends with space_", false, 1},
      {"CON.txt", "CON_.txt", false, 1},
      {"aux", "aux_", false, 1},
      {"nul.c", "nul_.c", false, 1},
      {"Lpt1.tar.gz", "Lpt1_.tar.gz", false, 1},
      {"com9", "com9_", true, 1},
      {"com9/prn", "com9_/prn_", false, 1},
      {"README.txt", "README.txt", false, 1},
      {"readme.txt", "readme (2).txt", false, 1},
      {"a_b.txt", "a_b.txt", false, 1},
      {"a:b.txt", "a_b (2).txt", false, 1},
      {"Docs", "Docs", true, 1},
      {"Docs/x.txt", "Docs/x.txt", false, 1},
      {"docs", "docs (2)", true, 1},
      {"docs/X.TXT", "docs (2)/X.TXT", false, 1},
      {"docs/x.txt", "docs (2)/x (2).txt", false, 1},
      {"dir:x", "dir_x", true, 1},
      {"dir:x/sub", "dir_x/sub", true, 1},
      {"dir:x/sub/what?.txt", "dir_x/sub/what_.txt", false, 1},
      {"dir:x/plain.txt", "dir_x/plain.txt", false, 1},
      {"说明 文档.txt", "说明 文档.txt", false, 1},
      {"big?.bin", "big_.bin", false, 1},
      {longName, QString(100, QChar('L')) + ".dat", false, 1},
      {longOther, QString(96, QChar('L')) + " (2).dat", false, 1},
      {"CON.TXT", "CON_ (2).TXT", false, 2},
      {"Readme.TXT", "Readme (3).TXT", false, 2},
  };
  constexpr qsizetype kBig = 1 << 20;
  // Each file holds its own source name, so data exchanged between two similar names shows up.
  // Only big?.bin is large, for the size check further down.
  const auto content = [&](const Case& c) {
    return c.source == "big?.bin" ? QByteArray(kBig, 'b') : c.source.toUtf8();
  };
  for (const Case& c : cases) {
    if (c.session != 1) continue;
    if (c.folder) {
      ASSERT_TRUE(QDir().mkpath(dir_.filePath("src/" + c.source)));
    } else {
      WriteFile(dir_.filePath("src/" + c.source), content(c));
    }
  }

  // Compares the names from four readers with the table, then the data. The readers write paths
  // differently: Rock Ridge lists the root too, 7z has neither leading slash nor version, and the
  // Joliet and isoinfo paths have both.
  const auto expectNames = [&](int sessions) {
    SCOPED_TRACE(sessions);
    const QString image = medium_->Path();
    QStringList joliet;
    QStringList rockRidge{"/"};
    std::set<QString> sevenZip;
    std::set<QString> isoinfo;
    for (const Case& c : cases) {
      if (c.session > sessions) continue;
      const QString version = c.folder ? QString() : QStringLiteral(";1");
      joliet << "/" + c.joliet + version;
      rockRidge << "/" + c.source;
      sevenZip.insert(c.joliet);
      // isoinfo shows a character beyond its Latin-1 as "_".
      QString shown = c.joliet;
      // 说明 文档.txt is thus expected as "__ __.txt".
      for (QChar& ch : shown) {
        if (ch.unicode() > 0x7f) ch = QChar('_');
      }
      isoinfo.insert("/" + shown + version);
    }
    joliet.sort();
    rockRidge.sort();
    const QStringList read = JolietPaths(image);
    EXPECT_EQ(read, joliet);
    // Checks the rules on the names actually read, independently of the table, so a mistaken
    // expectation there cannot slip through.
    std::map<QString, std::set<QString>> folders;  // folder → its names, case-folded
    for (const QString& path : read) {
      QString name = path.section('/', -1);
      if (name.endsWith(";1")) name.chop(2);
      EXPECT_TRUE(WindowsCanCreate(name)) << path.toStdString();
      // For /docs (2)/x (2).txt;1 the folder is "/docs (2)" and the name "x (2).txt". The insert
      // reports false when the folder already has that name in another case.
      EXPECT_TRUE(folders[path.section('/', 0, -2)].insert(name.toCaseFolded()).second) << path.toStdString();
    }
    EXPECT_EQ(FindPaths(image), rockRidge);
    std::set<QString> listed;
    for (const auto& [path, time] : SevenZipTimes(image)) listed.insert(path);
    EXPECT_EQ(listed, sevenZip);
    listed.clear();
    for (const auto& [path, day] : IsoinfoDays(image, true)) listed.insert(path);
    EXPECT_EQ(listed, isoinfo);
    // Under its Joliet name each file has its own data.
    const QString out = dir_.filePath(QStringLiteral("7z-%1").arg(sessions));
    ASSERT_EQ(RunTool("7z", {"x", "-y", "-o" + out, image}).exitCode, 0);
    for (const Case& c : cases) {
      if (c.session <= sessions && !c.folder) {
        EXPECT_EQ(ReadFile(out + "/" + c.joliet), content(c)) << c.joliet.toStdString();
      }
    }
  };

  auto first = ImageForMedium();
  ASSERT_EQ(RootOf(*first)->AddTree(dir_.filePath("src"), false), S_OK);
  Burn(*first);
  expectNames(1);
  // The twin of a renamed file shares the file's one copy of its data.
  EXPECT_LT(QFileInfo(medium_->Path()).size(), kBig * 3 / 2);

  auto second = ImageForMedium();
  for (const Case& c : cases) {
    // Added straight to the root from memory; these names never exist in the source folder.
    if (c.session == 2) AddText(*second, c.source, content(c));
  }
  Burn(*second);
  expectNames(2);
}

}  // namespace
