// Burns of a real recorder, end to end: the host with the MMC drive emulator (tests/mmcdrive)
// preloaded into it alone, so the real-drive backend scans, checks and writes /dev/sr0 through
// libburn and SG_IO as on a machine with a drive. What the host wrote is read back by xorriso
// (preloaded too, through the emulated drive) and from the medium's image by xorriso and 7z.

#include "E2eSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <grp.h>
#include <unistd.h>

namespace {

const QString kSuccess = QStringLiteral("刻录成功");
const QString kFailure = QStringLiteral("刻录失败");
const QString kWriteFailed = QStringLiteral("写数据失败!错误代码:0x80004005");
const QString kEntry = QStringLiteral("/dev/sr0 [Emulated Writer]");

class RealDriveTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(driver_.Ready()) << "no staged host (ZEL_STAGE_DIR)";
    driver_.SetEnvironment(QStringLiteral("LD_PRELOAD"), QStringLiteral(MMCDRIVE_LIBRARY));
    driver_.SetEnvironment(QStringLiteral("MMCDRIVE_CONFIG"), Config());
    driver_.SetEnvironment(QStringLiteral("MMCDRIVE_LOG"), driver_.PathOf(QStringLiteral("drive.log")));
    // An AddressSanitizer host refuses a preload that comes before its runtime.
    const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    driver_.SetEnvironment(QStringLiteral("ASAN_OPTIONS"),
                           (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                               QStringLiteral("verify_asan_link_order=0"));
    driver_.MakeFile(QStringLiteral("one/a.txt"), "the first session\n");
    driver_.MakeFile(QStringLiteral("two/b.bin"), NoiseBytes(600000, 26));
  }
  void TearDown() override { EmptyFolder(driver_.Folder()); }

  QString Config() const { return driver_.PathOf(QStringLiteral("drives.conf")); }
  QString Image() const { return driver_.PathOf(QStringLiteral("disc.img")); }

  // One emulated drive, /dev/sr0, on the test's image; `rest` says profile, state and faults.
  void Configure(const QString& rest) {
    ASSERT_TRUE(WriteBytes(Config(), QStringLiteral("node=/dev/sr0,image=%1,%2\n").arg(Image(), rest).toUtf8()));
  }

  // The host burns what it is given to drop; every burn has its bounded wait.
  HostRun Burn(const QString& drop, const QStringList& options = {}) const {
    return driver_.Run(QStringLiteral("recorders-wait 1 30000\ndrop %1\nstart\nwait-finished 240000\ndump\n").arg(drop),
                       options, false, 300000);
  }

