// The unpacking tool as a reader of the disc runs it, in both builds: the Linux zelunzip and the
// disc's ZelUnZip.exe under wine, on archives the package steps wrote, on crafted archives
// (made by Python's zipfile, zipread.py) with unsafe names, duplicates, lying sizes and a cut-off
// end, and on a terminal (a pseudo-terminal driven by Python's pty module) where the password
// must not echo.

#include "PackageTestSupport.h"
#include "common/Wine.h"

#include "layout/DiscLayout.h"
#include "secure/ArchiveWriter.h"
#include "secure/PasswordCode.h"
#include "secure/PasswordRules.h"
#include "secure/SecurePackage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <set>

using namespace zel;

using namespace packagetest;

namespace {

// Pure ASCII, so its UTF-8 bytes can serve both as the input typed to the tool and as the pattern
// searched for in its output.
const QString kPassword = QStringLiteral("Abc123!@#x");

// The archive is not locked with the typed text itself: the text is reduced to a 32-bit code, and
// that code is formatted as the archive's password. Two typed texts with the same code therefore
// open the same archive. The formatted length is passed on explicitly, so nothing here relies on a
// terminating zero in the buffer.
QByteArray ArchivePasswordOf(const QString& password) {
  std::uint32_t code = 0;
  EXPECT_TRUE(DerivePasswordCode(Utf16Units(password), &code));
  char text[kArchivePasswordBufferBytes];
  const std::size_t length = FormatArchivePassword(code, text);
  return QByteArray(text, qsizetype(length));
}

enum class Build { Linux, Windows };

// Gives the suffix of each test's name, as in Builds/UnpackToolTest.RestoresTheTree/Linux.
// GoogleTest accepts only unique names of letters, digits and underscores here.
std::string BuildName(const ::testing::TestParamInfo<Build>& info) {
  return info.param == Build::Linux ? "Linux" : "Windows";
}

QString WindowsTool() { return StageDir() + "/Data/Burn/ZelUnZip.exe"; }

class UnpackToolTest : public ::testing::TestWithParam<Build> {
 protected:
  // QCoreApplication keeps references to argc and argv for its whole life, so they are static
  // rather than locals. The instance check keeps a second application object from being made when
  // one already exists in the process.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "secure_unpack_tool";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
  }

  // A fatal failure here makes GoogleTest skip the test body, so no test runs with paths below an
  // invalid folder.
  void SetUp() override { ASSERT_TRUE(temp_.isValid()); }

  QString Path(const QString& relative) const { return temp_.path() + "/" + relative; }

  bool Windows() const { return GetParam() == Build::Windows; }

  // A path as the tool under test shows it in its messages.
  QString Shown(const QString& path) const { return Windows() ? winetest::WindowsPath(path) : path; }

  // Runs the tool under test (`tool` instead of the staged one); absolute paths among the
  // arguments become the tool's own (a Windows switch such as "/overwrite" stays).
  ToolRun Unpack(const QStringList& args, const QByteArray& input, const QString& tool = QString()) const {
    if (!Windows()) return RunTool(tool.isEmpty() ? UnpackTool() : tool, args, input);
    QStringList windowsArgs;
    for (const QString& arg : args)
      windowsArgs << (arg.startsWith('/') && arg.indexOf('/', 1) > 0 ? winetest::WindowsPath(arg) : arg);
    const winetest::WineRun run =
        winetest::RunWine(tool.isEmpty() ? WindowsTool() : tool, windowsArgs, input);
    EXPECT_TRUE(run.finishedInTime) << args.join(' ').toStdString();
    return ToolRun{run.exitCode, run.out, run.err};
  }

