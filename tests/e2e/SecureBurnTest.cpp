// Secure burns through the script mode, end to end: the real host, plug-in, password dialog,
// package and virtual medium. The disc is read back by isoinfo and xorriso; "File.dat" taken from
// it is opened by 7z, unzip and Python's zipfile with the derived password, by the unpacking tool
// taken from the same disc (a Windows program, run under wine) and by the Linux build of that
// tool. The password must show up nowhere the host writes.

#include "HostDriver.h"
#include "common/Wine.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <random>

namespace {

// "Kd8#mv2Lp!x" as the password dialog derives it: the first four bytes of SHA-1 of its bytes,
// little-endian, as decimal text (computed with Python's hashlib).
const QString kPassword = QStringLiteral("Kd8#mv2Lp!x");
const QString kArchivePassword = QStringLiteral("1593549870");

struct Tool {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};

Tool RunTool(const QString& program, const QStringList& args, const QByteArray& input = {}) {
  QProcess process;
  process.start(program, args);
  Tool tool;
  if (!process.waitForStarted(10000)) return tool;
  process.write(input);
  process.closeWriteChannel();
  process.waitForFinished(120000);
  tool.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  tool.out = process.readAllStandardOutput();
  tool.err = process.readAllStandardError();
  return tool;
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

std::map<QString, QByteArray> Tree(const QString& root) {
  std::map<QString, QByteArray> tree;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    tree[QDir(root).relativeFilePath(path)] = it.fileInfo().isDir() ? QByteArray("<folder>") : ReadFile(path);
  }
  return tree;
}

// The two-digit flags isoinfo -l prints for `name` in the Joliet tree.
QByteArray JolietFlags(const QString& image, const QByteArray& name) {
  const Tool listing = RunTool(QStringLiteral("isoinfo"),
                               {QStringLiteral("-l"), QStringLiteral("-J"), QStringLiteral("-i"), image});
  for (const QByteArray& line : listing.out.split('\n')) {
    const QByteArray trimmed = line.trimmed();
    if (trimmed.endsWith("]  " + name)) return trimmed.mid(trimmed.lastIndexOf(']') - 2, 2);
  }
  return "missing";
}

class SecureBurnTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(driver_.Ready()) << "no staged host (ZEL_STAGE_DIR)"; }

  void MakeExampleLayout() {
    driver_.MakeFile(QStringLiteral("src/a/x.txt"), "x text\n");
    driver_.MakeFile(QStringLiteral("src/b/y.doc"), QByteArray(70000, 'y'));
    driver_.MakeFile(QStringLiteral("src/photos/1.jpg"), "jpeg");
    driver_.MakeFile(QStringLiteral("src/photos/raw/2.nef"), QByteArray(300000, '\x5A'));
    driver_.MakeFolder(QStringLiteral("src/photos/old"));
  }

  std::map<QString, QByteArray> ExampleTree() const {
    return {{QStringLiteral("x.txt"), "x text\n"},
            {QStringLiteral("y.doc"), QByteArray(70000, 'y')},
            {QStringLiteral("photos"), "<folder>"},
            {QStringLiteral("photos/1.jpg"), "jpeg"},
            {QStringLiteral("photos/raw"), "<folder>"},
            {QStringLiteral("photos/raw/2.nef"), QByteArray(300000, '\x5A')},
            {QStringLiteral("photos/old"), "<folder>"}};
  }

  // The script of one secure burn of the example layout; the password goes in through standard
  // input, so no script file holds it.
  HostRun SecureBurn(const QString& level) {
    const QString levelWords = level.isEmpty() ? QString() : QStringLiteral(" level ") + level;
    return driver_.Run(QStringLiteral("virtual name=dvd,file=%1,state=blank\n"
                                      "recorders-wait 1\n"
                                      "policy 0,1,0,0\n"
                                      "add-files src/a/x.txt src/b/y.doc\n"
                                      "drop src/photos\n"
                                      "start\n"
                                      "password \"%2\"%3\n"
                                      "wait-finished 120000\n"
                                      "dump\n")
                           .arg(driver_.PathOf(QStringLiteral("dvd.iso")), kPassword, levelWords),
                       {}, true);
  }

  // Files below the folders the host writes to that hold the password (as UTF-8 or UTF-16) or
  // the archive password.
  QStringList FilesHoldingSecrets() const {
    const QByteArray needles[] = {
        kPassword.toUtf8(),
        QByteArray(reinterpret_cast<const char*>(kPassword.utf16()), kPassword.size() * 2),
        kArchivePassword.toUtf8()};
    QStringList found;
    for (const QString& folder : {driver_.AppFolder(), driver_.PathOf(QStringLiteral("xdg")),
                                  driver_.PathOf(QStringLiteral("runtime"))}) {
      for (const auto& [relative, content] : Tree(folder)) {
        for (const QByteArray& needle : needles) {
          if (content.contains(needle)) found << folder + QLatin1Char('/') + relative;
        }
      }
    }
    for (const QByteArray& needle : needles) {
      if (ReadFile(driver_.AuditStore()).contains(needle)) found << driver_.AuditStore();
    }
    return found;
  }

  HostDriver driver_;
};

