// The libisofs file-system image, checked by independent readers (xorriso/osirrox, 7z, isoinfo,
// blkid) on real images written to files.

#include "ImageTestSupport.h"
#include "common/DiscReaders.h"

#include "burn/FileSource.h"
#include "core/RunLog.h"
#include "platform/iso/IsoFileSystemImage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libisofs/libisofs.h>

using namespace zel;


using namespace imagetest;

namespace {

// Each test starts with its own temporary folder, an empty image and that image's root. Items go
// in through root_, and Finish() then makes the result and writes it to a file for the external
// readers. Tests that need several images create their own and use the fixture just for paths and
// Result().
class IsoImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    runlog_testing::SetEchoToStdout(false);
    // The path names an executable inside the temporary folder. Its folder is made on the next
    // line, but the file host itself is not created here.
    runlog_testing::SetExecutablePath(QFile::encodeName(dir_.filePath("app/host")).toStdString());
    QDir().mkpath(dir_.filePath("app"));
    image_ = CreateIsoFileSystemImage();
    ASSERT_NE(image_, nullptr);
    ASSERT_EQ(image_->GetRoot(&root_), S_OK);
  }

  QString Path(const QString& relative) const { return dir_.filePath(relative); }

  // The FileSource is a local and is gone on return, so the stream handed out has to work without
  // it. A failed open is recorded with EXPECT, since gtest's ASSERT macros cannot be used in a
  // function that returns a value, and the code then goes on to Stream().
  std::shared_ptr<IByteStream> SourceOf(const QString& path) {
    FileSource source;
    QString error;
    EXPECT_TRUE(source.Open(QFile::encodeName(path), &error)) << path.toStdString();
    return source.Stream();
  }

  // Returns null when no result was made, whether or not that failure was expected, so callers
  // must be sure of success or check before they dereference. The IImageResult is released on
  // return; the stream has to stay usable without it.
  std::shared_ptr<IImageStream> Result(IFileSystemImage& image, HRESULT expected = S_OK) {
    std::shared_ptr<IImageResult> result;
    EXPECT_EQ(image.CreateResultImage(&result), expected);
    if (result == nullptr) return nullptr;
    std::shared_ptr<IImageStream> stream;
    EXPECT_EQ(result->GetImageStream(&stream), S_OK);
    return stream;
  }

  // Writes the image into a file and returns its path.
  QString Finish(const QString& name = QStringLiteral("image.iso")) {
    auto stream = Result(*image_);
    if (stream == nullptr) return {};
    // The fixture's image was never given an earlier session, so it has to start at sector 0 and
    // have no header to put back at the front of the medium.
    EXPECT_EQ(stream->StartSector(), 0);
    EXPECT_TRUE(stream->HeaderOverwrite().isEmpty());
    const QString path = Path(name);
    EXPECT_TRUE(WriteStream(*stream, path));
    return path;
  }

  // Members are destroyed in reverse order, so the root and the image let go of their source files
  // before the temporary folder is removed. Keep dir_ first.
  QTemporaryDir dir_;
  std::unique_ptr<IFileSystemImage> image_;
  std::shared_ptr<IFsiDirectory> root_;
};

// The hex digest has 64 characters, so a file's entry in a snapshot can never equal the "dir" that
// stands for a folder, and a failed comparison prints readable text.
QByteArray Hash(const QByteArray& data) {
  return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// Relative path → content hash of every file below `root` (folders map to "dir").
std::map<QString, QByteArray> Snapshot(const QString& root) {
  // The map sorts by path, so two snapshots compare equal whatever order the file system lists its
  // entries in.
  std::map<QString, QByteArray> files;
  // Hidden brings in dot files such as .hidden, which would otherwise be lost from both sides of a
  // comparison unnoticed. Folders are listed too, so an empty one that went missing also shows up
  // as a difference.
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString relative = QDir(root).relativeFilePath(path);
    files[relative] = it.fileInfo().isDir() ? QByteArray("dir") : Hash(ReadFile(path));
  }
  return files;
}

// With no extra options isoinfo lists the primary ISO 9660 names; "-J" selects the Joliet tree and
// "-R" the Rock Ridge names. The exit code is dropped, so a failed run shows up as a listing
// without the expected names.
QByteArray IsoinfoListing(const QString& image, const QStringList& extra) {
  return RunTool(QStringLiteral("isoinfo"),
                 QStringList{QStringLiteral("-l")} + extra + QStringList{QStringLiteral("-i"), image})
      .out;
}