  // The example tree packed as the package steps pack it, with `password`'s code.
  QString PackExample(const QString& password) {
    // The two single files lie in different parents, a and b, but are added to the root of the
    // layout, so they must come out as x.txt and y.doc with no trace of src, a or b. Any change to
    // these files has to be repeated in ExampleTree().
    WriteFile(Path("src/a/x.txt"), "x text\n");
    WriteFile(Path("src/b/y.doc"), QByteArray(70000, 'y'));
    WriteFile(Path("src/photos/1.jpg"), "jpeg");
    WriteFile(Path("src/photos/raw/2.nef"), QByteArray(300000, '\x5A'));
    // An empty folder: no file path implies it, so it is restored only if the archive holds an
    // entry for the folder itself.
    QDir().mkpath(Path("src/photos/old"));
    DiscLayout layout;
    // 2^40 is far above the roughly 370,000 bytes of the example, so capacity plays no part in
    // these tests.
    layout.Ledger().SetCapacity(std::uint64_t(1) << 40);
    layout.AddEntry(kRootNodeKey,
                    LayoutEntry::FromNative(QFile::encodeName(Path("src/a/x.txt")), EntryKind::File));
    layout.AddEntry(kRootNodeKey,
                    LayoutEntry::FromNative(QFile::encodeName(Path("src/b/y.doc")), EntryKind::File));
    // Only the folder is named here. The files and subfolders that ExampleTree() expects below
    // photos have to be collected from the disk while the archive is filled.
    layout.AddEntry(kRootNodeKey,
                    LayoutEntry::FromNative(QFile::encodeName(Path("src/photos")), EntryKind::Folder));
    const QString archive = Path("disc/File.dat");
    QDir().mkpath(Path("disc"));
    auto writer = ArchiveWriter::Create(archive, ArchivePasswordOf(password));
    EXPECT_NE(writer, nullptr);
    RecordingWindow window;
    SecurePackageInput input;
    // The input holds bare pointers to the local window and layout, so both have to stay alive
    // until FillPackageArchive() returns.
    input.window = &window;
    input.layout = &layout;
    EXPECT_EQ(FillPackageArchive(std::move(writer), input), S_OK);
    // Packing the example must give the user nothing to read; a recorded message would mean that a
    // step met a problem even though the result was S_OK.
    EXPECT_TRUE(window.messages.empty());
    return archive;
  }

  // What ReadTree() must return after a complete unpacking: paths relative to the destination,
  // with "<folder>" in place of contents for a folder. It is written out by hand rather than read
  // from src, so a file lost while packing shows up as well.
  std::map<QString, QByteArray> ExampleTree() const {
    return {{"x.txt", "x text\n"},      {"y.doc", QByteArray(70000, 'y')},
            {"photos", "<folder>"},     {"photos/1.jpg", "jpeg"},
            {"photos/raw", "<folder>"}, {"photos/raw/2.nef", QByteArray(300000, '\x5A')},
            {"photos/old", "<folder>"}};
  }

  QTemporaryDir temp_;
};

TEST_P(UnpackToolTest, RestoresTheTree) {
  const QString archive = PackExample(kPassword);
  const ToolRun run = Unpack({archive, Path("out")}, kPassword.toUtf8() + "\n");
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(ReadTree(Path("out")), ExampleTree());
  EXPECT_TRUE(
      run.out.contains(QStringLiteral("已解压 4 个文件, 3 个文件夹到 %1").arg(Shown(Path("out"))).toUtf8()))
      << run.out.toStdString();
  EXPECT_FALSE(run.out.contains(kPassword.toUtf8()));
  EXPECT_FALSE(run.err.contains(kPassword.toUtf8()));
  EXPECT_FALSE(run.out.contains(ArchivePasswordOf(kPassword)));
  EXPECT_FALSE(run.err.contains(ArchivePasswordOf(kPassword)));
}

// Unpacking again into the same folder after a file there changed: the files that are there
// already are left, the changed one is kept and named (exit 5), and with the overwrite switch it
// is replaced.
TEST_P(UnpackToolTest, KeepsWhatIsThereUnlessToldToOverwrite) {
  const QString archive = PackExample(kPassword);
  ASSERT_EQ(Unpack({archive, Path("out")}, kPassword.toUtf8() + "\n").exitCode, 0);
  WriteFile(Path("out/x.txt"), "changed");
  WriteFile(Path("out/mine.txt"), "the reader's own");
  const ToolRun kept = Unpack({archive, Path("out")}, kPassword.toUtf8() + "\n");
  EXPECT_EQ(kept.exitCode, 5) << kept.err.toStdString();
  EXPECT_TRUE(kept.err.contains(
      QStringLiteral("ZelUnZip: 已保留现有文件, 未覆盖 (existing file kept, not replaced): x.txt\n")
          .toUtf8()))
      << kept.err.toStdString();
  EXPECT_FALSE(kept.err.contains("y.doc")) << kept.err.toStdString();
  EXPECT_TRUE(
      kept.out.contains(QStringLiteral("ZelUnZip: 已解压 3 个文件, 3 个文件夹到 %1; 1 个现有文件未覆盖 "
                                       "(1 existing files kept; --overwrite replaces them)\n")
                            .arg(Shown(Path("out")))
                            .toUtf8()))
      << kept.out.toStdString();
  std::map<QString, QByteArray> tree = ExampleTree();
  tree["x.txt"] = "changed";
  tree["mine.txt"] = "the reader's own";
  EXPECT_EQ(ReadTree(Path("out")), tree);

  // With the switch the file is replaced; a line ending in CR LF is one password.
  const QStringList switches =
      Windows() ? QStringList{"--overwrite", "/overwrite", "/OVERWRITE"} : QStringList{"--overwrite"};
  tree["x.txt"] = "x text\n";
  for (const QString& overwrite : switches) {
    WriteFile(Path("out/x.txt"), "changed");
    const ToolRun replaced = Unpack({overwrite, archive, Path("out")}, kPassword.toUtf8() + "\r\n");
    EXPECT_EQ(replaced.exitCode, 0) << overwrite.toStdString() << replaced.err.toStdString();
    EXPECT_EQ(ReadTree(Path("out")), tree) << overwrite.toStdString();
  }
}

