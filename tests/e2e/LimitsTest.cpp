// The host under limits of its own, through script mode: a low descriptor limit (setrlimit on the
// host process) while 2,000 files are burned, a stop while a very large folder goes into the image,
// and SIGTERM during a burn. Each ends with a result that says what happened, and the audit names
// exactly what is on the disc.

#include "DvdHostTest.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <vector>

namespace {

constexpr int kTreeFiles = 2000;
// A folder this large took about 35 s to add before the walk read the cancel request per file.
constexpr int kLargeFolderFiles = 80000;
// Far below the time the large folder takes to add, far above a stop that is honoured.
constexpr int kNoHangMs = 20000;

class LimitsTest : public DvdHostTest {
 protected:
  QString Recorder(const QString& settings = QString()) const {
    return QStringLiteral("--virtual=name=dvd,state=blank,file=") + Image() +
           (settings.isEmpty() ? QString() : QLatin1Char(',') + settings);
  }

  // src/tree with `count` small files of different sizes.
  void MakeTree(int count) {
    for (int i = 0; i < count; ++i)
      driver_.MakeFile(QStringLiteral("src/tree/f%1.txt").arg(i), QByteArray(i % 97 + 1, 'a' + char(i % 26)));
  }

  // The source path of every file of src/tree on the disc.
  QStringList DiscSourcePaths() const {
    QStringList paths;
    for (const QString& path : ImagePaths(Image())) {
      if (path.startsWith(QLatin1String("/tree/"))) paths << driver_.PathOf(QStringLiteral("src")) + path;
    }
    paths.sort();
    return paths;
  }
};

// Under a low descriptor limit every readable file of the tree is on the disc, the audit names
// each of them, and the box says the burn succeeded. At a limit that leaves the burn no
// descriptor to read with, the build stops before anything is written and says why; it never
// writes a session without some of the files.
TEST_F(LimitsTest, DescriptorLimitLeavesNoFileOff) {
  struct Case {
    rlim_t limit;
    bool mustSucceed;
  };
  // The sanitizers' runtimes need descriptors of their own (UBSan tests memory through a pipe and
  // reports a sound object as one with an invalid vptr when it cannot make one), so a sanitizer
  // build keeps a few more, and the limit that leaves the burn no descriptor at all is tried only
  // in a plain build.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  std::vector<Case> cases = {{40, true}, {32, true}, {24, false}};
#else
  std::vector<Case> cases = {{40, true}, {36, true}};
#endif
  MakeTree(kTreeFiles);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ulimit -n " << c.limit);
    QFile::remove(Image());
    QFile::remove(Image() + QStringLiteral(".state"));
    QFile::remove(driver_.AuditStore());
    const HostRun run = [&] {
      LiveHost host(driver_);
      const rlim_t limit = c.limit;
      EXPECT_TRUE(host.Start(QStringLiteral("recorders-wait 1\ndrop src/tree\nstart\nwait-finished 120000\n"),
                             {Recorder()}, [limit] {
                               const rlimit descriptors{limit, limit};
                               ::setrlimit(RLIMIT_NOFILE, &descriptors);
                             }));
      return host.Finish();
    }();
    ASSERT_TRUE(run.finishedInTime);
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
    const QStringList onDisc = DiscSourcePaths();
    if (c.mustSucceed || !onDisc.isEmpty()) {
      EXPECT_EQ(run.BoxTexts(), QStringList{QStringLiteral("刻录成功")});
      EXPECT_EQ(onDisc.size(), kTreeFiles);
      EXPECT_EQ(AuditedPaths(), onDisc);
    } else {
      EXPECT_TRUE(run.BoxTexts().filter(QStringLiteral("刻录")).isEmpty()) << run.BoxTexts().join(u',').toStdString();
      EXPECT_TRUE(AuditRecords(driver_.AuditStore()).empty());
      const QJsonArray finished = run.Last(QStringLiteral("wait-finished")).value(QStringLiteral("finished")).toArray();
      ASSERT_FALSE(finished.isEmpty());
      EXPECT_EQ(finished.first().toObject().value(QStringLiteral("hr")).toString(), QStringLiteral("0x80070004"));
    }
  }
}