// The bracketed "[ extent flags]" field isoinfo -l prints for the entry whose line ends with `name`.
QByteArray FlagsOf(const QByteArray& listing, const QByteArray& name) {
  for (const QByteArray& line : listing.split('\n')) {
    const QByteArray trimmed = line.trimmed();
    // The closing bracket and two spaces in front make this a match of the whole name, not of its
    // tail. A line ending in "01]  AUTORUN.INF;1" gives "01", the two characters before the
    // bracket. The first matching line wins, whatever folder it belongs to.
    if (trimmed.endsWith("]  " + name)) {
      const qsizetype close = trimmed.lastIndexOf(']');
      return trimmed.mid(close - 2, 2);
    }
  }
  // Longer than the two flag characters, so a name that is not listed fails the comparison and
  // says why.
  return "missing";
}

TEST_F(IsoImageTest, EmptyRootOnBlankMedium) {
  // Every call on this recorder returns E_NOTIMPL, so the defaults must come out as ISO 9660 plus
  // Joliet without any answer from the drive.
  StubRecorder recorder;
  ASSERT_EQ(image_->ChooseImageDefaults(&recorder), S_OK);
  std::int32_t fileSystems = 0;
  ASSERT_EQ(image_->GetFileSystemsToCreate(&fileSystems), S_OK);
  EXPECT_EQ(fileSystems, kFsIso9660 | kFsJoliet);
  const QString image = Finish();
  EXPECT_EQ(FindPaths(image), QStringList{"/"});
  EXPECT_EQ(FindPaths(image, "norock"), QStringList{"/"});
  const ToolRun listing = RunTool("7z", {"l", image});
  EXPECT_EQ(listing.exitCode, 0);
  EXPECT_TRUE(listing.out.contains("0 files")) << listing.out.toStdString();
  EXPECT_TRUE(RunTool("isoinfo", {"-d", "-i", image}).out.contains("Joliet with UCS level 3 found"));
}

TEST_F(IsoImageTest, FolderWithItsContentAndFileUnderItsName) {
  WriteFile(Path("D/pics/1.jpg"), QByteArray(70000, 'j'));
  WriteFile(Path("D/pics/raw/2.nef"), "raw data");
  WriteFile(Path("D/pics/.hidden"), "dot file");
  QDir().mkpath(Path("D/pics/old"));
  WriteFile(Path("D/docs/a.txt"), "text of a");
  // With true the folder itself goes into the image, giving /pics and its content below it; with
  // false its content would land directly in the root.
  ASSERT_EQ(root_->AddTree(Path("D/pics"), true), S_OK);
  ASSERT_EQ(root_->AddFile("a.txt", SourceOf(Path("D/docs/a.txt"))), S_OK);
  const QString image = Finish();

  const QStringList expected{"/",           "/a.txt",    "/pics",     "/pics/.hidden",
                             "/pics/1.jpg", "/pics/old", "/pics/raw", "/pics/raw/2.nef"};
  EXPECT_EQ(FindPaths(image), expected);
  EXPECT_EQ(FindPaths(image, "norock"), expected);

  const QByteArray listing = IsoinfoListing(image, {"-J", "-R"});
  for (const char* name : {"a.txt", "pics", "1.jpg", "2.nef", "old", ".hidden"}) {
    EXPECT_TRUE(listing.contains(name)) << name;
  }

  ASSERT_EQ(RunTool("osirrox", {"-indev", image, "-extract", "/", Path("out")}).exitCode, 0);
  ASSERT_EQ(RunTool("7z", {"x", "-y", "-o" + Path("out7"), image}).exitCode, 0);
  for (const QString& out : {Path("out"), Path("out7")}) {
    // Only the pics folder is compared with its source, because a.txt came from a different
    // folder. The empty folder old counts as well, since Snapshot records folders.
    EXPECT_EQ(Snapshot(out + "/pics"), Snapshot(Path("D/pics"))) << out.toStdString();
    EXPECT_EQ(ReadFile(out + "/a.txt"), "text of a");
  }
}