// Two names that differ only in letter case: Linux keeps both names; Windows, whose file system
// takes them for one, writes the second as "README (2).txt" and says so. Every file comes out
// (exit 0), and unpacking again adds no further copy.
TEST_P(UnpackToolTest, NamesDifferingOnlyInCaseBothComeOut) {
  WriteFile(Path("src/first.txt"), "first\n");
  WriteFile(Path("src/second.txt"), "second\n");
  const QString archive = Path("File.dat");
  auto writer = ArchiveWriter::Create(archive, ArchivePasswordOf(kPassword));
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(writer->AddFolderEntry("docs").ok());
  ASSERT_TRUE(writer->AddEntryFromFile("docs/Readme.txt", Path("src/first.txt")).ok());
  ASSERT_TRUE(writer->AddEntryFromFile("docs/README.txt", Path("src/second.txt")).ok());
  ASSERT_TRUE(writer->Close().ok());
  const std::map<QString, QByteArray> tree =
      Windows() ? std::map<QString, QByteArray>{{"docs", "<folder>"},
                                                {"docs/Readme.txt", "first\n"},
                                                {"docs/README (2).txt", "second\n"}}
                : std::map<QString, QByteArray>{
                      {"docs", "<folder>"}, {"docs/Readme.txt", "first\n"}, {"docs/README.txt", "second\n"}};
  const QString renamed = QStringLiteral(
      "ZelUnZip: 与另一文件名仅大小写不同, 另存为 (differs from another name only in case, saved as) "
      "docs/README (2).txt: docs/README.txt\n");
  const QString summary =
      QStringLiteral("ZelUnZip: 已解压 2 个文件, 1 个文件夹到 %1").arg(Shown(Path("out"))) +
      (Windows()
           ? QStringLiteral(" (unpacked 2 files, 1 folders); 1 个文件另存为新名称 (1 files saved under a "
                            "distinct name)\n")
           : QStringLiteral(" (unpacked 2 files, 1 folders)\n"));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const ToolRun unpacked = Unpack({archive, Path("out")}, kPassword.toUtf8() + "\n");
    EXPECT_EQ(unpacked.exitCode, 0) << unpacked.err.toStdString();
    EXPECT_EQ(unpacked.err.contains(renamed.toUtf8()), Windows()) << unpacked.err.toStdString();
    EXPECT_TRUE(unpacked.out.contains(summary.toUtf8())) << unpacked.out.toStdString();
    EXPECT_EQ(ReadTree(Path("out")), tree);
  }
}