TEST_F(SecureBurnTest, ExampleLayoutBecomesThePackage) {
  MakeExampleLayout();
  const HostRun run = SecureBurn(QString());
  ASSERT_TRUE(run.finishedInTime);
  EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
  EXPECT_EQ(run.Events(QStringLiteral("dialog")).size(), 1u);
  EXPECT_EQ(run.BoxTexts(), QStringList{QStringLiteral("刻录成功")});

  // Exactly the four package files, nothing of the layout; autorun.inf hidden.
  const QString image = driver_.PathOf(QStringLiteral("dvd.iso"));
  EXPECT_EQ(ImagePaths(image), (QStringList{QStringLiteral("/File.dat"), QStringLiteral("/ZelUnZip.exe"),
                                            QStringLiteral("/autorun.inf"), QStringLiteral("/default.ico")}));
  EXPECT_EQ(JolietFlags(image, "autorun.inf;1"), "01");
  EXPECT_EQ(JolietFlags(image, "File.dat;1"), "00");
  const QString data = driver_.AppFolder() + QStringLiteral("/Data/Burn/");
  EXPECT_EQ(ImageFile(image, QStringLiteral("/default.ico")),
            ReadFile(data + QStringLiteral("default/default.ico")));
  EXPECT_EQ(ImageFile(image, QStringLiteral("/autorun.inf")),
            ReadFile(data + QStringLiteral("default/autorun.inf")));

  // The archive from the disc, opened by three independent readers with the derived password.
  const QString disc = driver_.MakeFolder(QStringLiteral("disc"));
  const QString archive = disc + QStringLiteral("/File.dat");
  {
    QFile out(archive);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(ImageFile(image, QStringLiteral("/File.dat")));
  }
  const Tool sevenZip =
      RunTool(QStringLiteral("7z"),
              {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-p") + kArchivePassword,
               QStringLiteral("-o") + driver_.PathOf(QStringLiteral("by-7z")), archive});
  ASSERT_EQ(sevenZip.exitCode, 0) << sevenZip.out.toStdString();
  EXPECT_EQ(Tree(driver_.PathOf(QStringLiteral("by-7z"))), ExampleTree());
  const Tool unzip =
      RunTool(QStringLiteral("unzip"), {QStringLiteral("-q"), QStringLiteral("-P"), kArchivePassword, archive,
                                        QStringLiteral("-d"), driver_.PathOf(QStringLiteral("by-unzip"))});
  ASSERT_EQ(unzip.exitCode, 0) << unzip.err.toStdString();
  EXPECT_EQ(Tree(driver_.PathOf(QStringLiteral("by-unzip"))), ExampleTree());
  const Tool zipfile = RunTool(QStringLiteral("python3"),
                               {QStringLiteral("-c"),
                                QStringLiteral("import sys, zipfile\n"
                                               "z = zipfile.ZipFile(sys.argv[1])\n"
                                               "print('\\n'.join(z.namelist()))\n"
                                               "z.extractall(sys.argv[2], pwd=sys.argv[3].encode())\n"),
                                archive, driver_.PathOf(QStringLiteral("by-zipfile")), kArchivePassword});
  ASSERT_EQ(zipfile.exitCode, 0) << zipfile.err.toStdString();
  const QList<QByteArray> names = zipfile.out.trimmed().split('\n');
  ASSERT_EQ(names.size(), 7);
  EXPECT_EQ(names.mid(0, 3), (QList<QByteArray>{"x.txt", "y.doc", "photos/"}));
  EXPECT_EQ(Tree(driver_.PathOf(QStringLiteral("by-zipfile"))), ExampleTree());

  // The unpacking tool from the same disc, a Windows program, restores the tree from the archive
  // beside it under wine; a wrong password writes nothing.
  const QString tool = disc + QStringLiteral("/ZelUnZip.exe");
  {
    QFile out(tool);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(ImageFile(image, QStringLiteral("/ZelUnZip.exe")));
  }
  const winetest::WineRun unpacked = winetest::RunWine(
      tool, {winetest::WindowsPath(driver_.PathOf(QStringLiteral("restored")))}, kPassword.toUtf8() + "\n");
  ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err.toStdString();
  EXPECT_EQ(Tree(driver_.PathOf(QStringLiteral("restored"))), ExampleTree());
  const winetest::WineRun wrong = winetest::RunWine(
      tool, {winetest::WindowsPath(driver_.PathOf(QStringLiteral("not-restored")))}, "Kd8#mv2Lp!y\n");
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_TRUE(wrong.err.contains(QStringLiteral("口令错误 (wrong password)").toUtf8()))
      << wrong.err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(driver_.PathOf(QStringLiteral("not-restored"))));

  // The worker deleted the archive from the cache at the end of the burn; the layout is empty.
  EXPECT_FALSE(QFileInfo::exists(driver_.AppFolder() + QStringLiteral("/Data/BurnCanche/File.dat")));
  EXPECT_TRUE(run.Last(QStringLiteral("dump")).value(QStringLiteral("rows")).toArray().isEmpty());

  // The password and the archive password are nowhere: not in the script's output, the host's
  // output, the run log, the audit store or any file the host wrote.
  for (const QByteArray& secret : {kPassword.toUtf8(), kArchivePassword.toUtf8()}) {
    EXPECT_FALSE(run.out.contains(secret));
    EXPECT_FALSE(run.err.contains(secret));
  }
  EXPECT_EQ(FilesHoldingSecrets(), QStringList());
  EXPECT_FALSE(QDir(driver_.AppFolder() + QStringLiteral("/log")).entryList(QDir::Files).isEmpty());
}