TEST_F(IsoImageTest, FileOverFourGibibytesKeepsEveryByte) {
  // 4 GiB + 3000 = 4294970296 bytes, more than the 32-bit length field of one ISO 9660 extent can
  // hold, so the file has to be split.
  constexpr qint64 kSize = (qint64(4) << 30) + 3000;
  const QString big = Path("src/big.bin");
  WriteFile(big, "start");
  {
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(kSize));  // sparse: only the written pieces take space
    // Seeking to 4 bytes before the 4 GiB mark puts "acro" below it and "ss" above, so a wrong
    // offset or a lost carry past 32 bits changes what is read back.
    ASSERT_TRUE(file.seek((qint64(4) << 30) - 4));
    file.write("across");
    ASSERT_TRUE(file.seek(kSize - 3));
    file.write("end");
  }
  ASSERT_EQ(root_->AddFile("big.bin", SourceOf(big)), S_OK);
  // Has to come before Finish(), because the size is checked against the free blocks when the
  // result is made.
  ASSERT_EQ(image_->PutFreeMediaBlocks(0), S_OK);  // no limit
  const QString image = Finish();

  const ToolRun ls = RunTool("xorriso", {"-indev", image, "-find", "/big.bin", "-exec", "lsdl"});
  EXPECT_TRUE(ls.out.contains(QByteArray::number(kSize))) << ls.out.toStdString();
  // Level 3 stores it in more than one extent: isoinfo lists one record per extent.
  EXPECT_GE(IsoinfoListing(image, {}).count("BIG.BIN;1"), 2);
  EXPECT_TRUE(RunTool("7z", {"l", image}).out.contains(QByteArray::number(kSize)));

  struct Piece {
    qint64 offset;
    qint64 length;
  };
  // Three cuts stand in for reading back more than 4 GiB. The second starts 5000 bytes before the
  // 4 GiB mark and ends 2000 after it, covering "across"; the last starts 1096 bytes before the
  // mark and runs to the end of the file.
  for (const Piece& piece :
       {Piece{0, 4096}, Piece{(qint64(4) << 30) - 5000, 7000}, Piece{kSize - 4096, 4096}}) {
    SCOPED_TRACE(piece.offset);
    const QString out = Path(QStringLiteral("cut_%1").arg(piece.offset));
    // xorriso refuses to copy files from the image to disk unless osirrox is switched on.
    const ToolRun cut =
        RunTool("xorriso", {"-osirrox", "on", "-indev", image, "-extract_cut", "/big.bin",
                            QString::number(piece.offset), QString::number(piece.length), out});
    ASSERT_EQ(cut.exitCode, 0) << cut.err.toStdString();
    QFile source(big);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    source.seek(piece.offset);
    EXPECT_EQ(ReadFile(out), source.read(piece.length)) << piece.offset;
  }
}

TEST_F(IsoImageTest, DeepTreeLongAndChineseNames) {
  // Twelve levels (deeper than ISO 9660's eight), names of 100 characters, and Chinese names.
  QString relative = "tree";
  // Each pass appends to relative, so every folder holds a text file and the next folder. The
  // folder names have 94 or 95 characters, which makes the deepest folder's path 1147 characters
  // long, far beyond the 255 that plain ISO 9660 allows.
  for (int level = 1; level <= 12; ++level) {
    relative += QStringLiteral("/第%1层_").arg(level) + QString(90, QChar('d'));
    WriteFile(Path("src/" + relative + "/文件.txt"), QStringLiteral("内容 %1").arg(level).toUtf8());
  }
  const QString longName = QString(100, QChar('n')) + ".txt";
  WriteFile(Path("src/tree/" + longName), "long");
  WriteFile(Path("src/tree/光盘资料_说明.doc"), "说明");
  ASSERT_EQ(root_->AddTree(Path("src/tree"), true), S_OK);
  const QString image = Finish();

  // The source folder on disk supplies the expected list. Snapshot's keys are relative to src and
  // leave out src itself, so each one gets a leading slash and the image's root is put in by hand.
  QStringList expected{"/"};
  for (const auto& [path, hash] : Snapshot(Path("src"))) expected << "/" + path;
  expected.sort();
  EXPECT_EQ(FindPaths(image), expected);            // Rock Ridge: every name in full
  EXPECT_EQ(FindPaths(image, "norock"), expected);  // Joliet: names up to 103 characters in full

  const QByteArray sevenZip = RunTool("7z", {"l", image}).out;
  EXPECT_TRUE(sevenZip.contains("光盘资料_说明.doc"));
  EXPECT_TRUE(sevenZip.contains(longName.toUtf8()));
  EXPECT_TRUE(IsoinfoListing(image, {"-R"}).contains("光盘资料_说明.doc"));

  ASSERT_EQ(RunTool("osirrox", {"-indev", image, "-extract", "/", Path("out")}).exitCode, 0);
  EXPECT_EQ(Snapshot(Path("out")), Snapshot(Path("src")));
}