TEST_P(UnpackToolTest, DefaultArchiveIsTheOneBesideTheTool) {
  PackExample(kPassword);
  // The copy lies next to File.dat, and the single argument below is the destination, so the
  // archive can only be found from the tool's own location. The Linux tool is copied under the
  // .exe name too, as its name makes no difference.
  ASSERT_TRUE(QFile::copy(Windows() ? WindowsTool() : UnpackTool(), Path("disc/ZelUnZip.exe")));
  // Linux needs the owner's execute permission to start the copied tool.
  QFile::setPermissions(Path("disc/ZelUnZip.exe"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  // No line end follows the password here: the end of the input completes it too.
  const ToolRun run = Unpack({Path("restored")}, kPassword.toUtf8(), Path("disc/ZelUnZip.exe"));
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(ReadTree(Path("restored")), ExampleTree());
}

TEST_P(UnpackToolTest, PasswordsDerivedAsTheDialogDerivesThem) {
  // In the first case removing the last character still leaves the empty byte string, so the
  // shorter text opens the archive. In the second, 75 × 4 = 300 characters are compared with a
  // text that shares the first 259 and then differs; both open it, so later characters do not
  // count. In the third, the added Chinese character contributes nothing, while dropping the "#"
  // changes the code.
  const struct {
    QString password;
    QString alsoOpens;  // another text with the same narrow bytes
    bool shorterOpens;  // the password without its last character still opens the archive
  } cases[] = {
      {QStringLiteral("中文密码口令123！。"), QStringLiteral("字"), true},  // both give the empty byte string
      {QString("Aa1!").repeated(75), QString("Aa1!").repeated(75).left(259) + "tail", true},
      {QStringLiteral("pässwörd12#"), QStringLiteral("pässwörd12#中"), false},
  };
  for (const auto& c : cases) {
    // PackExample() writes to the same paths each time, so the previous case's sources and archive
    // are cleared first.
    QDir(Path("src")).removeRecursively();
    QDir(Path("disc")).removeRecursively();
    const QString archive = PackExample(c.password);
    for (const QString& typed : {c.password, c.alsoOpens}) {
      // Without this, files left by an earlier successful run could make a failed one look
      // complete.
      QDir(Path("out")).removeRecursively();
      const ToolRun run = Unpack({archive, Path("out")}, typed.toUtf8() + "\n");
      EXPECT_EQ(run.exitCode, 0) << typed.toStdString() << run.err.toStdString();
      EXPECT_EQ(ReadTree(Path("out")), ExampleTree()) << typed.toStdString();
    }
    const ToolRun shorter = Unpack({archive, Path("other")}, c.password.left(c.password.size() - 1).toUtf8());
    EXPECT_EQ(shorter.exitCode, c.shorterOpens ? 0 : 1) << c.password.toStdString();
  }
}

TEST_P(UnpackToolTest, WrongPasswordIsSaidClearlyAndWritesNothing) {
  const QString archive = PackExample(kPassword);
  // Differs from the right password in the last character only.
  const ToolRun run = Unpack({archive, Path("out")}, "Abc123!@#y\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.err.contains(
      QStringLiteral("ZelUnZip: 口令错误 (wrong password): 无法解开 %1").arg(Shown(archive)).toUtf8()))
      << run.err.toStdString();
  // The password has to be checked before the destination is created, so a typing mistake leaves
  // no empty folder behind.
  EXPECT_FALSE(QFileInfo::exists(Path("out")));

  // Empty input shares exit code 1 with a wrong password but has its own message. It is not the
  // same as a typed text whose narrow bytes are empty, which is a usable password.
  const ToolRun empty = Unpack({archive, Path("out")}, "");
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_TRUE(empty.err.contains(QStringLiteral("未输入口令 (no password given)").toUtf8()))
      << empty.err.toStdString();
}

TEST_P(UnpackToolTest, RefusesNamesThatWouldLeaveTheFolder) {
  const QString evil = Path("evil.zip");
  ASSERT_EQ(ZipRead({"evil", evil}).exitCode, 0);
  // The destination lies two levels below the temporary folder so that escapes can be seen. From
  // deep/dest, "../evil1.txt" would land in deep, which ReadTree() lists, and a step further up
  // would land in the temporary folder, whose entries are listed at the end.
  QDir().mkpath(Path("deep/dest"));
  const ToolRun run = Unpack({evil, Path("deep/dest")}, "anything\n");
  // Exit code 4 means that entries were refused while the others were still unpacked.
  EXPECT_EQ(run.exitCode, 4) << run.err.toStdString();
  // The messages must show each name exactly as the archive stores it. Backslashes and drive
  // letters are refused by the Linux build as well, although they are ordinary characters in its
  // file names.
  for (const char* name : {"../evil1.txt", "/evil2.txt", "ok/../../evil3.txt", "C:/evil4.txt",
                           "..\\evil5.txt", "good/../../evil6.txt"}) {
    EXPECT_TRUE(
        run.err.contains(QByteArray("ZelUnZip: 拒绝不安全的条目名 (unsafe name refused): ") + name + " ("))
        << name << "\n"
        << run.err.toStdString();
  }
  EXPECT_TRUE(run.err.contains(
      QStringLiteral("ZelUnZip: 拒绝不支持的条目 (not a file or folder, refused): link\n").toUtf8()))
      << run.err.toStdString();
  // Only the safe entries arrive, and nothing lands outside the destination.
  EXPECT_EQ(ReadTree(Path("deep")), (std::map<QString, QByteArray>{{"dest", "<folder>"},
                                                                   {"dest/good.txt", "kept\n"},
                                                                   {"dest/sub", "<folder>"},
                                                                   {"dest/sub/inner.txt", "inner\n"}}));
  EXPECT_EQ(QDir(temp_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            (QStringList{"deep", "evil.zip"}));
}

// Wine follows Linux links as if they were the folders themselves, so this is the Linux build's.
TEST_P(UnpackToolTest, LinksInTheDestinationAreNotFollowed) {
  if (Windows()) GTEST_SKIP() << "wine shows Linux links as plain folders";
  const QString archive = PackExample(kPassword);
  QDir().mkpath(Path("out"));
  QDir().mkpath(Path("elsewhere"));
  ASSERT_TRUE(QFile::link(Path("elsewhere"), Path("out/photos")));
  ASSERT_TRUE(QFile::link(Path("elsewhere/target"), Path("out/x.txt")));
  const ToolRun run = Unpack({archive, Path("out")}, kPassword.toUtf8());
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_TRUE(run.err.contains("(cannot create the folder) photos/: Not a directory"))
      << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("(cannot write) photos/1.jpg: Not a directory")) << run.err.toStdString();
  EXPECT_EQ(ReadTree(Path("elsewhere")), (std::map<QString, QByteArray>{}));
  // A link where a file goes is the reader's: kept and named, never written through.
  EXPECT_TRUE(run.err.contains(
      QStringLiteral("ZelUnZip: 已保留现有文件, 未覆盖 (existing file kept, not replaced): x.txt\n").toUtf8()))
      << run.err.toStdString();
  EXPECT_TRUE(QFileInfo(Path("out/x.txt")).isSymLink());
  EXPECT_FALSE(QFileInfo::exists(Path("elsewhere/target")));
  // With --overwrite the file replaces the link to it instead of writing through it.
  const ToolRun replaced = Unpack({"--overwrite", archive, Path("out")}, kPassword.toUtf8());
  EXPECT_EQ(replaced.exitCode, 3);
  EXPECT_EQ(ReadTree(Path("elsewhere")), (std::map<QString, QByteArray>{}));
  EXPECT_FALSE(QFileInfo(Path("out/x.txt")).isSymLink());
  EXPECT_EQ(ReadFile(Path("out/x.txt")), "x text\n");
}

// The exit codes these tests hold the tool to are 0 for success, 1 for a missing or wrong
// password, 2 for wrong usage, 3 for an archive that cannot be read or a destination that cannot
// be written, and 4 for refused entries.
TEST_P(UnpackToolTest, UsageAndUnreadableArchive) {
  // Without arguments the Windows build shows its window (tests/unzip_windows).
  if (!Windows()) {
    const ToolRun none = Unpack({}, "");
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_TRUE(none.err.startsWith(QStringLiteral("用法 (usage): zelunzip").toUtf8()))
        << none.err.toStdString();
  }
  // At most two arguments make sense, an archive and a destination, so a third is a usage error.
  const ToolRun three = Unpack({"a", "b", "c"}, "");
  EXPECT_EQ(three.exitCode, 2);
  EXPECT_TRUE(three.err.startsWith(
      (Windows() ? QStringLiteral("用法 (usage): ZelUnZip.exe") : QStringLiteral("用法 (usage): zelunzip"))
          .toUtf8()))
      << three.err.toStdString();
  // Help that was asked for goes to standard output with exit code 0; the same text after a
  // mistake goes to standard error with exit code 2.
  const ToolRun help = Unpack({"--help"}, "");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.startsWith(QStringLiteral("用法 (usage):").toUtf8()));

  const ToolRun missing = Unpack({Path("none.dat"), Path("out")}, kPassword.toUtf8());
  EXPECT_EQ(missing.exitCode, 3);
  EXPECT_TRUE(missing.err.contains(
      QStringLiteral("无法打开压缩包 (cannot open the archive) %1").arg(Shown(Path("none.dat"))).toUtf8()))
      << missing.err.toStdString();
  WriteFile(Path("junk.dat"), "not an archive at all");
  const ToolRun junk = Unpack({Path("junk.dat"), Path("out")}, kPassword.toUtf8());
  EXPECT_EQ(junk.exitCode, 3);
  // The archive has to be recognised before the destination is created.
  EXPECT_FALSE(QFileInfo::exists(Path("out")));
}