  // xorriso with the emulator preloaded, so it reaches the same drive.
  ToolRun DriveTool(const QStringList& args) const {
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(MMCDRIVE_LIBRARY));
    environment.insert(QStringLiteral("MMCDRIVE_CONFIG"), Config());
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xorriso"), args);
    ToolRun run;
    if (!tool.waitForStarted() || !tool.waitForFinished(120000)) {
      tool.kill();
      tool.waitForFinished();
      return run;
    }
    run.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    run.out = tool.readAllStandardOutput();
    run.err = tool.readAllStandardError();
    return run;
  }

  // The sessions `xorriso -toc` lists through the drive, and whether it calls the disc closed.
  int TocSessions(bool* closed = nullptr) const {
    const ToolRun toc = DriveTool({QStringLiteral("-indev"), QStringLiteral("/dev/sr0"), QStringLiteral("-toc")});
    const QString text = QString::fromUtf8(toc.out + toc.err);
    if (closed != nullptr) *closed = text.contains(QStringLiteral("is written , is closed"));
    return int(text.count(QRegularExpression(QStringLiteral("ISO session  :"))));
  }

  // Session `n` read through the drive by xorriso.
  FileTree Session(int n) const {
    const QString into = driver_.PathOf(QStringLiteral("session%1").arg(n));
    QDir(into).removeRecursively();
    const ToolRun run = DriveTool({QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-indev"),
                                   QStringLiteral("/dev/sr0"), QStringLiteral("-load"), QStringLiteral("session"),
                                   QString::number(n), QStringLiteral("-extract"), QStringLiteral("/"), into});
    RunTool(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+w"), into});
    if (run.exitCode != 0) return {{"<unreadable>", run.err}};
    return ReadTree(into);
  }

  // The image file read by an independent reader (xorriso or 7z) without the emulator.
  FileTree FromImage(bool with7z) const {
    const QString into = driver_.PathOf(with7z ? QStringLiteral("by7z") : QStringLiteral("byxorriso"));
    if (!(with7z ? ExtractWith7z(Image(), into) : ExtractWithXorriso(Image(), into))) return {{"<unreadable>", {}}};
    return ReadTree(into);
  }

  // The SCSI operation codes the host sent, in order, from the emulator's log.
  QStringList Commands() const {
    QStringList codes;
    for (const QByteArray& line : ReadBytes(driver_.PathOf(QStringLiteral("drive.log"))).split('\n')) {
      const QList<QByteArray> words = line.split(' ');
      if (words.size() > 3 && words[2] == "SG_IO") codes << QString::fromLatin1(words[3]);
    }
    return codes;
  }

  static QStringList Entries(const HostRun& run) {
    QStringList entries;
    for (const QJsonValue& entry : run.Result(1).value(QStringLiteral("entries")).toArray())
      entries << entry.toString();
    return entries;
  }
  static QStringList FinishedTexts(const HostRun& run) { return EventTexts(run, QStringLiteral("finished")); }
  // The result of every audit record of the run, in order.
  QStringList AuditResults() const {
    QStringList results;
    for (const QJsonObject& record : AuditRecords(driver_.AuditStore()))
      results << record.value(QStringLiteral("result")).toString();
    return results;
  }

  const FileTree first_{{"a.txt", "the first session\n"}};
  const FileTree both_{{"a.txt", "the first session\n"}, {"b.bin", NoiseBytes(600000, 26)}};
  HostDriver driver_;
};

// ---- media: each writable profile, a first and an appended session ----

struct Medium {
  const char* row;
  const char* profile;
  bool overwritable;  // the image holds the latest session at sector 0
};

class RealDriveMedia : public RealDriveTest, public testing::WithParamInterface<Medium> {};

TEST_P(RealDriveMedia, BurnsAndAppendsReadingBackEverySession) {
  const Medium& m = GetParam();
  Configure(QStringLiteral("profile=%1,state=blank").arg(QLatin1String(m.profile)));
  const HostRun first = Burn(QStringLiteral("one/a.txt"));
  EXPECT_EQ(Entries(first), QStringList{kEntry});
  ASSERT_EQ(first.BoxTexts(), QStringList{kSuccess}) << first.err.toStdString();
  // The quick verification of a real recorder reads the session back after the last write.
  const QStringList commands = Commands();
  ASSERT_TRUE(commands.contains(QStringLiteral("2a")));
  EXPECT_TRUE(commands.mid(commands.lastIndexOf(QStringLiteral("2a"))).contains(QStringLiteral("28")));

  const HostRun second = Burn(QStringLiteral("two/b.bin"));
  ASSERT_EQ(second.BoxTexts(), QStringList{kSuccess}) << second.err.toStdString();
  EXPECT_EQ(AuditResults(), (QStringList{QStringLiteral("成功"), QStringLiteral("成功")}));

  bool closed = true;
  EXPECT_EQ(TocSessions(&closed), 2);
  EXPECT_FALSE(closed);
  EXPECT_EQ(Session(1), first_);
  EXPECT_EQ(Session(2), both_);
  const FileTree& inImage = m.overwritable ? both_ : first_;
  EXPECT_EQ(FromImage(false), inImage);
  EXPECT_EQ(FromImage(true), inImage);
}