TEST_F(IsoImageTest, VolumeNameFromTheTitle) {
  struct Case {
    QString title;
    QByteArray primary;  // ISO 9660 keeps d-characters, upper case, 32 at most
    QString joliet;      // Joliet keeps the title, 16 characters at most
  };
  // The Chinese title turns into one underscore per character, four in all, not one per UTF-8
  // byte, which would be twelve. The last title has 30 characters, so it fits the primary name
  // whole but is cut after 16 for Joliet.
  const Case cases[] = {
      {"Disc_2026_12_22", "DISC_2026_12_22", "Disc_2026_12_22"},
      {"", "", ""},
      {"光盘资料", "____", "光盘资料"},
      {"Backup of my photo albums 2026", "BACKUP_OF_MY_PHOTO_ALBUMS_2026", "Backup of my pho"},
  };
  // blkid reports the Joliet name, but when it is the start of the primary one it takes the
  // primary one's rest too; the Joliet descriptor's own field is read for that case.
  const auto jolietVolumeId = [](const QString& image) {
    // Volume descriptors start at sector 16, and in these images the primary one is there with the
    // Joliet one right behind it. A further descriptor between the two would make this offset
    // wrong.
    constexpr qint64 kJolietDescriptor = 17 * 2048;
    constexpr qint64 kVolumeIdentifier = 40;
    constexpr qint64 kVolumeIdentifierBytes = 32;
    QFile file(image);
    file.open(QIODevice::ReadOnly);
    file.seek(kJolietDescriptor + kVolumeIdentifier);
    const QByteArray bytes = file.read(kVolumeIdentifierBytes);
    QString id;
    // Joliet stores 16-bit characters with the high byte first: the bytes 51 49 give U+5149, the
    // first character of the Chinese title. The bound skips an odd last byte after a short read,
    // and trimming then drops the padding spaces.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
      id.append(QChar(char16_t(uchar(bytes[i]) << 8 | uchar(bytes[i + 1]))));
    return id.trimmed();
  };
  int n = 0;
  for (const Case& c : cases) {
    auto image = CreateIsoFileSystemImage();
    ASSERT_EQ(image->PutVolumeName(c.title), S_OK);
    auto stream = Result(*image);
    const QString path = Path(QStringLiteral("volume%1.iso").arg(n++));
    ASSERT_TRUE(WriteStream(*stream, path));
    const QByteArray info = RunTool("isoinfo", {"-d", "-i", path}).out;
    // The line break is part of the match, so an empty expected name matches only an empty field
    // and a longer name than expected is not accepted.
    EXPECT_TRUE(info.contains("Volume id: " + c.primary + "\n")) << info.toStdString();
    const QString label =
        QString::fromUtf8(RunTool("blkid", {"-p", "-s", "LABEL", "-o", "value", path}).out.trimmed());
    // For the title over 16 characters blkid may give a longer label, so only its start is checked
    // here; the exact Joliet name is checked on the descriptor below.
    if (c.title.size() <= 16) {
      EXPECT_EQ(label, c.joliet);
    } else {
      EXPECT_TRUE(label.startsWith(c.joliet)) << label.toStdString();
    }
    EXPECT_EQ(jolietVolumeId(path), c.joliet);
  }
}