// The level chosen in the dialog picks the icon; an archive left by an earlier failed burn is
// replaced.
TEST_F(SecureBurnTest, LevelAndLeftoverArchive) {
  MakeExampleLayout();
  driver_.MakeFile(QStringLiteral("app/Data/BurnCanche/File.dat"), "left by an earlier burn");
  const HostRun run = SecureBurn(QStringLiteral("机密"));
  ASSERT_TRUE(run.finishedInTime);
  EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
  EXPECT_EQ(run.BoxTexts(), QStringList{QStringLiteral("刻录成功")});
  const QString image = driver_.PathOf(QStringLiteral("dvd.iso"));
  EXPECT_EQ(ImagePaths(image), (QStringList{QStringLiteral("/File.dat"), QStringLiteral("/ZelUnZip.exe"),
                                            QStringLiteral("/autorun.inf"), QStringLiteral("/jimi.ico")}));
  EXPECT_EQ(ImageFile(image, QStringLiteral("/autorun.inf")),
            ReadFile(driver_.AppFolder() + QStringLiteral("/Data/Burn/jimi/autorun.inf")));
  const QString archive = driver_.PathOf(QStringLiteral("File.dat"));
  {
    QFile out(archive);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(ImageFile(image, QStringLiteral("/File.dat")));
  }
  const Tool listing =
      RunTool(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-p") + kArchivePassword, archive});
  EXPECT_EQ(listing.exitCode, 0) << listing.out.toStdString();
  EXPECT_EQ(FilesHoldingSecrets(), QStringList());
}

namespace fs = std::filesystem;

// Relative name bytes → SHA-256 of the content ("<folder>" for folders), read by bytes so names
// that are not UTF-8 are kept.
// Names in hex, so a failure shows bytes that are not UTF-8.
struct HexNames {
  std::map<std::string, QByteArray> tree;
  bool operator==(const HexNames&) const = default;
};
std::ostream& operator<<(std::ostream& os, const HexNames& n) {
  for (const auto& [name, hash] : n.tree)
    os << "\n  " << QByteArray::fromStdString(name).toHex().constData() << " " << hash.left(12).constData();
  return os;
}

std::map<std::string, QByteArray> NativeTree(const std::string& root) {
  std::map<std::string, QByteArray> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = it->path().native().substr(root.size() + 1);
    if (it->is_directory()) {
      tree[relative] = "<folder>";
      continue;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buffer(1 << 20);
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
      hash.addData(QByteArrayView(buffer.data(), n));
    if (fd >= 0) ::close(fd);
    tree[relative] = fd >= 0 ? hash.result().toHex() : QByteArray("<unreadable>");
  }
  return tree;
}

void WriteNative(const std::string& path, const QByteArray& data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, data.constData(), std::size_t(data.size())), data.size());
  ::close(fd);
}