INSTANTIATE_TEST_SUITE_P(Profiles, RealDriveMedia,
                         testing::Values(Medium{"CD_R", "CD-R", false}, Medium{"CD_RW", "CD-RW", false},
                                         Medium{"DVD_R", "DVD-R", false}, Medium{"DVD_RW", "DVD-RW", false},
                                         Medium{"DVD_PR", "DVD+R", false}, Medium{"DVD_PR_DL", "DVD+R-DL", false},
                                         Medium{"DVD_PRW", "DVD+RW", true}, Medium{"BD_R", "BD-R", false},
                                         Medium{"BD_RE", "BD-RE", true}),
                         [](const testing::TestParamInfo<Medium>& info) { return std::string(info.param.row); });

// ---- media checks: what a user sees for each state the drive can hold ----

struct State {
  const char* row;
  const char* drive;
  const char* box;     // the media check's box
};

class RealDriveState : public RealDriveTest, public testing::WithParamInterface<State> {};

TEST_P(RealDriveState, MediaCheckShowsTheStateText) {
  const State& s = GetParam();
  Configure(QString::fromLatin1(s.drive));
  const HostRun run = Burn(QStringLiteral("one/a.txt"));
  EXPECT_EQ(Entries(run), QStringList{kEntry});
  EXPECT_EQ(run.BoxTexts(), (QStringList{QString::fromUtf8(s.box), QStringLiteral("还未添加刻录文件!")}));
  EXPECT_EQ(run.Last(QStringLiteral("dump")).value(QStringLiteral("status")).toString(),
            QStringLiteral("无效刻录设备"));
  EXPECT_TRUE(AuditRecords(driver_.AuditStore()).empty());
}

INSTANTIATE_TEST_SUITE_P(States, RealDriveState,
                         testing::Values(State{"closed", "profile=DVD+R,state=closed", "光盘错误, [0x4000]."},
                                         State{"no_medium", "profile=DVD+R,state=none", "未放入光盘"},
                                         State{"tray_open", "profile=BD-R,state=tray-open", "未放入光盘"},
                                         State{"dvd_rom", "profile=DVD-ROM,state=closed", "光盘错误, [0x4000]."},
                                         State{"cd_rom", "profile=CD-ROM,state=closed", "光盘错误, [0x4000]."}),
                         [](const testing::TestParamInfo<State>& info) { return std::string(info.param.row); });

// A disc the product closes (policy closeDisc) is closed for xorriso and refused by the next burn.
TEST_F(RealDriveTest, ClosedDiscIsRefused) {
  Configure(QStringLiteral("profile=DVD-R,state=blank"));
  const HostRun closing = Burn(QStringLiteral("one/a.txt"), {QStringLiteral("--policy"), QStringLiteral("0,0,0,1")});
  ASSERT_EQ(closing.BoxTexts(), QStringList{kSuccess}) << closing.err.toStdString();
  bool closed = false;
  EXPECT_EQ(TocSessions(&closed), 1);
  EXPECT_TRUE(closed);
  const HostRun refused = Burn(QStringLiteral("two/b.bin"));
  EXPECT_EQ(refused.BoxTexts(), (QStringList{QStringLiteral("光盘错误, [0x4000]."), QStringLiteral("还未添加刻录文件!")}));
  EXPECT_EQ(Session(1), first_);
}

