// The unpacking tool as a reader of the disc runs it: the staged ZelUnZip.exe on archives the
// package steps wrote, on a crafted archive with unsafe names (made by Python's zipfile), and on
// a terminal (a pseudo-terminal driven by Python's pty module) where the password must not echo.

#include "PackageTestSupport.h"

#include "layout/DiscLayout.h"
#include "secure/ArchiveWriter.h"
#include "secure/PasswordCode.h"
#include "secure/PasswordRules.h"
#include "secure/SecurePackage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace packagetest;

namespace {

const QString kPassword = QStringLiteral("Abc123!@#x");

QByteArray ArchivePasswordOf(const QString& password) {
  std::uint32_t code = 0;
  EXPECT_TRUE(DerivePasswordCode(Utf16Units(password), &code));
  char text[kArchivePasswordBufferBytes];
  const std::size_t length = FormatArchivePassword(code, text);
  return QByteArray(text, qsizetype(length));
}

class UnpackToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "secure_unpack_tool";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
  }

  void SetUp() override { ASSERT_TRUE(temp_.isValid()); }

  QString Path(const QString& relative) const { return temp_.path() + "/" + relative; }

  // The example tree packed as the package steps pack it, with `password`'s code.
  QString PackExample(const QString& password) {
    WriteFile(Path("src/a/x.txt"), "x text\n");
    WriteFile(Path("src/b/y.doc"), QByteArray(70000, 'y'));
    WriteFile(Path("src/photos/1.jpg"), "jpeg");
    WriteFile(Path("src/photos/raw/2.nef"), QByteArray(300000, '\x5A'));
    QDir().mkpath(Path("src/photos/old"));
    DiscLayout layout;
    layout.Ledger().SetCapacity(std::uint64_t(1) << 40);
    layout.AddEntry(kRootNodeKey,
                    LayoutEntry::FromNative(QFile::encodeName(Path("src/a/x.txt")), EntryKind::File));
    layout.AddEntry(kRootNodeKey,
                    LayoutEntry::FromNative(QFile::encodeName(Path("src/b/y.doc")), EntryKind::File));
    layout.AddEntry(kRootNodeKey,
                    LayoutEntry::FromNative(QFile::encodeName(Path("src/photos")), EntryKind::Folder));
    const QString archive = Path("disc/File.dat");
    QDir().mkpath(Path("disc"));
    auto writer = ArchiveWriter::Create(archive, ArchivePasswordOf(password));
    EXPECT_NE(writer, nullptr);
    RecordingWindow window;
    SecurePackageInput input;
    input.window = &window;
    input.layout = &layout;
    EXPECT_EQ(FillPackageArchive(std::move(writer), input), S_OK);
    EXPECT_TRUE(window.messages.empty());
    return archive;
  }

  std::map<QString, QByteArray> ExampleTree() const {
    return {{"x.txt", "x text\n"},      {"y.doc", QByteArray(70000, 'y')},
            {"photos", "<folder>"},     {"photos/1.jpg", "jpeg"},
            {"photos/raw", "<folder>"}, {"photos/raw/2.nef", QByteArray(300000, '\x5A')},
            {"photos/old", "<folder>"}};
  }

  QTemporaryDir temp_;
};

TEST_F(UnpackToolTest, RestoresTheTree) {
  const QString archive = PackExample(kPassword);
  const ToolRun run = RunTool(UnpackTool(), {archive, Path("out")}, kPassword.toUtf8() + "\n");
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(ReadTree(Path("out")), ExampleTree());
  EXPECT_TRUE(run.out.contains(QStringLiteral("已解压 4 个文件, 3 个文件夹到 %1").arg(Path("out")).toUtf8()))
      << run.out.toStdString();
  EXPECT_FALSE(run.out.contains(kPassword.toUtf8()));
  EXPECT_FALSE(run.err.contains(kPassword.toUtf8()));
  EXPECT_FALSE(run.out.contains(ArchivePasswordOf(kPassword)));
  EXPECT_FALSE(run.err.contains(ArchivePasswordOf(kPassword)));

  // Again over the first result: files are replaced, a line ending in CR LF is one password.
  WriteFile(Path("out/x.txt"), "changed");
  const ToolRun again = RunTool(UnpackTool(), {archive, Path("out")}, kPassword.toUtf8() + "\r\n");
  ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
  EXPECT_EQ(ReadTree(Path("out")), ExampleTree());
}