TEST_F(IsoImageTest, HiddenItemsCarryTheExistenceFlagInBothTrees) {
  // Longer than a Joliet name; the longer one also goes on in a Rock Ridge continuation area.
  const QString longName = QString(105, QChar('h')) + ".inf";
  const QString longerName = QString(200, QChar('l')) + ".inf";
  ASSERT_EQ(
      root_->AddFile("autorun.inf", std::make_shared<MemoryStream>("[autorun]\r\nicon=default.ico\r\n")),
      S_OK);
  ASSERT_EQ(root_->AddFile("autorun.inf.txt", std::make_shared<MemoryStream>("visible")), S_OK);
  ASSERT_EQ(root_->AddFile(longName, std::make_shared<MemoryStream>("hidden too")), S_OK);
  ASSERT_EQ(root_->AddFile(longerName, std::make_shared<MemoryStream>("hidden as well")), S_OK);
  ASSERT_EQ(root_->AddFile("shown.txt", std::make_shared<MemoryStream>("shown")), S_OK);
  // Empty, so only its Joliet name, which Windows' rules changed, finds its Joliet record.
  ASSERT_EQ(root_->AddFile("CON", std::make_shared<MemoryStream>("")), S_OK);
  // autorun.inf.txt is left out on purpose: its name begins like that of a hidden file, so
  // flagging by prefix would show up as a wrong 01 on it.
  for (const QString& name : {QStringLiteral("autorun.inf"), longName, longerName, QStringLiteral("CON"),
                              QStringLiteral("shown.txt")}) {
    std::shared_ptr<IFsiItem> item;
    ASSERT_EQ(root_->GetItem(name, &item), S_OK);
    ASSERT_EQ(item->PutIsHidden(true), S_OK);
    // Hidden first and then shown again, so the 00 expected for it below proves that the flag can
    // be taken back.
    if (name == "shown.txt") {
      ASSERT_EQ(item->PutIsHidden(false), S_OK);
    }
  }
  const QString image = Finish();

  const QByteArray primary = IsoinfoListing(image, {});
  EXPECT_EQ(FlagsOf(primary, "AUTORUN.INF;1"), "01");
  EXPECT_EQ(FlagsOf(primary, "AUTORUN_INF.TXT;1"), "00");
  EXPECT_EQ(FlagsOf(primary, "SHOWN.TXT;1"), "00");
  const QByteArray joliet = IsoinfoListing(image, {"-J"});
  EXPECT_EQ(FlagsOf(joliet, "autorun.inf;1"), "01");
  EXPECT_EQ(FlagsOf(joliet, "autorun.inf.txt;1"), "00");
  EXPECT_EQ(FlagsOf(joliet, "shown.txt;1"), "00");
  EXPECT_EQ(FlagsOf(primary, "CON.;1"), "01");
  EXPECT_EQ(FlagsOf(joliet, "CON_;1"), "01");
  // The four are autorun.inf, CON and the two long names. The long ones are cut in these trees, so
  // they are counted instead of looked up by name; the count also catches a flag set on the wrong
  // record.
  EXPECT_EQ(primary.count(" 01]"), 4) << primary.toStdString();
  EXPECT_EQ(joliet.count(" 01]"), 4) << joliet.toStdString();
  // Hidden is not gone: every reader still finds the files and their data.
  EXPECT_EQ(FindPaths(image), (QStringList{"/", "/CON", "/autorun.inf", "/autorun.inf.txt", "/" + longName,
                                           "/" + longerName, "/shown.txt"}));
  ASSERT_EQ(RunTool("7z", {"x", "-y", "-o" + Path("out"), image}).exitCode, 0);
  EXPECT_EQ(ReadFile(Path("out/autorun.inf")), "[autorun]\r\nicon=default.ico\r\n");
}

TEST_F(IsoImageTest, LookupOfAMissingItem) {
  std::shared_ptr<IFsiItem> item;
  EXPECT_EQ(root_->GetItem("autorun.inf", &item), IMAPI_E_ITEM_NOT_FOUND);
  EXPECT_EQ(item, nullptr);
}

TEST_F(IsoImageTest, NamesTakenOnceOnly) {
  WriteFile(Path("a/pics/1.jpg"), "first");
  WriteFile(Path("b/pics/2.jpg"), "second");
  ASSERT_EQ(root_->AddTree(Path("a/pics"), true), S_OK);
  // The error code of libisofs comes through unchanged as the HRESULT. A second folder of the same
  // name is refused, not merged into the first.
  EXPECT_EQ(root_->AddTree(Path("b/pics"), true), HRESULT(ISO_NODE_NAME_NOT_UNIQUE));
  ASSERT_EQ(root_->AddFile("x.txt", std::make_shared<MemoryStream>("one")), S_OK);
  EXPECT_EQ(root_->AddFile("x.txt", std::make_shared<MemoryStream>("two")),
            HRESULT(ISO_NODE_NAME_NOT_UNIQUE));
  EXPECT_EQ(root_->AddFile("pics", std::make_shared<MemoryStream>("three")),
            HRESULT(ISO_NODE_NAME_NOT_UNIQUE));
  EXPECT_EQ(root_->AddFile("", std::make_shared<MemoryStream>("four")), E_INVALIDARG);
  // A path that does not exist and a file given where a folder is needed fail with different
  // codes.
  EXPECT_EQ(root_->AddTree(Path("missing"), true), HResultFrom(0x80070002u));
  EXPECT_EQ(root_->AddTree(Path("a/pics/1.jpg"), true), HResultFrom(0x8007010Bu));
  const QString image = Finish();
  // The refused calls must leave nothing behind: there is no 2.jpg from the second pics folder,
  // and x.txt still has its first content.
  EXPECT_EQ(FindPaths(image), (QStringList{"/", "/pics", "/pics/1.jpg", "/x.txt"}));
  ASSERT_EQ(RunTool("osirrox", {"-indev", image, "-extract", "/x.txt", Path("x.txt")}).exitCode, 0);
  EXPECT_EQ(ReadFile(Path("x.txt")), "one");
}

