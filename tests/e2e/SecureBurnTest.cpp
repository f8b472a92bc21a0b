// Secure burns through the script mode, end to end: the real host, plug-in, password dialog,
// package and virtual medium. The disc is read back by isoinfo; "File.dat" taken from it is
// opened by 7z, unzip and Python's zipfile with the derived password, and by the unpacking tool
// taken from the same disc. The password must show up nowhere the host writes.

#include "HostDriver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>

#include <gtest/gtest.h>

#include <map>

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
  EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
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

  // The unpacking tool from the same disc restores the tree from the archive beside it.
  const QString tool = disc + QStringLiteral("/ZelUnZip.exe");
  {
    QFile out(tool);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(ImageFile(image, QStringLiteral("/ZelUnZip.exe")));
  }
  QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  const Tool unpacked =
      RunTool(tool, {driver_.PathOf(QStringLiteral("restored"))}, kPassword.toUtf8() + "\n");
  ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err.toStdString();
  EXPECT_EQ(Tree(driver_.PathOf(QStringLiteral("restored"))), ExampleTree());
  const Tool wrong = RunTool(tool, {driver_.PathOf(QStringLiteral("not-restored"))}, "Kd8#mv2Lp!y\n");
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_TRUE(wrong.err.contains(QStringLiteral("口令错误 (wrong password)").toUtf8()))
      << wrong.err.toStdString();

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

}  // namespace