// What a recipient does with the disc: read it back, start the disc's ZelUnZip.exe (here under
// wine) or the Linux tool, and get every file back, with names a file system on either side can
// hold: Chinese names, an empty folder, a name over the old 259-byte limit, a "\" and bytes that
// are not UTF-8 in names, and a file of several hundred MB.
TEST_F(SecureBurnTest, RecipientOpensTheDisc) {
  const std::string src = driver_.MakeFolder(QStringLiteral("src/package")).toStdString();
  const std::string longFolder(200, 'd');
  const std::string longFile = std::string(95, 'f') + ".txt";
  fs::create_directories(src + "/中文目录");
  fs::create_directories(src + "/empty");
  fs::create_directories(src + "/" + longFolder);
  WriteNative(src + "/中文目录/报告.txt", "中文内容\n");
  WriteNative(src + "/" + longFolder + "/" + longFile, "long name\n");
  WriteNative(src + "/bs\\..\\..\\evil.txt", "backslash\n");
  WriteNative(src + "/n\xfe.bin", "fe\n");
  WriteNative(src + "/n\xff.bin", "ff\n");
  {
    // 320 MiB: random pieces, a different one at each MiB, so the archive is as large.
    const int fd = ::open((src + "/big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::mt19937_64 random(19);
    std::vector<std::uint64_t> block(1 << 17);
    for (auto& v : block) v = random();
    for (int mib = 0; mib < 320; ++mib) {
      block[std::size_t(mib) % block.size()] = random();
      ASSERT_EQ(::write(fd, block.data(), block.size() * 8), ssize_t(block.size() * 8));
    }
    ::close(fd);
  }
  ASSERT_GT(("package/" + longFolder + "/" + longFile).size(), std::size_t(300));
  ::chmod((src + "/中文目录/报告.txt").c_str(), 0600);

  const HostRun run = driver_.Run(QStringLiteral("virtual name=dvd,file=%1,state=blank\n"
                                                 "recorders-wait 1\n"
                                                 "policy 0,1,0,0\n"
                                                 "drop src/package\n"
                                                 "start\n"
                                                 "password \"%2\"\n"
                                                 "wait-finished 600000\n")
                                      .arg(driver_.PathOf(QStringLiteral("dvd.iso")), kPassword),
                                  {}, true);
  ASSERT_TRUE(run.finishedInTime);
  ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
  EXPECT_EQ(run.BoxTexts(), QStringList{QStringLiteral("刻录成功")});

  // The disc read back with xorriso: the tool is a Windows program with mode 0755.
  const QString image = driver_.PathOf(QStringLiteral("dvd.iso"));
  const QString disc = driver_.PathOf(QStringLiteral("disc"));
  const Tool extract = RunTool(QStringLiteral("xorriso"),
                               {QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-indev"),
                                image, QStringLiteral("-extract"), QStringLiteral("/"), disc});
  ASSERT_EQ(extract.exitCode, 0) << extract.err.toStdString();
  const Tool listing =
      RunTool(QStringLiteral("xorriso"),
              {QStringLiteral("-indev"), image, QStringLiteral("-find"), QStringLiteral("/ZelUnZip.exe"),
               QStringLiteral("-exec"), QStringLiteral("lsdl")});
  EXPECT_TRUE(listing.out.startsWith("-rwxr-xr-x")) << listing.out.toStdString();
  const QByteArray exe = ReadFile(disc + QStringLiteral("/ZelUnZip.exe"));
  ASSERT_GT(exe.size(), 0x40);
  EXPECT_TRUE(exe.startsWith("MZ"));
  const int peOffset = qFromLittleEndian<qint32>(exe.constData() + 0x3C);
  EXPECT_EQ(exe.mid(peOffset, 4), QByteArray("PE\0\0", 4));

  // Every name byte for byte, every content the same, with the Linux tool.
  std::map<std::string, QByteArray> source;
  for (const auto& [name, hash] : NativeTree(src)) source["package/" + name] = hash;
  source["package"] = "<folder>";
  const QString linuxOut = driver_.PathOf(QStringLiteral("by-zelunzip"));
  const Tool linuxRun = RunTool(driver_.AppFolder() + QStringLiteral("/Data/Burn/zelunzip"),
                                {disc + QStringLiteral("/File.dat"), linuxOut}, kPassword.toUtf8() + "\n");
  ASSERT_EQ(linuxRun.exitCode, 0) << linuxRun.err.toStdString();
  EXPECT_EQ(HexNames{NativeTree(linuxOut.toStdString())}, HexNames{source});

  // Under wine, the disc's own tool: the same files, with the escaped characters kept in the
  // Windows names ("\" is U+F05C, a byte that is not UTF-8 U+F000 + byte).
  std::map<std::string, QByteArray> windows;
  for (const auto& [name, hash] : source) {
    std::string shown = name;
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"\\", "\uF05C"}, {"n\xfe", "n\uF0FE"}, {"n\xff", "n\uF0FF"}}) {
      for (std::size_t at = shown.find(from); at != std::string::npos; at = shown.find(from, at + to.size()))
        shown.replace(at, from.size(), to);
    }
    windows[shown] = hash;
  }
  const QString wineOut = driver_.PathOf(QStringLiteral("by-wine"));
  const winetest::WineRun wrong = winetest::RunWine(disc + QStringLiteral("/ZelUnZip.exe"),
                                                    {winetest::WindowsPath(wineOut)}, "Kd8#mv2Lp!y\n");
  EXPECT_EQ(wrong.exitCode, 1) << wrong.err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(wineOut));
  const winetest::WineRun wineRun =
      winetest::RunWine(disc + QStringLiteral("/ZelUnZip.exe"), {winetest::WindowsPath(wineOut)},
                        kPassword.toUtf8() + "\n", 300000);
  ASSERT_EQ(wineRun.exitCode, 0) << wineRun.err.toStdString();
  EXPECT_TRUE(wineRun.out.contains("已解压 6 个文件, 4 个文件夹")) << wineRun.out.toStdString();
  EXPECT_EQ(HexNames{NativeTree(wineOut.toStdString())}, HexNames{windows});
  // The temporary folder's clean-up goes by text and cannot name every one of these.
  for (const std::string& folder : {src, linuxOut.toStdString(), wineOut.toStdString()})
    fs::remove_all(folder);
}

}  // namespace