// A secure burn through the drive: the package, not the layout, is on the disc.
TEST_F(RealDriveTest, SecureBurnWritesThePackage) {
  Configure(QStringLiteral("profile=DVD+R,state=blank"));
  const HostRun run = driver_.Run(QStringLiteral("recorders-wait 1 30000\npolicy 0,1,0,0\ndrop one/a.txt\nstart\n"
                                                 "password \"Kd8#mv2Lp!x\"\nwait-finished 240000\n"),
                                  {}, true, 300000);
  ASSERT_EQ(run.BoxTexts(), QStringList{kSuccess}) << run.err.toStdString();
  const FileTree disc = Session(1);
  QStringList names;
  for (const auto& [name, content] : disc) names << QString::fromUtf8(name);
  EXPECT_EQ(names, (QStringList{QStringLiteral("File.dat"), QStringLiteral("ZelUnZip.exe"),
                                QStringLiteral("autorun.inf"), QStringLiteral("default.ico")}));
  EXPECT_EQ(FromImage(true), disc);
}

// ---- an independent writer on the same drive ----

// xorriso writes the first session, the product appends; the product writes, xorriso appends.
TEST_F(RealDriveTest, ProductAppendsToXorrisoAndXorrisoToProduct) {
  Configure(QStringLiteral("profile=DVD+R,state=blank"));
  const ToolRun byXorriso = DriveTool({QStringLiteral("-outdev"), QStringLiteral("/dev/sr0"), QStringLiteral("-map"),
                                       driver_.PathOf(QStringLiteral("one")), QStringLiteral("/"),
                                       QStringLiteral("-close"), QStringLiteral("off"), QStringLiteral("-commit")});
  ASSERT_EQ(byXorriso.exitCode, 0) << byXorriso.err.toStdString();
  const HostRun appended = Burn(QStringLiteral("two/b.bin"));
  ASSERT_EQ(appended.BoxTexts(), QStringList{kSuccess}) << appended.err.toStdString();
  driver_.MakeFile(QStringLiteral("three/c.txt"), "by xorriso again\n");
  const ToolRun again = DriveTool({QStringLiteral("-dev"), QStringLiteral("/dev/sr0"), QStringLiteral("-map"),
                                   driver_.PathOf(QStringLiteral("three")), QStringLiteral("/"),
                                   QStringLiteral("-close"), QStringLiteral("off"), QStringLiteral("-commit")});
  ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
  EXPECT_EQ(TocSessions(), 3);
  EXPECT_EQ(Session(1), first_);
  EXPECT_EQ(Session(2), both_);
  FileTree all = both_;
  all["c.txt"] = "by xorriso again\n";
  EXPECT_EQ(Session(3), all);
}

// ---- the drive as our own code looks for it ----

// A node the user may not open: the scan does not list it and the window says why.
TEST_F(RealDriveTest, DriveClosedToTheUserIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the host as another user";
  Configure(QStringLiteral("profile=DVD+R,state=blank,mode=0600"));
  // The host runs as nobody: its folders must be open to it.
  RunTool(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rwX"), driver_.Folder()});
  LiveHost host(driver_);
  ASSERT_TRUE(host.Start(QStringLiteral("recorders-wait 1 20000\ndump\n"), {}, [] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
  }));
  const HostRun run = host.Finish(120000);
  EXPECT_TRUE(Entries(run).isEmpty());
  EXPECT_EQ(run.Last(QStringLiteral("dump")).value(QStringLiteral("status")).toString(),
            QStringLiteral("发现刻录设备 /dev/sr0，但当前用户无权访问：请将用户加入 cdrom 组后重新登录"));
}

// ---- faults: each ends in the failure box, audit records and a medium that agree ----

struct Fault {
  const char* row;
  const char* fault;
  bool burned;  // libburn's retry gets the write through
};

class RealDriveFault : public RealDriveTest, public testing::WithParamInterface<Fault> {};