TEST_F(IsoImageTest, ImageLargerThanTheFreeBlocksIsRefused) {
  ASSERT_EQ(root_->AddFile("data.bin", std::make_shared<MemoryStream>(QByteArray(300000, 'x'))), S_OK);
  std::int64_t bytes = 0;
  ASSERT_EQ(Result(*image_)->GetSize(&bytes), S_OK);
  // Measured from a real result, so it covers the file system's own sectors besides the 147 that
  // the 300000 bytes of data take up. That gives the exact limit: an image of just this size fits,
  // and one block less is refused.
  const std::int32_t sectors = std::int32_t(bytes / kSectorSize);

  struct Case {
    std::int32_t freeBlocks;
    HRESULT expected;
  };
  for (const Case& c : {Case{sectors, S_OK}, Case{sectors - 1, IMAPI_E_IMAGE_TOO_BIG},
                        Case{1, IMAPI_E_IMAGE_TOO_BIG}, Case{0, S_OK}}) {
    ASSERT_EQ(image_->PutFreeMediaBlocks(c.freeBlocks), S_OK);
    std::shared_ptr<IImageResult> result;
    EXPECT_EQ(image_->CreateResultImage(&result), c.expected) << c.freeBlocks;
    // A result is handed out exactly when the call succeeds. The same image is asked again after
    // each refusal, so a failed attempt must not spoil the next one.
    EXPECT_EQ(result == nullptr, Failed(c.expected));
  }
  EXPECT_EQ(image_->PutFreeMediaBlocks(-1), E_INVALIDARG);
}

// A source removed or cut short after it went into the image: the image's own tree reads it by its
// path and fails; a file source keeps the file it opened, so a removed file still gives its data,
// while one cut short fails.
TEST_F(IsoImageTest, SourceGoneBeforeTheWriteFailsTheStream) {
  struct Case {
    const char* name;
    bool throughTree;
    bool remove;  // else cut short
    bool fails;
  };
  for (const Case& c :
       {Case{"tree, removed", true, true, true}, Case{"tree, shortened", true, false, true},
        Case{"file, removed", false, true, false}, Case{"file, shortened", false, false, true}}) {
    SCOPED_TRACE(c.name);
    const QString folder = Path(QString("gone/%1").arg(c.name));
    const QString file = folder + "/data.bin";
    WriteFile(file, QByteArray(100000, 'd'));
    auto image = CreateIsoFileSystemImage();
    std::shared_ptr<IFsiDirectory> root;
    ASSERT_EQ(image->GetRoot(&root), S_OK);
    if (c.throughTree) {
      ASSERT_EQ(root->AddTree(folder, true), S_OK);
    } else {
      ASSERT_EQ(root->AddFile("data.bin", SourceOf(file)), S_OK);
    }
    if (c.remove) {
      ASSERT_TRUE(QFile::remove(file));
    } else {
      ASSERT_TRUE(QFile::resize(file, 1000));
    }
    // The source changed after it was added, yet making the result is still expected to succeed.
    // The loss comes to light only when the stream reads the file's data, so callers have to check
    // the reads too.
    auto stream = Result(*image);
    ASSERT_NE(stream, nullptr);
    HRESULT hr = S_OK;
    EXPECT_EQ(WriteStream(*stream, folder + ".iso", 0, &hr), !c.fails);
    EXPECT_EQ(Failed(hr), c.fails);
  }
}

TEST_F(IsoImageTest, LinksAndSpecialFilesFollowTheWalkRules) {
  WriteFile(Path("t/real.txt"), "real");
  WriteFile(Path("t/sub/inner.txt"), "inner");
  WriteFile(Path("elsewhere/outside.txt"), "outside");
  ASSERT_EQ(::symlink("real.txt", QFile::encodeName(Path("t/linkfile")).constData()), 0);
  // The target lies outside the tree, so linkdir must appear in the image as a real folder holding
  // outside.txt.
  ASSERT_EQ(::symlink(QFile::encodeName(Path("elsewhere")).constData(),
                      QFile::encodeName(Path("t/linkdir")).constData()),
            0);
  ASSERT_EQ(::symlink("nothing", QFile::encodeName(Path("t/dangling")).constData()), 0);
  // This link leads from t/sub back to t. Following it would never end, so the walk has to leave
  // it out, as it does the dangling link and the FIFO; none of the three is in the expected list.
  ASSERT_EQ(::symlink("..", QFile::encodeName(Path("t/sub/loop")).constData()), 0);
  ASSERT_EQ(::mkfifo(QFile::encodeName(Path("t/fifo")).constData(), 0644), 0);
  ASSERT_EQ(root_->AddTree(Path("t"), true), S_OK);
  const QString image = Finish();

  EXPECT_EQ(FindPaths(image), (QStringList{"/", "/t", "/t/linkdir", "/t/linkdir/outside.txt", "/t/linkfile",
                                           "/t/real.txt", "/t/sub", "/t/sub/inner.txt"}));
  const QByteArray ls = RunTool("xorriso", {"-indev", image, "-find", "/t/linkfile", "-exec", "lsdl"}).out;
  EXPECT_TRUE(ls.startsWith("-")) << ls.toStdString();  // a regular file, not a link
  ASSERT_EQ(RunTool("osirrox", {"-indev", image, "-extract", "/t", Path("out")}).exitCode, 0);
  EXPECT_EQ(ReadFile(Path("out/linkfile")), "real");
  EXPECT_EQ(ReadFile(Path("out/linkdir/outside.txt")), "outside");
}