// On a terminal the password is asked for without echo; a wrong one may be typed again.
TEST_P(UnpackToolTest, TerminalPasswordIsNotEchoed) {
  if (Windows()) GTEST_SKIP() << "the Windows build reads a console, not a terminal";
  const QString archive = PackExample(kPassword);
  // The child gets the pseudo-terminal as its own terminal, so whatever the terminal echoes
  // reaches the parent along with the tool's output. Each password is sent only after its prompt,
  // since text arriving before echo is switched off would be echoed. The second wait asks for two
  // prompts because the first is still in the collected output. All steps share one 30-second
  // deadline. When the child ends, Linux reports an error on the read, which ends the loop, and
  // the script exits with the tool's own code.
  const QString script = QStringLiteral(R"py(
import os, pty, select, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], [sys.argv[1], sys.argv[2], sys.argv[3]])
out = b""
deadline = time.monotonic() + 30
def wait_for(text, times=1):
    global out
    while out.count(text) < times:
        if not select.select([fd], [], [], max(0, deadline - time.monotonic()))[0]:
            os.kill(pid, 9)
            raise SystemExit("no " + repr(text) + " in " + repr(out))
        chunk = os.read(fd, 4096)
        if not chunk:
            raise SystemExit("ended before " + repr(text))
        out += chunk