// A stop while a folder of very many files goes into the image ends the build at once with
// "用户退出!": nothing is written and nothing is audited.
TEST_F(LimitsTest, StopWhileALargeFolderIsAdded) {
  const QByteArray folder = QFile::encodeName(driver_.MakeFolder(QStringLiteral("src/large")));
  for (int i = 0; i < kLargeFolderFiles; ++i) {
    const QByteArray path = folder + "/e" + QByteArray::number(i);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.constData();
    ::close(fd);
  }
  const HostRun run = driver_.Run(QStringLiteral("recorders-wait 1\n"       // 1
                                                 "drop src/large\n"         // 2
                                                 "start\n"                  // 3
                                                 "wait 500\n"               // 4
                                                 "stop\n"                   // 5
                                                 "wait-finished 120000\n"   // 6
                                                 "dump\n"),                 // 7
                                  {Recorder()}, false, 180000);
  ASSERT_TRUE(run.finishedInTime);
  ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
  const QJsonArray finished = run.Result(6).value(QStringLiteral("finished")).toArray();
  ASSERT_EQ(finished.size(), 1) << run.out.toStdString();
  EXPECT_EQ(finished[0].toObject().value(QStringLiteral("text")).toString(), QStringLiteral("用户退出!"));
  EXPECT_LT(run.Result(6).value(QStringLiteral("elapsedMs")).toInt(), kNoHangMs);
  EXPECT_TRUE(run.BoxTexts().isEmpty());
  EXPECT_EQ(VirtualRecorder(run.Result(7), QStringLiteral("dvd")).value(QStringLiteral("sessions")).toInt(), 0);
  EXPECT_TRUE(AuditRecords(driver_.AuditStore()).empty());
}

// SIGTERM during a slow write: the running `wait` ends at once, the burn is stopped as the stop
// command stops it (the write fails as cancelled, the box says so, the audit reports it), the rest
// of the script does not run, and the host exits with 128 + SIGTERM.
TEST_F(LimitsTest, SigtermStopsTheBurnOfAScript) {
  driver_.MakeFile(QStringLiteral("src/big.bin"), NoiseBytes(16 << 20, 28));
  LiveHost host(driver_);
  ASSERT_TRUE(host.Start(QStringLiteral("recorders-wait 1\n"    // 1
                                        "drop src/big.bin\n"    // 2
                                        "start\n"               // 3
                                        "wait 120000\n"         // 4
                                        "echo not reached\n"),  // 5
                         {Recorder(QStringLiteral("speed=1000"))}));
  ASSERT_TRUE(host.WaitForProgress(1, 60000));
  ASSERT_TRUE(host.Signal(SIGTERM));
  const HostRun run = host.Finish(kNoHangMs);
  ASSERT_TRUE(run.finishedInTime);
  EXPECT_EQ(run.exitCode, 128 + SIGTERM) << run.out.toStdString();
  EXPECT_FALSE(run.Result(4).value(QStringLiteral("ok")).toBool(true));
  EXPECT_EQ(run.Result(4).value(QStringLiteral("error")).toString(), QStringLiteral("interrupted by SIGTERM"));
  EXPECT_TRUE(run.Result(5).isEmpty());
  const std::vector<QJsonObject> signalEvents = run.Events(QStringLiteral("signal"));
  ASSERT_EQ(signalEvents.size(), 1u);
  EXPECT_EQ(signalEvents[0].value(QStringLiteral("signal")).toString(), QStringLiteral("SIGTERM"));
  EXPECT_TRUE(signalEvents[0].value(QStringLiteral("burnStopped")).toBool());
  EXPECT_EQ(run.BoxTexts(), QStringList{QStringLiteral("刻录失败")});
  const std::vector<QJsonObject> finished = run.Events(QStringLiteral("finished"));
  ASSERT_FALSE(finished.empty());
  EXPECT_EQ(finished.back().value(QStringLiteral("hr")).toString(), QStringLiteral("0xC0AA0002"));
  // Nothing reported that is not on the disc: no session, and the one record says it failed.
  EXPECT_TRUE(ImagePaths(Image()).isEmpty());
  const std::vector<QJsonObject> records = AuditRecords(driver_.AuditStore());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].value(QStringLiteral("result")).toString(), QStringLiteral("失败"));
}

}  // namespace
