// What a burn reports is what is on the disc, through the real host in script mode: sources that
// change during a slow write (a folder renamed, a file renamed, a file replaced, a file overwritten
// in place), a secure burn with files that cannot be packed, paths the file system cannot hold, a
// cache disk that fills up while packing and an audit store that cannot be written. Each audit
// record is checked against the disc read back by xorriso and 7z, or the archive read by 7z.

#include "DvdHostTest.h"

#include "layout/FileInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <set>

using namespace zel;


namespace {

const QString kPassword = QStringLiteral("Kd8#mv2Lp!x");
const QString kUnreadableBox = QStringLiteral("添加文件失败(Open File Failed!)!");

// The file an audit record names.
struct Recorded {
  QString name;
  QString size;
  QString path;
  QString result;
  friend bool operator<(const Recorded& a, const Recorded& b) {
    return std::tie(a.path, a.name, a.size, a.result) < std::tie(b.path, b.name, b.size, b.result);
  }
  friend bool operator==(const Recorded& a, const Recorded& b) {
    return a.path == b.path && a.name == b.name && a.size == b.size && a.result == b.result;
  }
};

void PrintTo(const Recorded& r, std::ostream* out) {
  *out << r.path.toStdString() << " [" << r.name.toStdString() << ", " << r.size.toStdString() << ", "
       << r.result.toStdString() << "]";
}

std::vector<Recorded> RecordedFiles(const QString& store) {
  static const QRegularExpression kFile(QStringLiteral(
      "<FileName>(.*)</FileName><FileType>.*</FileType><FileSize>(.*)</FileSize><FilePath>(.*)</FilePath>"));
  std::vector<Recorded> files;
  for (const QJsonObject& record : AuditRecords(store)) {
    const QRegularExpressionMatch m = kFile.match(record.value(QStringLiteral("record")).toString());
    EXPECT_TRUE(m.hasMatch()) << record.value(QStringLiteral("record")).toString().toStdString();
    files.push_back(
        {m.captured(1), m.captured(2), m.captured(3), record.value(QStringLiteral("result")).toString()});
  }
  return files;
}

// The records a disc (or an archive) read back should give: one per file, its path below
// `sourceRoot`, its name and the size text of what was read back.
std::set<Recorded> ExpectedRecords(const FileTree& disc, const QString& sourceRoot, const QString& result) {
  std::set<Recorded> expected;
  for (const auto& [path, content] : disc) {
    if (content == "<folder>") continue;
    const QString relative = QFile::decodeName(path);
    expected.insert({relative.section(QLatin1Char('/'), -1), SizeTextFor(std::uint64_t(content.size())),
                     sourceRoot + QLatin1Char('/') + relative, result});
  }
  return expected;
}

class BurnReportTest : public DvdHostTest {
 protected:
  QString Recorder(const QString& settings = QString()) const {
    return QStringLiteral("--virtual=name=dvd,state=blank,file=") + Image() +
           (settings.isEmpty() ? QString() : QLatin1Char(',') + settings);
  }
  QString Cache() const { return driver_.AppFolder() + QStringLiteral("/Data/BurnCanche"); }
};

// Each change lands while the slow write still reads the layout. A file goes into the image when
// the image is built, so a rename, a move or a replacement afterwards leaves the disc with what was
// there then, and the audit names exactly that; a file overwritten in place fails the write, and
// the failure names it.
TEST_F(BurnReportTest, ChangesDuringTheWrite) {
  struct Case {
    const char* name;
    std::function<bool(HostDriver&)> change;
    bool fails;
  };
  const Case cases[] = {
      {"folder renamed",
       [](HostDriver& d) {
         return QDir().rename(d.PathOf(QStringLiteral("src/tree")),
                              d.PathOf(QStringLiteral("src/tree-moved")));
       },
       false},
      {"file renamed",
       [](HostDriver& d) {
         return QDir().rename(d.PathOf(QStringLiteral("src/tree/a.txt")),
                              d.PathOf(QStringLiteral("src/tree/renamed.txt")));
       },
       false},
      {"file replaced",
       [](HostDriver& d) {
         d.MakeFile(QStringLiteral("src/tree/a.new"), "a longer file took its place\n");
         return ::rename(QFile::encodeName(d.PathOf(QStringLiteral("src/tree/a.new"))).constData(),
                         QFile::encodeName(d.PathOf(QStringLiteral("src/tree/a.txt"))).constData()) == 0;
       },
       false},
      {"file overwritten in place",
       [](HostDriver& d) {
         QFile big(d.PathOf(QStringLiteral("src/big.bin")));
         if (!big.open(QIODevice::ReadWrite) || !big.seek(big.size() - 4096)) return false;
         return big.write(QByteArray(4096, 'N')) == 4096;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostDriver driver;
    ASSERT_TRUE(driver.Ready());
    std::swap(driver_, driver);
    // Larger than the image's read-ahead, and first in the image, so the change comes before the
    // rest has been read.
    const QByteArray bigContent = NoiseBytes(8 << 20, 21);
    const QString big = driver_.MakeFile(QStringLiteral("src/big.bin"), bigContent);
    driver_.MakeFile(QStringLiteral("src/tree/a.txt"), "alpha\n");
    driver_.MakeFile(QStringLiteral("src/tree/sub/b.txt"), NoiseBytes(20000, 22));
    LiveHost host(driver_);
    ASSERT_TRUE(host.Start(QStringLiteral("recorders-wait 1\n"           // 1
                                          "drop src/big.bin src/tree\n"  // 2
                                          "start\n"                      // 3
                                          "wait-finished 60000\n"        // 4
                                          "dump\n"),                     // 5
                           {Recorder(QStringLiteral("speed=1500"))}));
    ASSERT_TRUE(host.WaitForProgress(10, 30000));
    ASSERT_TRUE(c.change(driver_));
    const HostRun run = host.Finish();
    ASSERT_TRUE(run.finishedInTime);
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
    const std::vector<Recorded> recorded = RecordedFiles(driver_.AuditStore());
    const std::set<Recorded> records(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded.size(), 3u);
    const QJsonArray finished = run.Result(4).value(QStringLiteral("finished")).toArray();
    ASSERT_EQ(finished.size(), 1);
    if (c.fails) {
      EXPECT_EQ(run.BoxTexts(), QStringList{QStringLiteral("刻录失败")});
      EXPECT_TRUE(finished[0]
                      .toObject()
                      .value(QStringLiteral("text"))
                      .toString()
                      .endsWith(QStringLiteral(" 文件在读取时被修改(%1)").arg(big)))
          << finished[0].toObject().value(QStringLiteral("text")).toString().toStdString();
      EXPECT_EQ(
          VirtualRecorder(run.Result(5), QStringLiteral("dvd")).value(QStringLiteral("sessions")).toInt(), 0);
      const FileTree layout{
          {"big.bin", bigContent}, {"tree/a.txt", "alpha\n"}, {"tree/sub/b.txt", NoiseBytes(20000, 22)}};
      EXPECT_EQ(records,
                ExpectedRecords(layout, driver_.PathOf(QStringLiteral("src")), QStringLiteral("失败")));
      continue;
    }
    EXPECT_EQ(run.BoxTexts(), QStringList{QStringLiteral("刻录成功")});
    const FileTree expected{{"big.bin", bigContent},
                            {"tree", "<folder>"},
                            {"tree/a.txt", "alpha\n"},
                            {"tree/sub", "<folder>"},
                            {"tree/sub/b.txt", NoiseBytes(20000, 22)}};
    ASSERT_TRUE(ExtractWithXorriso(Image(), driver_.PathOf(QStringLiteral("by-xorriso"))));
    const FileTree disc = ReadTree(driver_.PathOf(QStringLiteral("by-xorriso")));
    EXPECT_EQ(disc, expected);
    ASSERT_TRUE(ExtractWith7z(Image(), driver_.PathOf(QStringLiteral("by-7z"))));
    EXPECT_EQ(ReadTree(driver_.PathOf(QStringLiteral("by-7z"))), expected);
    EXPECT_EQ(records, ExpectedRecords(disc, driver_.PathOf(QStringLiteral("src")), QStringLiteral("成功")));
  }
}

// A secure burn in which one file cannot be packed: it is removed between the add and the burn. The
// burn says so with a warning, the status line keeps the count, the run log names it with its
// reason, its record says "失败", the others "成功", and File.dat holds exactly the others, among
// them a file whose name in the archive is 280 bytes long.
TEST_F(BurnReportTest, SecureBurnWithFilesThatCannotBePacked) {
  const QByteArray folder = "docs_" + QByteArray(30, 'd');
  const QByteArray longName = QByteArray(240, 'n') + ".txt";
  driver_.MakeFile(QStringLiteral("src/a.txt"), "packed\n");
  const QString gone = driver_.MakeFile(QStringLiteral("src/gone.txt"), "removed before the burn\n");
  driver_.MakeFile(QStringLiteral("src/%1/c.txt").arg(QString::fromLatin1(folder)), NoiseBytes(30000, 23));
  driver_.MakeFile(
      QStringLiteral("src/%1/%2").arg(QString::fromLatin1(folder), QString::fromLatin1(longName)),
      "a long name\n");
  LiveHost host(driver_);
  ASSERT_TRUE(host.Start(QStringLiteral("recorders-wait 1\n"                    // 1
                                        "drop src/a.txt src/gone.txt src/%1\n"  // 2
                                        "echo added\n"                          // 3
                                        "wait 2000\n"                           // 4
                                        "start\n"                               // 5
                                        "password \"%2\"\n"                     // 6
                                        "wait-finished 60000\n"                 // 7
                                        "dump\n")                               // 8
                             .arg(QString::fromLatin1(folder), kPassword),
                         {Recorder(), QStringLiteral("--policy=0,1,0,0")}));
  ASSERT_TRUE(host.WaitForLine(3, 30000));
  ASSERT_TRUE(QFile::remove(gone));
  const HostRun run = host.Finish();
  ASSERT_TRUE(run.finishedInTime);
  ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();

  const QString incomplete = QStringLiteral("刻录完成，但有1个文件未能刻录");
  EXPECT_EQ(run.BoxTexts(), QStringList{incomplete});
  const std::vector<QJsonObject> boxes = run.Events(QStringLiteral("messagebox"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].value(QStringLiteral("caption")).toString(), QStringLiteral("提示"));
  EXPECT_EQ(boxes[0].value(QStringLiteral("icon")).toString(), QStringLiteral("warning"));
  EXPECT_EQ(run.Result(8).value(QStringLiteral("status")).toString(), incomplete);
  const QStringList log = RunLogTexts(driver_.AppFolder());
  const QString prefix = QStringLiteral("未能刻录的文件(%1): 添加文件失败(%1)!").arg(gone);
  EXPECT_EQ(log.filter(prefix).size(), 1);

  // The archive on the disc, opened with the derived password.
  const QString disc = driver_.PathOf(QStringLiteral("disc"));
  ASSERT_TRUE(ExtractWithXorriso(Image(), disc));
  const ToolRun unpacked =
      RunTool(QStringLiteral("7z"),
              {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-p") + ArchivePasswordOf(kPassword),
               QStringLiteral("-o") + driver_.PathOf(QStringLiteral("unpacked")),
               disc + QStringLiteral("/File.dat")});
  ASSERT_EQ(unpacked.exitCode, 0) << unpacked.out.toStdString();
  const FileTree archive = ReadTree(driver_.PathOf(QStringLiteral("unpacked")));
  EXPECT_EQ(archive, (FileTree{{"a.txt", "packed\n"},
                               {folder, "<folder>"},
                               {folder + "/c.txt", NoiseBytes(30000, 23)},
                               {folder + "/" + longName, "a long name\n"}}));

  const std::vector<Recorded> recorded = RecordedFiles(driver_.AuditStore());
  EXPECT_EQ(recorded.size(), 4u);
  std::set<Recorded> expected =
      ExpectedRecords(archive, driver_.PathOf(QStringLiteral("src")), QStringLiteral("成功"));
  expected.insert({QStringLiteral("gone.txt"), SizeTextFor(0), gone, QStringLiteral("失败")});
  EXPECT_EQ(std::set<Recorded>(recorded.begin(), recorded.end()), expected);
  EXPECT_FALSE(QFileInfo::exists(Cache() + QStringLiteral("/File.dat")));
}

// Paths the file system cannot hold are refused where they enter the layout, before anything is
// written: a dropped or chosen path with a NUL byte (which would burn "shadow" and audit a file
// that does not exist), and a folder holding a path longer than the system's limit (named in the
// status line).
TEST_F(BurnReportTest, PathsTheFileSystemCannotHoldAreRefused) {
  driver_.MakeFile(QStringLiteral("src/shadow"), "the file a cut path would name\n");
  // A chain of folders deeper than PATH_MAX, made one level at a time, with a file at the bottom.
  const QByteArray deep = QFile::encodeName(driver_.MakeFolder(QStringLiteral("src/deep")));
  const QByteArray level(250, 'L');
  QByteArray full = deep;
  QByteArray firstLong;
  int dir = ::open(deep.constData(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  for (int i = 0; i < 18; ++i) {
    ASSERT_EQ(::mkdirat(dir, level.constData(), 0755), 0);
    const int next = ::openat(dir, level.constData(), O_RDONLY | O_DIRECTORY);
    ::close(dir);
    ASSERT_GE(next, 0);
    dir = next;
    full += '/' + level;
    if (firstLong.isEmpty() && full.size() >= PATH_MAX) firstLong = full;
  }
  const int file = ::openat(dir, "bottom.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ::close(file);
  ::close(dir);
  ASSERT_FALSE(firstLong.isEmpty());

  const HostRun run = driver_.Run(QStringLiteral("recorders-wait 1\n"                   // 1
                                                 "drop \"src/shadow\\x00.txt\"\n"       // 2
                                                 "add-files \"src/shadow\\x00.txt\"\n"  // 3
                                                 "drop src/deep\n"                      // 4
                                                 "add-folder src/deep\n"                // 5
                                                 "dump\n"),                             // 6
                                  {Recorder()});
  ASSERT_TRUE(run.finishedInTime);
  ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
  EXPECT_EQ(run.BoxTexts(), QStringList(4, kUnreadableBox));
  for (const QJsonObject& box : run.Events(QStringLiteral("messagebox"))) {
    EXPECT_EQ(box.value(QStringLiteral("caption")).toString(), QStringLiteral("错误"));
    EXPECT_EQ(box.value(QStringLiteral("icon")).toString(), QStringLiteral("error"));
  }
  EXPECT_EQ(EventTexts(run, QStringLiteral("status"))
                .filter(QStringLiteral("路径超过系统长度限制(%1)").arg(QFile::decodeName(firstLong)))
                .size(),
            2);
  const QJsonObject after = run.Result(6);
  EXPECT_TRUE(after.value(QStringLiteral("rows")).toArray().isEmpty());
  EXPECT_TRUE(
      after.value(QStringLiteral("tree")).toObject().value(QStringLiteral("children")).toArray().isEmpty());
  EXPECT_EQ(VirtualRecorder(after, QStringLiteral("dvd")).value(QStringLiteral("sessions")).toInt(), 0);
  EXPECT_TRUE(AuditRecords(driver_.AuditStore()).empty());
  // The run log's line of the dropped path shows the NUL instead of ending there.
  EXPECT_TRUE(RunLogTexts(driver_.AppFolder()).contains(driver_.PathOf(QStringLiteral("src/shadow\\0.txt"))));
}

// The cache disk fills up while the archive is packed (a file-size limit on the host): the build
// stops, and the partial File.dat is gone at once rather than keeping the disk full.
TEST_F(BurnReportTest, PartialArchiveIsRemovedAfterTheCacheFills) {
  driver_.MakeFile(QStringLiteral("secret/big.bin"), NoiseBytes(1 << 20, 24));
  const HostRun run = [&] {
    LiveHost host(driver_);
    EXPECT_TRUE(host.Start(QStringLiteral("recorders-wait 1\ndrop secret/big.bin\nstart\npassword \"%1\"\n"
                                          "wait-finished 60000\ndump\n")
                               .arg(kPassword),
                           {Recorder(), QStringLiteral("--policy=0,1,0,0")}, [] {
                             constexpr rlim_t kLimitBytes = 64 * 1024;
                             const rlimit limit{kLimitBytes, kLimitBytes};
                             ::setrlimit(RLIMIT_FSIZE, &limit);
                             ::signal(SIGXFSZ, SIG_IGN);
                           }));
    return host.Finish();
  }();
  ASSERT_TRUE(run.finishedInTime);
  ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
  EXPECT_TRUE(run.BoxTexts().isEmpty());
  EXPECT_EQ(EventTexts(run, QStringLiteral("status")).last(),
            QStringLiteral("添加文件失败(%1/File.dat)! - Error:0x8007001D").arg(Cache()));
  EXPECT_EQ(run.Result(6).value(QStringLiteral("rows")).toArray().size(), 1);
  EXPECT_FALSE(QFileInfo::exists(Cache() + QStringLiteral("/File.dat")));
  EXPECT_FALSE(QFileInfo::exists(Cache()));
}

// An audit store that cannot be written: the burn itself succeeds, the host's library reports the
// lost record on standard error, and the plug-in writes it to the run log as not stored.
TEST_F(BurnReportTest, AuditStoreThatCannotBeWritten) {
  const QString file = driver_.MakeFile(QStringLiteral("src/a.txt"), "audited\n");
  const HostRun run =
      driver_.Run(QStringLiteral("recorders-wait 1\ndrop src/a.txt\nstart\nwait-finished 60000\n"),
                  {Recorder(), QStringLiteral("--audit-store=/dev/full")});
  ASSERT_TRUE(run.finishedInTime);
  ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
  EXPECT_EQ(run.BoxTexts(), QStringList{QStringLiteral("刻录成功")});
  const QString lost = QStringLiteral("审计记录未能保存(发现刻录文件[a.txt] %1, 成功)").arg(file);
  EXPECT_TRUE(RunLogTexts(driver_.AppFolder()).contains(lost));
  EXPECT_TRUE(run.err.contains(lost.toUtf8()));
  // The host's library says so itself, once for the one record.
  EXPECT_EQ(run.err.count("libZelZSAudit: audit record not stored in /dev/full"), 1) << run.err.toStdString();
}

}  // namespace