TEST_F(UnpackToolTest, DefaultArchiveIsTheOneBesideTheTool) {
  PackExample(kPassword);
  ASSERT_TRUE(QFile::copy(UnpackTool(), Path("disc/ZelUnZip.exe")));
  QFile::setPermissions(Path("disc/ZelUnZip.exe"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  const ToolRun run = RunTool(Path("disc/ZelUnZip.exe"), {Path("restored")}, kPassword.toUtf8());
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(ReadTree(Path("restored")), ExampleTree());
}

TEST_F(UnpackToolTest, PasswordsDerivedAsTheDialogDerivesThem) {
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
    QDir(Path("src")).removeRecursively();
    QDir(Path("disc")).removeRecursively();
    const QString archive = PackExample(c.password);
    for (const QString& typed : {c.password, c.alsoOpens}) {
      QDir(Path("out")).removeRecursively();
      const ToolRun run = RunTool(UnpackTool(), {archive, Path("out")}, typed.toUtf8() + "\n");
      EXPECT_EQ(run.exitCode, 0) << typed.toStdString() << run.err.toStdString();
      EXPECT_EQ(ReadTree(Path("out")), ExampleTree()) << typed.toStdString();
    }
    const ToolRun shorter =
        RunTool(UnpackTool(), {archive, Path("other")}, c.password.left(c.password.size() - 1).toUtf8());
    EXPECT_EQ(shorter.exitCode, c.shorterOpens ? 0 : 1) << c.password.toStdString();
  }
}

TEST_F(UnpackToolTest, WrongPasswordIsSaidClearlyAndWritesNothing) {
  const QString archive = PackExample(kPassword);
  const ToolRun run = RunTool(UnpackTool(), {archive, Path("out")}, "Abc123!@#y\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.err.contains(
      QStringLiteral("ZelUnZip: 口令错误 (wrong password): 无法解开 %1").arg(archive).toUtf8()))
      << run.err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(Path("out")));

  const ToolRun empty = RunTool(UnpackTool(), {archive, Path("out")}, "");
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_TRUE(empty.err.contains(QStringLiteral("未输入口令 (no password given)").toUtf8()))
      << empty.err.toStdString();
}

TEST_F(UnpackToolTest, RefusesNamesThatWouldLeaveTheFolder) {
  const QString evil = Path("evil.zip");
  ASSERT_EQ(ZipRead({"evil", evil}).exitCode, 0);
  QDir().mkpath(Path("deep/dest"));
  const ToolRun run = RunTool(UnpackTool(), {evil, Path("deep/dest")}, "anything\n");
  EXPECT_EQ(run.exitCode, 4) << run.err.toStdString();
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

TEST_F(UnpackToolTest, LinksInTheDestinationAreNotFollowed) {
  const QString archive = PackExample(kPassword);
  QDir().mkpath(Path("out"));
  QDir().mkpath(Path("elsewhere"));
  ASSERT_TRUE(QFile::link(Path("elsewhere"), Path("out/photos")));
  ASSERT_TRUE(QFile::link(Path("elsewhere/target"), Path("out/x.txt")));
  const ToolRun run = RunTool(UnpackTool(), {archive, Path("out")}, kPassword.toUtf8());
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_TRUE(run.err.contains("(cannot create the folder) photos/: Not a directory"))
      << run.err.toStdString();
  EXPECT_EQ(ReadTree(Path("elsewhere")), (std::map<QString, QByteArray>{}));
  // The file replaced the link to it instead of writing through it.
  EXPECT_FALSE(QFileInfo(Path("out/x.txt")).isSymLink());
  EXPECT_EQ(ReadFile(Path("out/x.txt")), "x text\n");
}

TEST_F(UnpackToolTest, UsageAndUnreadableArchive) {
  const ToolRun none = RunTool(UnpackTool(), {}, "");
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_TRUE(none.err.startsWith(QStringLiteral("用法 (usage): zelunzip").toUtf8()))
      << none.err.toStdString();
  const ToolRun three = RunTool(UnpackTool(), {"a", "b", "c"}, "");
  EXPECT_EQ(three.exitCode, 2);
  const ToolRun help = RunTool(UnpackTool(), {"--help"}, "");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.startsWith(QStringLiteral("用法 (usage):").toUtf8()));

  const ToolRun missing = RunTool(UnpackTool(), {Path("none.dat"), Path("out")}, kPassword.toUtf8());
  EXPECT_EQ(missing.exitCode, 3);
  EXPECT_TRUE(missing.err.contains(
      QStringLiteral("无法打开压缩包 (cannot open the archive) %1").arg(Path("none.dat")).toUtf8()))
      << missing.err.toStdString();
  WriteFile(Path("junk.dat"), "not an archive at all");
  const ToolRun junk = RunTool(UnpackTool(), {Path("junk.dat"), Path("out")}, kPassword.toUtf8());
  EXPECT_EQ(junk.exitCode, 3);
  EXPECT_FALSE(QFileInfo::exists(Path("out")));
}

// On a terminal the password is asked for without echo; a wrong one may be typed again.
TEST_F(UnpackToolTest, TerminalPasswordIsNotEchoed) {
  const QString archive = PackExample(kPassword);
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
  const ToolRun run = RunTool("python3", {"-c", script, UnpackTool(), archive, Path("out"), kPassword});
  EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
  EXPECT_FALSE(run.out.contains(kPassword.toUtf8())) << run.out.toStdString();
  EXPECT_FALSE(run.out.contains("Wrong-pass1!")) << run.out.toStdString();
  EXPECT_EQ(run.out.count(QStringLiteral("请输入口令 (password): ").toUtf8()), 2);
  EXPECT_EQ(ReadTree(Path("out")), ExampleTree());
}

}  // namespace