TEST_F(IsoImageTest, UnreadableFolderInsideFailsTheWholeTree) {
  WriteFile(Path("w/t/a.txt"), "a");
  WriteFile(Path("w/t/locked/secret.txt"), "s");
  // QTemporaryDir makes its folder accessible to the owner alone. Without this an unprivileged
  // child could not reach the tree at all, and access would be denied for the wrong reason.
  ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(Path("w/t/locked")).constData(), 0), 0);
  const QString source = Path("w/t");
  // The work may run in a child process, where gtest failures would not reach this one, so each
  // step returns its own number: an outcome of 2, for example, means that the folder t was still
  // in the image after the refusal.
  const int outcome = RunUnprivileged([&] {
    auto image = CreateIsoFileSystemImage();
    std::shared_ptr<IFsiDirectory> root;
    image->GetRoot(&root);
    if (root->AddTree(source, true) != E_ACCESSDENIED) return 1;
    std::shared_ptr<IFsiItem> item;
    if (root->GetItem("t", &item) != IMAPI_E_ITEM_NOT_FOUND) return 2;  // nothing of it stays
    if (root->AddTree(source + "/locked", false) != E_ACCESSDENIED) return 3;
    // Without its base: the files already added at the top are taken out again.
    if (root->AddTree(source, false) != E_ACCESSDENIED) return 4;
    if (root->GetItem("a.txt", &item) != IMAPI_E_ITEM_NOT_FOUND) return 5;
    return 0;
  });
  ::chmod(QFile::encodeName(Path("w/t/locked")).constData(), 0755);
  // Checked only after the folder has its rights back, so that the temporary folder can be cleaned
  // up even when the test fails.
  EXPECT_EQ(outcome, 0);
}

TEST_F(IsoImageTest, NamesThatAreNotUtf8KeepTheirBytes) {
  const QByteArray folder = QFile::encodeName(Path("n"));
  ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
  // The single byte e9 followed by a dot is not valid UTF-8. QString could not carry it through
  // unchanged, so the file is made with POSIX calls and added through the functions that take
  // bytes.
  const QByteArray odd = "caf\xe9.txt";
  const int fd = ::open((folder + "/" + odd).constData(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "latin-1", 7), 7);
  ::close(fd);
  ASSERT_EQ(root_->AddTreeNative(folder, true), S_OK);
  ASSERT_EQ(root_->AddFileNative("\xff\xfe.bin", std::make_shared<MemoryStream>("bytes")), S_OK);
  const QString image = Finish();
  ASSERT_EQ(RunTool("osirrox", {"-indev", image, "-extract", "/", Path("out")}).exitCode, 0);
  const QByteArray out = QFile::encodeName(Path("out"));
  // Reads at most 64 bytes, enough for the short contents here. A file that cannot be opened gives
  // an empty array, which then fails the comparison.
  const auto contentOf = [](const QByteArray& path) {
    char buffer[64] = {};
    const int in = ::open(path.constData(), O_RDONLY);
    const ssize_t n = in < 0 ? 0 : ::read(in, buffer, sizeof buffer);
    if (in >= 0) ::close(in);
    return QByteArray(buffer, n > 0 ? qsizetype(n) : 0);
  };
  EXPECT_EQ(contentOf(out + "/n/" + odd), "latin-1");
  EXPECT_EQ(contentOf(out + "/\xff\xfe.bin"), "bytes");
  // The temporary folder's clean-up goes by text and cannot name these.
  for (const QByteArray& path : {folder + "/" + odd, out + "/n/" + odd, out + "/\xff\xfe.bin"}) {
    ::chmod(QFile::encodeName(QFileInfo(QFile::decodeName(path)).path()).constData(), 0755);
    ::unlink(path.constData());
  }
}