TEST_P(RealDriveFault, EndsAsTheMediumSays) {
  const Fault& f = GetParam();
  Configure(QStringLiteral("profile=DVD+R,state=blank,fault=%1").arg(QLatin1String(f.fault)));
  const HostRun run = Burn(QStringLiteral("two/b.bin"));
  ASSERT_TRUE(run.finishedInTime);
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  if (f.burned) {
    EXPECT_EQ(run.BoxTexts(), QStringList{kSuccess});
    EXPECT_EQ(AuditResults(), QStringList{QStringLiteral("成功")});
    EXPECT_EQ(Session(1), (FileTree{{"b.bin", NoiseBytes(600000, 26)}}));
    return;
  }
  EXPECT_EQ(run.BoxTexts(), QStringList{kFailure});
  EXPECT_EQ(FinishedTexts(run), QStringList{kWriteFailed});
  EXPECT_EQ(run.Last(QStringLiteral("dump")).value(QStringLiteral("status")).toString(),
            kWriteFailed + QStringLiteral(" - Error:0x80004005"));
  EXPECT_EQ(AuditResults(), QStringList{QStringLiteral("失败")});
  // Nothing that was reported failed reads back as a whole session.
  EXPECT_EQ(TocSessions(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, RealDriveFault,
                         testing::Values(Fault{"medium_error", "medium-error@200", false},
                                         Fault{"removed", "removed@200", false},
                                         Fault{"not_ready", "not-ready@200", true},
                                         Fault{"timeout", "timeout@200", false},
                                         Fault{"reset", "reset@200", false},
                                         Fault{"power_loss", "power-loss@200", false}),
                         [](const testing::TestParamInfo<Fault>& info) { return std::string(info.param.row); });

// Stop during a slow write: libburn is told to cancel, the burn fails, nothing reads back.
TEST_F(RealDriveTest, StopDuringTheWrite) {
  Configure(QStringLiteral("profile=DVD+R,state=blank,speed=500"));
  driver_.MakeFile(QStringLiteral("big/big.bin"), NoiseBytes(8 << 20, 27));
  const HostRun run = driver_.Run(QStringLiteral("recorders-wait 1 30000\ndrop big/big.bin\nstart\nwait 5000\nstop\n"
                                                 "wait-finished 60000\ndump\n"),
                                  {}, false, 120000);
  ASSERT_TRUE(run.finishedInTime);
  EXPECT_EQ(run.BoxTexts(), QStringList{kFailure});
  const QStringList progress = EventTexts(run, QStringLiteral("progress"));
  EXPECT_FALSE(progress.contains(QStringLiteral("完成!")));
  const QStringList finished = FinishedTexts(run);
  ASSERT_EQ(finished.size(), 1);
  EXPECT_TRUE(finished[0].startsWith(QStringLiteral("写数据失败!错误代码:0x"))) << finished[0].toStdString();
  EXPECT_EQ(AuditResults(), QStringList{QStringLiteral("失败")});
  EXPECT_EQ(TocSessions(), 0);
}

// A drive another program holds while the host scans is not listed.
TEST_F(RealDriveTest, BusyDriveIsNotListed) {
  Configure(QStringLiteral("profile=DVD+R,state=blank,fault=busy"));
  const HostRun run = Burn(QStringLiteral("one/a.txt"));
  EXPECT_TRUE(Entries(run).isEmpty());
  EXPECT_EQ(run.BoxTexts(), (QStringList{QStringLiteral("未选择刻录设备"), QStringLiteral("还未添加刻录文件!")}));
  EXPECT_TRUE(AuditRecords(driver_.AuditStore()).empty());
}

// A write-protected medium passes the media check (libburn does not report the protection) and
// the write fails on the drive's DATA PROTECT answer.
TEST_F(RealDriveTest, WriteProtectedMediumFailsTheWrite) {
  Configure(QStringLiteral("profile=DVD+R,state=blank+write-protected"));
  const HostRun run = Burn(QStringLiteral("one/a.txt"));
  EXPECT_EQ(run.BoxTexts(), QStringList{kFailure});
  EXPECT_EQ(FinishedTexts(run), QStringList{kWriteFailed});
  EXPECT_EQ(AuditResults(), QStringList{QStringLiteral("失败")});
  EXPECT_EQ(TocSessions(), 0);
}

}  // namespace