wait_for("(password): ".encode())
os.write(fd, b"Wrong-pass1!\n")
wait_for("(wrong password)".encode())
wait_for(b"(password): ", 2)
os.write(fd, sys.argv[4].encode() + b"\n")
while True:
    if not select.select([fd], [], [], max(0, deadline - time.monotonic()))[0]:
        os.kill(pid, 9)
        raise SystemExit("did not end: " + repr(out))
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    out += chunk
_, status = os.waitpid(pid, 0)
sys.stdout.buffer.write(out)
sys.exit(os.waitstatus_to_exitcode(status))
)py");
  // With -c, sys.argv[0] is "-c" itself, so the tool is argument 1, the archive 2, the destination
  // 3 and the right password 4.
  const ToolRun run = RunTool("python3", {"-c", script, UnpackTool(), archive, Path("out"), kPassword});
  EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
  EXPECT_FALSE(run.out.contains(kPassword.toUtf8())) << run.out.toStdString();
  EXPECT_FALSE(run.out.contains("Wrong-pass1!")) << run.out.toStdString();
  // Exactly two: one prompt for each password typed, and none after the right one.
  EXPECT_EQ(run.out.count(QStringLiteral("请输入口令 (password): ").toUtf8()), 2);
  EXPECT_EQ(ReadTree(Path("out")), ExampleTree());
}

// Each byte value from 0 to 255 once, so a conversion of zero bytes, line ends or high bytes would
// show. Repeated 40 times it makes the 10,240 bytes of forced.bin.
QByteArray ByteRange() {
  QByteArray bytes(256, '\0');
  for (int i = 0; i < 256; ++i) bytes[i] = char(i);
  return bytes;
}

// The names of one folder as bytes.
std::set<QByteArray> NativeNames(const QByteArray& folder) {
  std::set<QByteArray> names;
  DIR* dir = ::opendir(folder.constData());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (name != "." && name != "..") names.insert(name);
  }
  ::closedir(dir);
  return names;
}