// The Joliet twins of one result are taken away before the next is made.
TEST_F(IsoImageTest, ResultMadeAgainHasTheSameJolietNames) {
  WriteFile(Path("t/aux"), "a");
  WriteFile(Path("t/d:x/in?.txt"), "b");
  ASSERT_EQ(root_->AddTree(Path("t"), false), S_OK);
  // This first result is thrown away; Finish() then makes a second one from the same image. Twins
  // left over from the first would show up as extra or altered names in the Joliet list.
  ASSERT_NE(Result(*image_), nullptr);
  const QString image = Finish();
  EXPECT_EQ(discreaders::JolietPaths(image), (QStringList{"/aux_;1", "/d_x", "/d_x/in_.txt;1"}));
  // Rock Ridge keeps the names as they are on disk, while Joliet gets underscores for the colon
  // and the question mark and one appended to aux.
  EXPECT_EQ(FindPaths(image), (QStringList{"/", "/aux", "/d:x", "/d:x/in?.txt"}));
}

TEST_F(IsoImageTest, RewindGivesTheSameImageAgain) {
  WriteFile(Path("r/data.bin"), QByteArray(500000, 'r'));
  ASSERT_EQ(root_->AddTree(Path("r"), true), S_OK);
  ASSERT_EQ(root_->AddFile("autorun.inf", std::make_shared<MemoryStream>("x")), S_OK);
  std::shared_ptr<IFsiItem> item;
  ASSERT_EQ(root_->GetItem("autorun.inf", &item), S_OK);
  item->PutIsHidden(true);
  auto stream = Result(*image_);
  ASSERT_TRUE(WriteStream(*stream, Path("first.iso")));
  ASSERT_EQ(stream->Rewind(), S_OK);
  // 123456 bytes are 60 sectors and 576 bytes, so the second rewind happens in the middle of a
  // sector as well as of the image.
  std::vector<char> head(123456);
  std::int64_t got = 0;
  ASSERT_EQ(stream->Read(head.data(), std::int64_t(head.size()), &got), S_OK);
  ASSERT_EQ(stream->Rewind(), S_OK);  // in the middle of the image
  ASSERT_TRUE(WriteStream(*stream, Path("again.iso")));
  std::int64_t size = 0;
  stream->GetSize(&size);
  EXPECT_EQ(ReadFile(Path("again.iso")).size(), size);
  // The same image; only the inode numbers Rock Ridge records are counted afresh.
  EXPECT_EQ(FindPaths(Path("again.iso")), FindPaths(Path("first.iso")));
  ASSERT_EQ(RunTool("osirrox", {"-indev", Path("again.iso"), "-extract", "/", Path("out")}).exitCode, 0);
  EXPECT_EQ(ReadFile(Path("out/r/data.bin")), QByteArray(500000, 'r'));
  // The hidden flag has to be there in the image produced after rewinding too, not just in the
  // first pass.
  EXPECT_EQ(FlagsOf(IsoinfoListing(Path("again.iso"), {}), "AUTORUN.INF;1"), "01");
}

}  // namespace

// Every file keeps its permission bits in Rock Ridge, added on its own or inside a folder; data
// that has no mode of its own gets 0644.
TEST_F(IsoImageTest, FilesKeepTheirModes) {
  struct Case {
    const char* path;
    mode_t mode;
  };
  const Case cases[] = {{"alone/run.sh", 0755},
                        {"alone/private.txt", 0600},
                        {"alone/plain.txt", 0644},
                        {"tree/tool", 0750},
                        {"tree/notes.txt", 0640}};
  for (const Case& c : cases) {
    WriteFile(Path(c.path), "data");
    // Set explicitly after writing, so the process's umask has no say in the modes the test
    // expects.
    ASSERT_EQ(::chmod(QFile::encodeName(Path(c.path)).constData(), c.mode), 0);
  }
  for (const char* alone : {"run.sh", "private.txt", "plain.txt"})
    ASSERT_EQ(root_->AddFile(alone, SourceOf(Path(QStringLiteral("alone/") + alone))), S_OK);
  ASSERT_EQ(root_->AddTree(Path("tree"), true), S_OK);
  ASSERT_EQ(root_->AddFile("memory.bin", std::make_shared<MemoryStream>("m")), S_OK);
  const QString image = Finish();
  const std::pair<const char*, const char*> expected[] = {
      {"/run.sh", "-rwxr-xr-x"},    {"/private.txt", "-rw-------"},    {"/plain.txt", "-rw-r--r--"},
      {"/tree/tool", "-rwxr-x---"}, {"/tree/notes.txt", "-rw-r-----"}, {"/memory.bin", "-rw-r--r--"}};
  for (const auto& [path, mode] : expected) {
    const QByteArray ls = RunTool("xorriso", {"-indev", image, "-find", path, "-exec", "lsdl"}).out;
    // Only the start of the line is compared, as the owner, size and date that follow can differ.
    // For example, 0750 has to be listed as -rwxr-x---.
    EXPECT_TRUE(ls.startsWith(mode)) << path << ": " << ls.toStdString();
  }
}