// Names that once read alike in the audit (a byte 0xFE, the character U+F0FE, the noncharacter
// U+FFFE; a control and the character standing for it) are different entries of the archive and
// come back as different files: on Linux under their own bytes, on Windows under the Windows text
// of those bytes (wine keeps it as UTF-8).
TEST_P(UnpackToolTest, NamesThatOnceReadAlikeComeBackApart) {
  const struct {
    QByteArray native;
    QString stored;
    QString windows;
  } cases[] = {
      {"a\xFE", QStringLiteral("a\uF0FE"), QStringLiteral("a\uF0FE")},
      {"a\xEF\x83\xBE", QStringLiteral("a\uF0EF\uF083\uF0BE"), QStringLiteral("a\uF0EF\uF083\uF0BE")},
      {"a\xEF\xBF\xBE", QStringLiteral("a\uFFFE"), QStringLiteral("a\uFFFE")},
      {"b\x01", QStringLiteral("b\u0001"), QStringLiteral("b\uF001")},
      {"b\xEF\x80\x81", QStringLiteral("b\uF0EF\uF080\uF081"), QStringLiteral("b\uF0EF\uF080\uF081")},
  };
  const QByteArray folder = QFile::encodeName(Path("names"));
  QDir().mkpath(Path("names"));
  for (const auto& c : cases) {
    const int fd =
        ::open((folder + "/" + c.native).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << c.native.toHex().constData();
    ASSERT_EQ(::write(fd, c.native.constData(), std::size_t(c.native.size())), c.native.size());
    ::close(fd);
  }
  DiscLayout layout;
  layout.Ledger().SetCapacity(std::uint64_t(1) << 40);
  layout.AddEntry(kRootNodeKey, LayoutEntry::FromNative(folder, EntryKind::Folder));
  const QString archive = Path("File.dat");
  RecordingWindow window;
  SecurePackageInput input;
  input.window = &window;
  input.layout = &layout;
  ASSERT_EQ(FillPackageArchive(ArchiveWriter::Create(archive, ArchivePasswordOf(kPassword)), input), S_OK);

  std::set<QByteArray> stored;
  for (const QByteArray& name : ZipNames(archive)) stored.insert(name);
  std::set<QByteArray> expectedStored = {"names/"};
  std::set<QByteArray> expectedOut;
  for (const auto& c : cases) {
    expectedStored.insert("names/" + c.stored.toUtf8());
    expectedOut.insert(Windows() ? c.windows.toUtf8() : c.native);
  }
  EXPECT_EQ(stored, expectedStored);

  const ToolRun run = Unpack({archive, Path("out")}, kPassword.toUtf8() + "\n");
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  const QByteArray out = QFile::encodeName(Path("out/names"));
  EXPECT_EQ(NativeNames(out), expectedOut);
  for (const auto& c : cases) {
    const QByteArray name = Windows() ? c.windows.toUtf8() : c.native;
    const int fd = ::open((out + "/" + name).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << name.toHex().constData();
    char buffer[16] = {};
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    EXPECT_EQ(QByteArray(buffer, qsizetype(n)), c.native) << name.toHex().constData();
    // The temporary folder's clean-up goes by text and cannot name every one of these.
    ::unlink((out + "/" + name).constData());
    ::unlink((folder + "/" + c.native).constData());
  }
}

// Archives that lie about themselves: every refused entry is named, the rest arrives, nothing is
// written outside the destination, and the exit code says so. One with ZIP64 records and data
// descriptors, which does not lie, is read whole.
TEST_P(UnpackToolTest, CraftedArchivesAreRefusedEntryByEntry) {
  ASSERT_EQ(ZipRead({"crafted", temp_.path()}).exitCode, 0);
  const QString refusedDuplicate = QStringLiteral("ZelUnZip: 拒绝重复的条目 (duplicate name refused): ");
  const QString damaged = QStringLiteral("ZelUnZip: 拒绝损坏的条目 (damaged entry refused): ");
  const QString unsafe = QStringLiteral("ZelUnZip: 拒绝不安全的条目名 (unsafe name refused): ");
  std::map<QString, QByteArray> duplicates = {{"dest", "<folder>"},
                                              {"dest/same.txt", "first\n"},
                                              {"dest/Case.txt", "upper\n"},
                                              {"dest/dir", "<folder>"},
                                              {"dest/ok.txt", "ok\n"}};
  QStringList duplicateLines = {refusedDuplicate + "same.txt\n", refusedDuplicate + "dir\n"};
  // NTFS names do not differ in letter case: the second is written under a distinct name there.
  if (Windows()) {
    duplicateLines << QStringLiteral(
        "ZelUnZip: 与另一文件名仅大小写不同, 另存为 (differs from another name only "
        "in case, saved as) case (2).txt: case.txt\n");
    duplicates["dest/case (2).txt"] = "lower\n";
  } else {
    duplicates["dest/case.txt"] = "lower\n";
  }
  const struct {
    const char* archive;
    int exitCode;
    QStringList lines;
    std::map<QString, QByteArray> tree;  // below Path("x")
  } cases[] = {
      {"duplicates.zip", 4, duplicateLines, duplicates},
      {"lying.zip",
       4,
       {damaged + "short.txt: it holds more data than its size says\n",
        damaged + "long.txt: it holds less data than its size says\n",
        damaged + "badcrc.txt: its CRC-32 does not match its data\n"},
       {{"dest", "<folder>"}, {"dest/ok.txt", "ok\n"}}},
      {"zip64.zip",
       0,
       {},
       {{"dest", "<folder>"},
        {"dest/zip64", "<folder>"},
        {"dest/zip64/forced.bin", ByteRange().repeated(40)},
        {"dest/zip64/descriptor.txt", QByteArray("descriptor\n").repeated(100)}}},
      {"zip64-records.zip",
       0,
       {},
       {{"dest", "<folder>"},
        {"dest/z64", "<folder>"},
        {"dest/z64/stored.txt", QByteArray("zip64 by hand\n").repeated(10)},
        {"dest/z64/deflated.txt", QByteArray("deflated\n").repeated(300)}}},
      {"truncated.zip", 3, {QStringLiteral("not a ZIP archive (no end of central directory record)")}, {}},
      {"escaped.zip",
       4,
       {unsafe + QStringLiteral("\uF02E\uF02E/up.txt"), unsafe + QStringLiteral("a\uF02Fb.txt"),
        unsafe + QStringLiteral("nul\uF000.txt")},
       {{"dest", "<folder>"}, {"dest/ok.txt", "ok\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    QDir(Path("x")).removeRecursively();
    QDir().mkpath(Path("x"));
    const ToolRun run = Unpack({Path(c.archive), Path("x/dest")}, "whatever\n");
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
    for (const QString& line : c.lines)
      EXPECT_TRUE(run.err.contains(line.toUtf8())) << line.toStdString() << "\n" << run.err.toStdString();
    EXPECT_EQ(ReadTree(Path("x")), c.tree);
    if (QByteArray(c.archive) == "duplicates.zip") {
      EXPECT_EQ(QFileInfo(Path("x/dest/ok.txt")).lastModified().toUTC(),
                QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC));
    }
  }
}

// The Windows build is one 32-bit program (PE32 for the i386, which 32- and 64-bit Windows run): it
// imports only DLLs every Windows has, and carries its icon, its version record and a manifest
// asking for common controls 6, per-monitor DPI and long paths.
TEST(WindowsBuild, StaticWithItsResources) {
  const ToolRun dump =
      RunTool(QStringLiteral("i686-w64-mingw32-objdump"), {QStringLiteral("-p"), WindowsTool()});
  ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
  EXPECT_TRUE(dump.out.contains("file format pei-i386")) << dump.out.left(400).toStdString();
  const ToolRun kind = RunTool(QStringLiteral("file"), {QStringLiteral("-b"), WindowsTool()});
  EXPECT_TRUE(kind.out.startsWith("PE32 executable (console) Intel 80386, for MS Windows"))
      << kind.out.toStdString();
  QStringList imports;
  for (const QByteArray& line : dump.out.split('\n')) {
    const qsizetype at = line.indexOf("DLL Name: ");
    if (at >= 0) imports << QString::fromLatin1(line.mid(at + 10).trimmed()).toLower();
  }
  imports.sort();
  EXPECT_EQ(imports, (QStringList{"bcrypt.dll", "comctl32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll",
                                  "ole32.dll", "shell32.dll", "user32.dll"}));
  const QByteArray exe = ReadFile(WindowsTool());
  // The PE header by hand: e_lfanew, the signature, the machine and the optional header's magic.
  constexpr qsizetype kPeOffsetField = 0x3C;
  constexpr quint16 kMachineI386 = 0x014C;
  constexpr quint16 kOptionalMagicPe32 = 0x010B;
  constexpr qsizetype kOptionalHeaderAt = 24;  // signature (4) + file header (20)
  ASSERT_GT(exe.size(), kPeOffsetField + 4);
  const auto le16 = [&exe](qsizetype at) {
    return quint16(quint8(exe.at(at)) | quint8(exe.at(at + 1)) << 8);
  };
  const qsizetype pe = qsizetype(le16(kPeOffsetField)) | qsizetype(le16(kPeOffsetField + 2)) << 16;
  ASSERT_LT(pe + kOptionalHeaderAt + 2, exe.size());
  EXPECT_EQ(exe.mid(pe, 4), QByteArray("PE\0\0", 4));
  EXPECT_EQ(le16(pe + 4), kMachineI386);
  EXPECT_EQ(le16(pe + kOptionalHeaderAt), kOptionalMagicPe32);
  const auto wide = [](const char* text) {
    QByteArray out;
    for (const char* c = text; *c != 0; ++c) out.append(*c).append('\0');
    return out;
  };
  EXPECT_TRUE(exe.contains(wide("VS_VERSION_INFO")));
  EXPECT_TRUE(exe.contains(wide("OriginalFilename")));
  for (const char* setting :
       {"Microsoft.Windows.Common-Controls", "<longPathAware", "PerMonitorV2", "true/pm"})
    EXPECT_TRUE(exe.contains(setting)) << setting;
  // The icon: the first image of the package's default icon, as its directory entry places it.
  const QByteArray icon = ReadFile(StageDir() + "/Data/Burn/default/default.ico");
  ASSERT_GT(icon.size(), 22);
  // Byte by byte: GCC's bounds check under the sanitizers cannot see that the data is not empty.
  const auto le32 = [&icon](qsizetype at) {
    quint32 value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | quint8(icon.at(at + i));
    return value;
  };
  const quint32 imageSize = le32(14);
  const quint32 imageOffset = le32(18);
  ASSERT_LE(qsizetype(imageOffset + imageSize), icon.size());
  EXPECT_TRUE(exe.contains(icon.mid(imageOffset, imageSize)));
}

// Runs every TEST_P above once for each build; WindowsBuild is a plain TEST and runs once.
INSTANTIATE_TEST_SUITE_P(Builds, UnpackToolTest, ::testing::Values(Build::Linux, Build::Windows), BuildName);

}  // namespace
