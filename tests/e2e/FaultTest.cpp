// Faults during whole burns through the real host: the host killed during a write, the cache
// folder full while packing, a source file changed during the write, the recorder removed during a
// burn, a flood of policies while a burn runs, random script lines and random path names. Each
// ends with a clear message, no crash, no hang and nothing lost that was on the medium before.

#include "DvdHostTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <set>
#include <thread>

namespace {

// The tests compare the whole mediaStateBits value with this, so any further bit set would fail
// them.
constexpr int kMediaStateAppendable = 0x4;
// The error code follows directly; when a source file changed, the file's name comes after the
// code.
const QString kFailedWrite = QStringLiteral("写数据失败!错误代码:");

// The sign of the 32-bit value decides: 0x8007001D is 2147942429 unsigned and -2147024867 signed,
// hence a failure, while 0x00000000 is not. Text that is no hexadecimal number sets ok to false.
// The conversion has to stay left of && because it is what fills ok.
bool IsFailure(const QString& hr) {
  bool ok = false;
  return static_cast<qint32>(hr.mid(2).toUInt(&ok, 16)) < 0 && ok;
}

// The helpers work on one medium file, Image(): Recorder attaches it to a host, BurnFirstSession
// fills it, and Disc reads it back without the host. Because the file outlives each host process,
// a later run finds the medium as the earlier one left it.
class FaultTest : public DvdHostTest {
 protected:
  // Recorder("speed=500") gives --virtual=name=dvd,file=<image>,speed=500. The name dvd is the one
  // the tests look up in dumps.
  QString Recorder(const QString& settings = QString()) const {
    return QStringLiteral("--virtual=name=dvd,file=") + Image() +
           (settings.isEmpty() ? QString() : QLatin1Char(',') + settings);
  }
  QString Cache() const { return driver_.AppFolder() + QStringLiteral("/Data/BurnCanche"); }

  // A first session on a blank medium; what later faults must not lose.
  FileTree BurnFirstSession() {
    // Dropping kept.txt and the data folder puts both at the top of the disc, without the "first"
    // part of the path. The tree has three entries but two files, so this burn leaves two audit
    // records, which later tests count or skip.
    driver_.MakeFile(QStringLiteral("first/kept.txt"), "kept across faults\n");
    driver_.MakeFile(QStringLiteral("first/data/kept.bin"), NoiseBytes(100000, 11));
    const HostRun run = driver_.Run(
        QStringLiteral("recorders-wait 1\ndrop first/kept.txt first/data\nstart\nwait-finished 60000\n"),
        {Recorder(QStringLiteral("state=blank"))});
    // EXPECT rather than ASSERT: GoogleTest's fatal assertions return without a value, which a
    // function with a result cannot do.
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_EQ(run.BoxTexts(), QStringList{QStringLiteral("刻录成功")});
    return {{"kept.txt", "kept across faults\n"},
            {"data", "<folder>"},
            {"data/kept.bin", NoiseBytes(100000, 11)}};
  }

  // The latest session of the medium, read by xorriso.
  FileTree Disc(const QString& folder = QStringLiteral("disc")) {
    // An image that cannot be read gives a tree no real disc equals, so the caller's comparison
    // fails visibly instead of passing on an empty tree.
    if (!ExtractWithXorriso(Image(), driver_.PathOf(folder))) return {{"<unreadable>", {}}};
    return ReadTree(driver_.PathOf(folder));
  }
};

// The host is killed during the write of a secure burn and started again on the same medium: the
// first session is intact, the next secure burn works and its package replaces the stale archive
// the killed host left in the cache.
TEST_F(FaultTest, KilledDuringAWriteThenStartedAgain) {
  const FileTree first = BurnFirstSession();
  // 3 MiB of noise hardly shrinks when packed, so the archive stays large enough for the write to
  // be caught halfway.
  driver_.MakeFile(QStringLiteral("secret/big.bin"), NoiseBytes(3 << 20, 12));
  // Differs from the password of the second run, so an archive left over from this one would not
  // open at the end.
  const QString killedPassword = QStringLiteral("Kill3d#Burn!");
  LiveHost host(driver_);
  ASSERT_TRUE(host.Start(QStringLiteral("recorders-wait 1\ndrop secret/big.bin\nstart\npassword \"%1\"\n"
                                        "wait-finished 60000\n")
                             .arg(killedPassword),
                         {Recorder(QStringLiteral("speed=500")), QStringLiteral("--policy=0,1,0,0")}));
  // Waiting for shown progress ties the kill to the burn's own state rather than to a guessed
  // delay.
  ASSERT_TRUE(host.WaitForProgress(10, 30000));
  host.Kill();
  const HostRun killed = host.Finish(10000);
  // Finish reports -1 for a process ended by a signal, so this also shows that the host did not
  // exit by itself before the kill.
  EXPECT_EQ(killed.exitCode, -1);
  EXPECT_TRUE(killed.BoxTexts().isEmpty());
  // The size is 0 for a missing file too, so this checks both that the archive was left behind and
  // that it has content. Without it the restart would have nothing stale to replace.
  EXPECT_TRUE(QFileInfo(Cache() + QStringLiteral("/File.dat")).size() > 0);
  // Read before the host starts again, so the result is the work of the kill alone and not of a
  // later repair.
  EXPECT_EQ(Disc(QStringLiteral("after-kill")), first);

  driver_.MakeFile(QStringLiteral("second/after.txt"), "after the restart\n");
  const QString password = QStringLiteral("Rest4rt&Go!");
  // The numbers beside the script are the line numbers, from 1, that Result() is asked for below.
  const HostRun restarted = driver_.Run(QStringLiteral("recorders-wait 1\n"       // 1
                                                       "dump\n"                   // 2
                                                       "drop second/after.txt\n"  // 3
                                                       "start\n"                  // 4
                                                       "password \"%1\"\n"        // 5
                                                       "wait-finished 60000\n"    // 6
                                                       "dump\n")
                                            .arg(password),  // 7
                                        {Recorder(), QStringLiteral("--policy=0,1,0,0")}, true);
  ASSERT_TRUE(restarted.finishedInTime);
  ASSERT_EQ(restarted.exitCode, 0) << restarted.out.toStdString();
  const QJsonObject before = VirtualRecorder(restarted.Result(2), QStringLiteral("dvd"));
  EXPECT_EQ(before.value(QStringLiteral("sessions")).toInt(), 1);
  EXPECT_EQ(before.value(QStringLiteral("mediaStateBits")).toInt(), kMediaStateAppendable);
  EXPECT_FALSE(before.value(QStringLiteral("writing")).toBool());
  EXPECT_EQ(restarted.BoxTexts(), QStringList{QStringLiteral("刻录成功")});
  // One session from the start plus this burn; the interrupted write must not count as a third.
  EXPECT_EQ(
      VirtualRecorder(restarted.Result(7), QStringLiteral("dvd")).value(QStringLiteral("sessions")).toInt(),
      2);

  // The first session beside the new package, and the package's archive holds this burn's layout.
  FileTree disc = Disc();
  for (const auto& [path, content] : first) {
    // operator[] adds an empty value for a missing path, which then differs from the expected
    // content and is reported by name.
    EXPECT_EQ(disc[path], content) << path.toStdString();
  }
  for (const char* package : {"ZelUnZip.exe", "default.ico", "autorun.inf", "File.dat"}) {
    EXPECT_TRUE(disc.count(package)) << package;
  }
  // Three entries of the first session and four package files make seven. A source file lying
  // unpacked beside the package would make it eight.
  EXPECT_EQ(disc.size(), first.size() + 4);
  // This file exists because Disc() has just extracted the medium into the default folder "disc";
  // that call has to come first.
  const QString archive = driver_.PathOf(QStringLiteral("disc/File.dat"));
  const ToolRun unpacked =
      RunTool(QStringLiteral("7z"),
              {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-p") + ArchivePasswordOf(password),
               QStringLiteral("-o") + driver_.PathOf(QStringLiteral("unpacked")), archive});
  ASSERT_EQ(unpacked.exitCode, 0) << unpacked.out.toStdString();
  // Compared as a whole tree: big.bin from the killed run must not turn up beside after.txt.
  EXPECT_EQ(ReadTree(driver_.PathOf(QStringLiteral("unpacked"))),
            (FileTree{{"after.txt", "after the restart\n"}}));
  // A burn that succeeds clears its archive from the cache, unlike the killed one above.
  EXPECT_FALSE(QFileInfo::exists(Cache() + QStringLiteral("/File.dat")));
}

// The host is killed (SIGKILL, no exit, no flush) the moment the burn's result box shows, that is
// right after its last audit record was handed over: the store holds every record of the burn.
TEST_F(FaultTest, KilledRightAfterTheLastAuditRecordLosesNone) {
  // One audit record per file: with 400 of them, records still held in the host's memory at the
  // kill would show as missing paths.
  constexpr int kFiles = 400;
  QStringList expected;
  for (int i = 0; i < kFiles; ++i) {
    // MakeFile's result is the path the audit is expected to name. Numbers are padded to three
    // digits, as in f007.txt.
    expected << driver_.MakeFile(QStringLiteral("many/f%1.txt").arg(i, 3, 10, QLatin1Char('0')), "x\n");
  }
  // Both lists are sorted before comparing, so the test does not depend on the order in which the
  // folder was read.
  expected.sort();
  LiveHost host(driver_);
  // The closing "wait 10000" keeps the host alive after the burn. Without it the script could end
  // first, and a normal exit might write out what the kill is meant to cut off.
  ASSERT_TRUE(
      host.Start(QStringLiteral("recorders-wait 1\ndrop many\nstart\nwait-finished 60000\nwait 10000\n"),
                 {Recorder(QStringLiteral("state=blank"))}));
  const auto box = host.WaitFor(
      [](const QJsonObject& line) {
        return line.value(QStringLiteral("event")) == QStringLiteral("messagebox");
      },
      60000);
  // Comes before any assertion, so as little time as possible passes between the box and the kill.
  host.Kill();
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->value(QStringLiteral("text")).toString(), QStringLiteral("刻录成功"));
  // Waits until the process is gone, so the store is read in its final state.
  host.Finish(10000);
  QFile store(driver_.AuditStore());
  ASSERT_TRUE(store.open(QIODevice::ReadOnly));
  QStringList paths;
  for (const QByteArray& line : store.readAll().split('\n')) {
    if (line.isEmpty()) continue;
    const QString record = QJsonDocument::fromJson(line).object().value(QStringLiteral("record")).toString();
    // 10 is the length of "<FilePath>": with the tag at position 20 the path starts at 30 and runs
    // up to the closing tag.
    const qsizetype from = record.indexOf(QStringLiteral("<FilePath>")) + 10;
    paths << record.mid(from, record.indexOf(QStringLiteral("</FilePath>")) - from);
  }
  paths.sort();
  // Lists, not sets: a file recorded twice fails as surely as one left out.
  EXPECT_EQ(paths, expected);
}

// The cache folder fills up while the archive is packed: a tiny tmpfs over it where mounting is
// allowed, else a file-size limit on the host. The build stops with the archive's message before
// anything is written; the layout stays for another try, which works once there is room.
TEST_F(FaultTest, CacheFolderFullWhilePacking) {
  const FileTree first = BurnFirstSession();
  // 1 MiB of noise against a limit of 64 KiB: even packed it is about sixteen times too large.
  driver_.MakeFile(QStringLiteral("secret/big.bin"), NoiseBytes(1 << 20, 13));
  // The child mounts over this folder before the host program runs, so the folder has to exist
  // already.
  QDir().mkpath(Cache());
  // Encoded before the fork because the child step may not allocate memory; it only uses the
  // finished bytes.
  const QByteArray cache = QFile::encodeName(Cache());
  const QString password = QStringLiteral("Full!Disk42x");
  // Used by both runs below, so the layout and password of the failed try are the ones that later
  // succeed.
  const QString script = QStringLiteral(
                             "recorders-wait 1\n"     // 1
                             "drop secret/big.bin\n"  // 2
                             "start\n"                // 3
                             "password \"%1\"\n"      // 4
                             "wait-finished 60000\n"  // 5
                             "dump\n")
                             .arg(password);  // 6
  LiveHost host(driver_);
  ASSERT_TRUE(host.Start(script, {Recorder(), QStringLiteral("--policy=0,1,0,0")}, [cache] {
    constexpr rlim_t kLimitBytes = 64 * 1024;
    // The host gets a mount namespace of its own, and "/" is made private before mounting so that
    // the tmpfs does not spread back to the test's view. It vanishes with the host, which leaves
    // the real folder for the second run. If one of the three calls is refused, the file-size
    // limit below takes over.
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("tmpfs", cache.constData(), "tmpfs", 0, "size=64k") == 0) {
      constexpr char kSaid[] = "cache folder: 64 KiB tmpfs\n";
      // write() is async-signal-safe, unlike the stdio functions. The length leaves out the
      // terminating zero byte. The text arrives in the run's error output, where it is looked up
      // later.
      [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kSaid, sizeof kSaid - 1);
      return;
    }
    // The limit and an ignored signal both survive exec. With SIGXFSZ at its default the host
    // would be ended at the limit; ignored, the write fails and the host has to report it.
    const rlimit limit{kLimitBytes, kLimitBytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);
    constexpr char kSaid[] = "cache folder: 64 KiB file-size limit\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kSaid, sizeof kSaid - 1);
  }));
  const HostRun full = host.Finish();
  ASSERT_TRUE(full.finishedInTime);
  // Puts into the test results which of the two limits applied; the fallback's text does not
  // contain "tmpfs".
  RecordProperty("cache_limit", full.err.contains("tmpfs") ? "tmpfs" : "file-size limit");
  // A build that fails is an outcome the script reports, not a failure of the script, so the host
  // still exits with 0.
  EXPECT_EQ(full.exitCode, 0) << full.out.toStdString();

  const QString archiveMessage = QStringLiteral("添加文件失败(%1/File.dat)!").arg(Cache());
  const QJsonArray finished = full.Result(5).value(QStringLiteral("finished")).toArray();
  // The same code and text are expected whichever limit applied. Exactly one finished message may
  // arrive.
  EXPECT_EQ(finished, (QJsonArray{QJsonObject{{QStringLiteral("hr"), QStringLiteral("0x8007001D")},
                                              {QStringLiteral("text"), archiveMessage}}}));
  EXPECT_EQ(EventTexts(full, QStringLiteral("status")).last(),
            archiveMessage + QStringLiteral(" - Error:0x8007001D"));
  EXPECT_TRUE(full.BoxTexts().isEmpty());
  const QJsonObject after = full.Result(6);
  // The row is still there because nothing was written. After a failed write the list is empty
  // instead, as the tests below check.
  EXPECT_EQ(after.value(QStringLiteral("rows")).toArray().size(), 1);
  EXPECT_TRUE(Control(after, 1002).value(QStringLiteral("enabled")).toBool());
  EXPECT_EQ(VirtualRecorder(after, QStringLiteral("dvd")).value(QStringLiteral("sessions")).toInt(), 1);
  EXPECT_EQ(AuditRecords(driver_.AuditStore()).size(), 2u);  // the first session's only
  EXPECT_EQ(Disc(QStringLiteral("after-full")), first);

  // No child step this time, so the cache folder has its normal room again.
  const HostRun roomy = driver_.Run(script, {Recorder(), QStringLiteral("--policy=0,1,0,0")}, true);
  ASSERT_EQ(roomy.exitCode, 0) << roomy.out.toStdString();
  EXPECT_EQ(roomy.BoxTexts(), QStringList{QStringLiteral("刻录成功")});
  const FileTree disc = Disc();
  EXPECT_EQ(disc.size(), first.size() + 4);
  const ToolRun tested =
      RunTool(QStringLiteral("7z"),
              {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-p") + ArchivePasswordOf(password),
               QStringLiteral("-o") + driver_.PathOf(QStringLiteral("unpacked")),
               driver_.PathOf(QStringLiteral("disc/File.dat"))});
  ASSERT_EQ(tested.exitCode, 0) << tested.out.toStdString();
  // Rebuilt from the same size and seed as the source, so the whole content is compared.
  EXPECT_EQ(ReadTree(driver_.PathOf(QStringLiteral("unpacked"))),
            (FileTree{{"big.bin", NoiseBytes(1 << 20, 13)}}));
}

// A source file changes while the write reads it. Truncated: the image cannot be completed, the
// write fails naming the file and the medium keeps only its first session. Removed: the file is
// already open, so the disc gets it as it was when the burn started, and the audit, made from what
// went into the image, records both files as burned.
TEST_F(FaultTest, SourceFileChangedDuringTheWrite) {
  struct Case {
    const char* name;
    bool truncate;
  };
  for (const Case& c : {Case{"truncated", true}, Case{"removed", false}}) {
    SCOPED_TRACE(c.name);
    HostDriver driver;
    ASSERT_TRUE(driver.Ready());
    // Each case works with a new driver, hence its own medium and audit store. The old one moves
    // into the local variable and is destroyed at the end of the pass; Ready() is checked before
    // the swap.
    std::swap(driver_, driver);
    const FileTree first = BurnFirstSession();
    // Larger than the image's read-ahead, so the change comes before the file has been read.
    const QByteArray content = NoiseBytes(8 << 20, 14);
    const QString big = driver_.MakeFile(QStringLiteral("src/big.bin"), content);
    // Dropped ahead of big.bin, which fixes the order of the audit records checked further down.
    driver_.MakeFile(QStringLiteral("src/small.txt"), "small\n");
    LiveHost host(driver_);
    ASSERT_TRUE(host.Start(QStringLiteral("recorders-wait 1\ndrop src/small.txt src/big.bin\nstart\n"
                                          "wait-finished 60000\ndump\n"),
                           {Recorder(QStringLiteral("speed=3000"))}));
    // The write has to be under way, so that the host has already opened the file and noted its
    // size, but far from its end.
    ASSERT_TRUE(host.WaitForProgress(15, 30000));
    if (c.truncate) {
      // 1000 bytes remain of 8388608, so the image can no longer be filled as laid out.
      ASSERT_TRUE(QFile::resize(big, 1000));
    } else {
      // On Linux this removes only the name; a process that holds the file open can read it to the
      // end.
      ASSERT_TRUE(QFile::remove(big));
    }
    const HostRun run = host.Finish();
    ASSERT_TRUE(run.finishedInTime);
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
    const QJsonArray finished = run.Result(4).value(QStringLiteral("finished")).toArray();
    ASSERT_EQ(finished.size(), 1);
    const QString hr = finished[0].toObject().value(QStringLiteral("hr")).toString();
    // Holds for both cases: once a write has begun the list is cleared, whether it succeeds or
    // fails.
    EXPECT_TRUE(run.Result(5).value(QStringLiteral("rows")).toArray().isEmpty());
    std::vector<QJsonObject> records = AuditRecords(driver_.AuditStore());
    // Leaves the records of this burn, so the indexes below start at 0.
    records.erase(records.begin(), records.begin() + 2);  // the first session's
    if (c.truncate) {
      EXPECT_EQ(run.BoxTexts(), QStringList{QStringLiteral("刻录失败")});
      EXPECT_TRUE(IsFailure(hr)) << qPrintable(hr);
      // The exact code is not fixed: it is taken from the message itself, and only its sign is
      // checked above.
      EXPECT_EQ(finished[0].toObject().value(QStringLiteral("text")).toString(),
                kFailedWrite + hr + QStringLiteral(" 文件在读取时被修改(%1)").arg(big));
      EXPECT_EQ(
          VirtualRecorder(run.Result(5), QStringLiteral("dvd")).value(QStringLiteral("sessions")).toInt(), 1);
      EXPECT_EQ(Disc(), first);
      ASSERT_EQ(records.size(), 2u);
      // The failure covers the whole burn, so small.txt, which was not touched, is recorded as
      // failed too.
      for (const QJsonObject& record : records) {
        EXPECT_EQ(record.value(QStringLiteral("result")).toString(), QStringLiteral("失败"));
      }
    } else {
      EXPECT_EQ(run.BoxTexts(), QStringList{QStringLiteral("刻录成功")});
      EXPECT_EQ(hr, QStringLiteral("0x00000000"));
      FileTree expected = first;
      // The full original content, although the file no longer exists by the time the disc is
      // read.
      expected["big.bin"] = content;
      expected["small.txt"] = "small\n";
      EXPECT_EQ(Disc(), expected);
      ASSERT_EQ(records.size(), 2u);
      // Records follow the order of the drop: small.txt first, then big.bin.
      EXPECT_EQ(records[0].value(QStringLiteral("message")).toString(),
                QStringLiteral("发现刻录文件[small.txt] ") + driver_.PathOf(QStringLiteral("src/small.txt")));
      EXPECT_EQ(records[1].value(QStringLiteral("message")).toString(), QStringLiteral("发现刻录文件[big.bin] ") + big);
      for (const QJsonObject& record : records) {
        EXPECT_EQ(record.value(QStringLiteral("result")).toString(), QStringLiteral("成功"));
      }
    }
  }
}

// The recorder is unplugged during the write: the write fails with its message, the medium file
// keeps its first session, and once the recorder is back the next burn appends to it.
TEST_F(FaultTest, RecorderRemovedDuringABurn) {
  const FileTree first = BurnFirstSession();
  driver_.MakeFile(QStringLiteral("src/big.bin"), NoiseBytes(4 << 20, 15));
  driver_.MakeFile(QStringLiteral("src/after.txt"), "after the drive came back\n");
  const HostRun run = driver_.Run(QStringLiteral("recorders-wait 1\n"          // 1
                                                 "drop src/big.bin\n"          // 2
                                                 "start\n"                     // 3
                                                 "wait 1200\n"                 // 4
                                                 "virtual-remove dvd\n"        // 5
                                                 "wait-finished 20000\n"       // 6
                                                 "dump\n"                      // 7
                                                 "virtual name=dvd,file=%1\n"  // 8
                                                 "recorders-wait 1\n"          // 9
                                                 "dump\n"                      // 10
                                                 "drop src/after.txt\n"        // 11
                                                 "start\n"                     // 12
                                                 "wait-finished 20000\n"       // 13
                                                 "dump\n")
                                      .arg(Image()),  // 14
                                  {Recorder(QStringLiteral("speed=1000"))});
  ASSERT_TRUE(run.finishedInTime);
  ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
  const QStringList progress = EventTexts(run, QStringLiteral("progress"));
  // Without this a removal that came before the write would pass as one during it.
  EXPECT_TRUE(progress.contains(QStringLiteral("进度: 1%"))) << qPrintable(progress.join(QLatin1Char(',')));

  // In this order: the failure belongs to big.bin, the success to the burn after the recorder came
  // back.
  EXPECT_EQ(run.BoxTexts(), (QStringList{QStringLiteral("刻录失败"), QStringLiteral("刻录成功")}));
  const QJsonArray finished = run.Result(6).value(QStringLiteral("finished")).toArray();
  ASSERT_EQ(finished.size(), 1);
  const QString hr = finished[0].toObject().value(QStringLiteral("hr")).toString();
  EXPECT_TRUE(IsFailure(hr)) << qPrintable(hr);
  // Nothing follows the code here, unlike the message for a changed source file, which names the
  // file.
  EXPECT_EQ(finished[0].toObject().value(QStringLiteral("text")).toString(), kFailedWrite + hr);
  EXPECT_TRUE(run.Result(7).value(QStringLiteral("rows")).toArray().isEmpty());
  EXPECT_TRUE(run.Result(7).value(QStringLiteral("virtualRecorders")).toArray().isEmpty());

  const QJsonObject back = VirtualRecorder(run.Result(10), QStringLiteral("dvd"));
  EXPECT_EQ(back.value(QStringLiteral("sessions")).toInt(), 1);
  EXPECT_EQ(back.value(QStringLiteral("mediaStateBits")).toInt(), kMediaStateAppendable);
  EXPECT_EQ(VirtualRecorder(run.Result(14), QStringLiteral("dvd")).value(QStringLiteral("sessions")).toInt(),
            2);
  // big.bin must be absent: its write never completed a session.
  FileTree expected = first;
  expected["after.txt"] = "after the drive came back\n";
  EXPECT_EQ(Disc(), expected);

  const std::vector<QJsonObject> records = AuditRecords(driver_.AuditStore());
  // Two from the first session, one for the failed big.bin and one for after.txt, in that order.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[2].value(QStringLiteral("result")).toString(), QStringLiteral("失败"));
  EXPECT_EQ(records[3].value(QStringLiteral("result")).toString(), QStringLiteral("成功"));
}

// 10,000 policy payloads of random sizes and bytes from another thread through the host's control
// socket while a burn writes. The running burn keeps the policy it started with; every payload
// that is not 16 bytes shows its box; afterwards a known policy applies and the next burn works.
TEST_F(FaultTest, PolicyFloodWhileABurnRuns) {
  const FileTree first = BurnFirstSession();
  // 6 MiB at the reduced speed keeps the burn writing for as long as the flood lasts, which is
  // checked after it.
  driver_.MakeFile(QStringLiteral("src/big.bin"), NoiseBytes(6 << 20, 16));
  driver_.MakeFile(QStringLiteral("src/after.txt"), "after the flood\n");
  const QString socketPath = driver_.PathOf(QStringLiteral("runtime/control"));
  LiveHost host(driver_);
  ASSERT_TRUE(
      host.Start(QStringLiteral("recorders-wait 1\n"     // 1
                                "drop src/big.bin\n"     // 2
                                "start\n"                // 3
                                "wait-finished 60000\n"  // 4
                                "policy 0,0,0,0\n"       // 5: waits until the queue has delivered everything
                                "virtual name=dvd,speed=0\n"  // 6
                                "recorders-wait 1\n"          // 7
                                "drop src/after.txt\n"        // 8
                                "start\n"                     // 9
                                "wait-finished 60000\n"       // 10
                                "dump\n"),                    // 11
                 {Recorder(QStringLiteral("speed=1000")), QStringLiteral("--control=") + socketPath}));
  // The result of "start" is in, so the burn has taken up its policy before the first payload is
  // sent.
  ASSERT_TRUE(host.WaitForLine(3, 30000));

  constexpr int kPayloads = 10000;
  // These four are shared by the test's thread, the flood and its reader. "over" is set on each
  // way out of the flood; "connected" tells a refused connection from a finished flood.
  std::atomic<int> invalid{0};
  std::atomic<int> acknowledged{0};
  std::atomic<bool> connected{false};
  std::atomic<bool> over{false};
  std::thread flood([&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    // The structure starts out zeroed and the copy stops one byte short of the field, so the path
    // stays terminated.
    std::memcpy(address.sun_path, path.constData(),
                std::min<std::size_t>(path.size(), sizeof address.sun_path - 1));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      // Without this the main thread would keep waiting until its 60 seconds were up.
      over = true;
      return;
    }
    connected = true;
    QRandomGenerator random(20261222);
    QByteArray commands;
    for (int i = 0; i < kPayloads; ++i) {
      // A quarter of the payloads get the valid size outright; the rest take 0 to 40 bytes, and 1
      // in 41 of those is 16 by chance. About 7300 of 10000 are therefore invalid, and the exact
      // number is counted as they are made.
      const int size = random.bounded(4) == 0 ? 16 : static_cast<int>(random.bounded(41));
      if (size != 16) ++invalid;
      QByteArray payload(size, Qt::Uninitialized);
      for (char& byte : payload) byte = static_cast<char>(random.bounded(256));
      // The bytes 01 ff become the line "policy-hex 01ff". Hex keeps a random newline byte from
      // splitting a command.
      commands += "policy-hex " + payload.toHex() + '\n';
    }
    // Replies are read as they come so that neither side's buffer fills.
    std::thread reader([&] {
      QByteArray pending;
      char buffer[65536];
      while (acknowledged < kPayloads) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // The connection ended early; the count then stays short and the check after the flood
        // reports it.
        if (n <= 0) return;
        pending.append(buffer, n);
        qsizetype end = 0;
        // A read may end inside a reply, so the rest stays in pending until its newline arrives.
        while ((end = pending.indexOf('\n')) >= 0) {
          if (pending.left(end) == "ok") ++acknowledged;
          pending.remove(0, end + 1);
        }
      }
    });
    for (qsizetype sent = 0; sent < commands.size();) {
      const ssize_t n = ::write(fd, commands.constData() + sent, static_cast<size_t>(commands.size() - sent));
      if (n <= 0) break;
      // A socket may take only part of the buffer; the next round goes on from there.
      sent += n;
    }
    // The reader still uses the descriptor, so it has to finish before the close.
    reader.join();
    ::close(fd);
    over = true;
  });
  // The test's thread must keep reading the host's output here. If the pipe filled, the host would
  // block, stop answering, and the flood would never end.
  const bool floodEnded = host.ReadUntil([&] { return over.load(); }, 60000);
  // Joined before the assertions: the thread works on local variables by reference, and a joinable
  // thread must not be destroyed.
  flood.join();
  EXPECT_TRUE(floodEnded);
  EXPECT_TRUE(connected);
  EXPECT_EQ(acknowledged, kPayloads);
  // The flood was over while the first burn still wrote.
  EXPECT_FALSE(host.WaitFor(
                       [](const QJsonObject& line) {
                         // Looks for the result of wait-finished. The timeout of 0 covers only
                         // lines that have already arrived, so finding none means the first burn
                         // had not ended.
                         return line.contains(QStringLiteral("finished")) &&
                                line.value(QStringLiteral("line")).toInt() == 4;
                       },
                       0)
                   .has_value());
  const HostRun run = host.Finish();
  ASSERT_TRUE(run.finishedInTime);
  EXPECT_EQ(run.exitCode, 0) << run.err.right(2000).toStdString();
  EXPECT_TRUE(run.badLines.isEmpty());

  const QStringList boxes = run.BoxTexts();
  // Equality in both directions: an invalid payload without a box fails, and so does a valid one
  // that shows it.
  EXPECT_EQ(boxes.count(QStringLiteral("收到无效的刻录策略!")), invalid.load());
  EXPECT_EQ(boxes.count(QStringLiteral("刻录成功")), 2);
  // The two successful burns account for the rest, so no other kind of box appeared during the
  // flood.
  EXPECT_EQ(boxes.size(), invalid + 2);
  EXPECT_EQ(run.Result(4).value(QStringLiteral("finished")).toArray(),
            QJsonArray{(QJsonObject{{QStringLiteral("hr"), QStringLiteral("0x00000000")},
                                    {QStringLiteral("text"), QString()}})});
  const QJsonObject last = run.Result(11);
  EXPECT_TRUE(Control(last, 1002).value(QStringLiteral("enabled")).toBool());
  EXPECT_FALSE(Control(last, 1013).value(QStringLiteral("checked")).toBool());
  EXPECT_FALSE(Control(last, 1012).value(QStringLiteral("checked")).toBool());

  FileTree expectedDisc = first;
  // Plain files, not a package: had a flooded policy reached the running burn, the disc could have
  // held an archive instead.
  expectedDisc["big.bin"] = NoiseBytes(6 << 20, 16);
  expectedDisc["after.txt"] = "after the flood\n";
  EXPECT_EQ(Disc(), expectedDisc);
}

// Random script lines, seeded: commands with random words, quotes, escapes and bytes, paths with
// names that are not valid UTF-8. Every line gets its one result, every output line is one JSON
// object, the host ends normally, the first session of the medium survives and the window still
// burns afterwards.
TEST_F(FaultTest, RandomScriptLines) {
  const FileTree first = BurnFirstSession();
  // "missing" is deliberately never created, and several names hold bytes that are not valid
  // UTF-8.
  const QByteArrayList names = {"a.txt",     "caf\xe9.txt", "d\xff\xfe", "d\xff\xfe/in\x80ner.bin",
                                "sub",       "sub/x y.doc", "missing",   "\xc3\x28",
                                "new folder"};
  // The host runs in the driver's folder, so the script can reach these files as "r/...".
  const QByteArray pool = QFile::encodeName(driver_.PathOf(QStringLiteral("r")));
  for (const QByteArray& name : names) {
    if (name == "missing") continue;
    // A dot marks a file and the others are folders. WriteBytesAt creates the parents of names
    // with a slash.
    if (name.contains('.')) {
      ASSERT_TRUE(WriteBytesAt(pool + '/' + name, "content of " + name));
    } else {
      ASSERT_TRUE(MakeFolderAt(pool + '/' + name));
    }
  }
  // 8 runs of 2000 lines when long tests are asked for, otherwise one run of 150.
  const int seeds = LongTests() ? 8 : 1;
  const int linesPerSeed = LongTests() ? 2000 : 150;
  for (int seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE(seed);
    // The same seed gives the same script, and the trace above names the seed of a failure, so it
    // can be repeated.
    QRandomGenerator random(static_cast<quint32>(seed));
    auto pick = [&random](const QByteArrayList& from) {
      return from.at(random.bounded(static_cast<int>(from.size())));
    };
    auto word = [&] {
      QByteArray bytes;
      // 0 to 11 printable characters without blanks. The word may be empty or contain quotes,
      // backslashes and "#".
      const int length = random.bounded(12);
      for (int i = 0; i < length; ++i) bytes += static_cast<char>(random.bounded(0x21, 0x7F));
      return bytes;
    };
    auto quoted = [&](const QByteArray& raw) {
      QByteArray out = "\"";
      for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        // Byte e9 is written as the four characters \xe9 and byte 01 as \x01, so the script line
        // itself stays printable ASCII. A blank stays as it is inside the quotes.
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\')
          out += "\\x" + QByteArray::number(byte, 16).rightJustified(2, '0');
        else
          out += c;
      }
      return out + '"';
    };
    auto path = [&] { return quoted("r/" + pick(names)); };
    const QByteArrayList commands = {"virtual",        "virtual-remove", "virtual-eject", "virtual-insert",
                                     "recorders-wait", "recorder",       "title",         "add-files",
                                     "add-folder",     "drop",           "select",        "expand",
                                     "collapse",       "rename",         "select-row",    "remove",
                                     "right-click",    "start",          "stop",          "command",
                                     "policy",         "policy-hex",     "password",      "password-cancel",
                                     "password-close", "wait",           "wait-finished", "dump",
                                     "echo",           "frobnicate"};
    QByteArray script;
    for (int line = 0; line < linesPerSeed; ++line) {
      const QByteArray command = pick(commands);
      QByteArray text = command;
      // Three of the twelve values give malformed lines; the other nine give the command arguments
      // of its own kind, about 112 lines in 150. Commands without a branch below go out bare.
      switch (random.bounded(12)) {
        case 0:  // not a command at all
          text = word() + ' ' + word();
          break;
        case 1:  // a broken quote or escape
          text += random.bounded(2) ? QByteArray(" \"open") : QByteArray(" \"\\q\"");
          break;
        case 2:  // raw bytes, unquoted
          // A newline inside the bytes would make two lines of one. The result can still be empty,
          // all blanks or start with "#", which the count of commands below allows for.
          text = NoiseBytes(random.bounded(40), random.generate()).replace('\n', ' ');
          break;
        default:
          if (command == "virtual") {
            const QByteArrayList keys = {
                "type=" + pick({"CD-R", "DVD+R", "BD-R", "floppy", "7"}),
                "state=" + pick({"blank", "appendable", "closed", "none", "damaged", "x"}),
                "capacity=" + QByteArray::number(random.bounded(-5, 400000)),
                "speed=" + QByteArray::number(random.bounded(0, 5000)),
                "product=" + word(),
                "tray=" + pick({"auto", "manual", "?"})};
            // Two settings are drawn independently, so the same key may come twice. The name is
            // never dvd, so these lines do not redefine the recorder that holds the first session.
            text += " name=" + pick({"r2", "r3", "bad name"}) + ',' + pick(keys) + ',' + pick(keys);
          } else if (command.startsWith("virtual-")) {
            text += ' ' + pick({"dvd", "r2", "r3", "nosuch"});
          } else if (command == "add-files" || command == "drop") {
            for (int n = random.bounded(4); n > 0; --n) text += ' ' + path();
          } else if (command == "add-folder") {
            if (random.bounded(3)) text += ' ' + path();
          } else if (command == "select" || command == "expand" || command == "collapse") {
            text += ' ' + quoted(pick({"", "/", "d\xff\xfe", "sub", "nosuch", "sub/deeper"}));
          } else if (command == "rename") {
            // The new name ends in a byte that makes it invalid UTF-8.
            text += ' ' + quoted(pick({"d\xff\xfe", "sub"})) + ' ' + quoted(word() + "\xe4");
          } else if (command == "title") {
            text += ' ' + quoted(word() + "\x01\xfe" + word());
          } else if (command == "right-click") {
            text += ' ' + pick({"tree", "list", "elsewhere"});
            if (random.bounded(2))
              text += ' ' + QByteArray::number(random.bounded(-50, 900)) + ' ' +
                      QByteArray::number(random.bounded(-50, 600));
            if (random.bounded(2)) text += " choose " + pick({"添加文件", "移除", "nothing"});
          } else if (command == "remove") {
            text += ' ' + pick({"tree", "list", "elsewhere", "nowhere"});
          } else if (command == "command") {
            text += ' ' + pick({"1001", "1002", "40004", "40005", "40008", "0", "-1", "99999"});
          } else if (command == "policy") {
            text += ' ' + QByteArray::number(random.bounded(3)) + ',' +
                    QByteArray::number(random.bounded(3)) + ",0," + QByteArray::number(random.bounded(2));
          } else if (command == "policy-hex") {
            // 0 to 23 bytes, so the valid size of 16 comes up now and then.
            text += ' ' + quoted(NoiseBytes(random.bounded(24), random.generate()).toHex());
          } else if (command == "password") {
            text += ' ' + quoted(pick({"Zz9!zz9!zz9!", "short", "Rnd#Pass1234"})) +
                    (random.bounded(2) ? QByteArray(" level 机密") : QByteArray());
          } else if (command == "wait" || command == "wait-finished") {
            // At most 39, so that thousands of lines still fit into the time limit.
            text += ' ' + QByteArray::number(random.bounded(40));
          } else if (command == "recorders-wait") {
            text += ' ' + QByteArray::number(random.bounded(3)) + " 50";
          } else if (command == "select-row" || command == "recorder") {
            text += ' ' + (random.bounded(2) ? QByteArray::number(random.bounded(-1, 4)) : quoted(word()));
          } else if (command == "echo") {
            text += ' ' + quoted(NoiseBytes(random.bounded(8), random.generate()));
          }
      }
      script += text + '\n';
    }
    // Afterwards: no burn left running, no dialog left open, and the window still burns.
    const QString finalImage = driver_.PathOf(QStringLiteral("final-%1.iso").arg(seed));
    // The order matters. The running burn ends and the dialog closes before the policy is reset;
    // r2 and r3 go and dvd is attached again, in case a random line removed it, so that exactly
    // two recorders are left to wait for. The burn then goes to a new blank image for each seed.
    script +=
        "wait-finished 30000\n"
        "password-cancel\n"
        "policy 0,0,0,0\n"
        "virtual-remove r2\n"
        "virtual-remove r3\n"
        "virtual name=dvd,file=" +
        QFile::encodeName(Image()) +
        "\n"
        "virtual name=final,state=blank,file=" +
        QFile::encodeName(finalImage) +
        "\n"
        "recorders-wait 2\n"
        "recorder final\n"
        "select\n"
        "drop r/a.txt\n"
        "start\n"
        "wait-finished 30000\n"
        "dump\n";
    // Lines with a command: the script's blanks are space, tab and carriage return.
    int commandLines = 0;
    for (const QByteArray& line : script.split('\n')) {
      qsizetype first = 0;
      while (first < line.size() && (line[first] == ' ' || line[first] == '\t' || line[first] == '\r'))
        ++first;
      // Blank lines and lines starting with "#" get no result, nor does the empty piece after the
      // last newline.
      if (first < line.size() && line[first] != '#') ++commandLines;
    }

    LiveHost host(driver_);
    ASSERT_TRUE(host.StartBytes(script, {Recorder()}));
    const HostRun run = host.Finish(240000);
    ASSERT_TRUE(run.finishedInTime);
    // Random lines are expected to fail, so 1 is accepted as well as 0; a crash or a kill would
    // give -1.
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode << run.err.right(3000).toStdString();
    EXPECT_TRUE(run.badLines.isEmpty()) << qPrintable(run.badLines.join(QLatin1Char('\n')));
    // One result per line; a command that opened a dialog answers after the lines that served it.
    int results = 0;
    std::set<int> answered;
    for (const QJsonObject& line : run.lines) {
      if (!line.contains(QStringLiteral("cmd"))) continue;
      ++results;
      // insert() reports whether the number was new, so a line answered twice fails here even if
      // another went unanswered and the total still fits.
      EXPECT_TRUE(answered.insert(line.value(QStringLiteral("line")).toInt()).second)
          << line.value(QStringLiteral("line")).toInt();
    }
    EXPECT_EQ(results, commandLines);
    int failed = 0;
    // Recorded for the reader of the results, not checked: how many lines fail depends on the
    // seed.
    for (const QJsonObject& line : run.lines) failed += line.contains(QStringLiteral("error")) ? 1 : 0;
    RecordProperty("seed_" + std::to_string(seed),
                   QStringLiteral("%1 commands, %2 failed, %3 boxes, %4 finished messages, %5 dialogs")
                       .arg(results)
                       .arg(failed)
                       .arg(run.BoxTexts().size())
                       .arg(run.Events(QStringLiteral("finished")).size())
                       .arg(run.Events(QStringLiteral("dialog")).size())
                       .toStdString());

    // The tail's burn worked, and what the first session put on the medium is still there.
    const QJsonObject last = run.Last(QStringLiteral("dump"));
    EXPECT_FALSE(last.value(QStringLiteral("workerRunning")).toBool());
    // last() on an empty list is not allowed, so this has to stop the test first.
    ASSERT_FALSE(run.BoxTexts().isEmpty());
    EXPECT_EQ(run.BoxTexts().last(), QStringLiteral("刻录成功")) << run.out.right(3000).toStdString();
    ASSERT_TRUE(ExtractWithXorriso(finalImage, driver_.PathOf(QStringLiteral("final"))));
    // Without a password package the file lies on the disc as it is; at() throws if it is missing,
    // which also fails the test.
    EXPECT_EQ(ReadTree(driver_.PathOf(QStringLiteral("final"))).at("a.txt"), QByteArray("content of a.txt"));
    FileTree disc = Disc();
    // Only the first session's entries are compared, since random burns may have added sessions
    // and files to this medium.
    for (const auto& [name, content] : first) {
      EXPECT_EQ(disc[name], content) << name.toStdString();
    }
  }
}

// A tree of seeded random names, bytes 0x01 to 0xFF without "/" (most of them not valid UTF-8),
// burned as it is: the disc's Rock Ridge tree read by xorriso has the same names, byte for byte,
// and the same content; 7z reads the image too; the audit has one record per file, no two alike.
TEST_F(FaultTest, RandomPathNames) {
  const int seeds = LongTests() ? 6 : 1;
  for (int seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE(seed);
    HostDriver driver;
    ASSERT_TRUE(driver.Ready());
    // A new driver for each seed gives a blank medium and an empty audit store, which the exact
    // comparisons below depend on.
    std::swap(driver_, driver);
    QRandomGenerator random(static_cast<quint32>(1000 + seed));
    std::set<QByteArray> used;
    auto name = [&] {
      while (true) {
        QByteArray bytes;
        // The upper bound is excluded: 1 to 23 bytes.
        const int length = random.bounded(1, 24);
        for (int i = 0; i < length; ++i) {
          char c = 0;
          do {
            // 1 to 255: a zero byte cannot be part of a file name, and "/" separates folders.
            c = static_cast<char>(random.bounded(1, 256));
          } while (c == '/');
          bytes += c;
        }
        // Names with a leading dot are left out, which also rules out "." and "..". The set covers
        // the whole tree, so no name repeats even in different folders.
        if (bytes.startsWith('.') || !used.insert(bytes).second) continue;
        return bytes;
      }
    };
    const QByteArray top = QFile::encodeName(driver_.PathOf(QStringLiteral("names")));
    // Keyed like the result of ReadTree, by relative path in bytes, so the two can be compared
    // directly.
    FileTree source;
    int files = 0;
    const QByteArray folder = name();
    ASSERT_TRUE(MakeFolderAt(top + '/' + folder));
    source[folder] = "<folder>";
    // One folder, three subfolders with four files each and one loose file: 13 files and 17
    // entries in all.
    for (int sub = 0; sub < 3; ++sub) {
      const QByteArray subfolder = folder + '/' + name();
      ASSERT_TRUE(MakeFolderAt(top + '/' + subfolder));
      source[subfolder] = "<folder>";
      for (int i = 0; i < 4; ++i) {
        const QByteArray file = subfolder + '/' + name();
        const int size = random.bounded(1, 5000);
        const QByteArray content = NoiseBytes(size, random.generate());
        ASSERT_TRUE(WriteBytesAt(top + '/' + file, content));
        source[file] = content;
        ++files;
      }
    }
    const QByteArray loose = name();
    ASSERT_TRUE(WriteBytesAt(top + '/' + loose, "loose file"));
    source[loose] = "loose file";
    ++files;
    auto quoted = [](const QByteArray& raw) {
      QByteArray out = "\"";
      for (const char c : raw)
        out += "\\x" + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
      return out + '"';
    };
    // Folder and loose file are dropped separately, so both stand at the top of the disc, as in
    // the source tree.
    const QByteArray script =
        "recorders-wait 1\n"
        "drop " +
        quoted(top + '/' + folder) + ' ' + quoted(top + '/' + loose) +
        "\n"
        "dump\n"
        "start\n"
        "wait-finished 60000\n";
    LiveHost host(driver_);
    // A blank medium: the single session holds this tree and nothing else.
    ASSERT_TRUE(host.StartBytes(script, {Recorder(QStringLiteral("state=blank"))}));
    const HostRun run = host.Finish();
    ASSERT_TRUE(run.finishedInTime);
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_EQ(run.BoxTexts(), QStringList{QStringLiteral("刻录成功")}) << run.out.toStdString();
    EXPECT_EQ(Disc(), source);
    ASSERT_TRUE(ExtractWith7z(Image(), driver_.PathOf(QStringLiteral("by-7z"))));
    // Only the number of entries is compared, because Joliet names cannot carry these bytes
    // unchanged.
    EXPECT_EQ(ReadTree(driver_.PathOf(QStringLiteral("by-7z"))).size(), source.size());
    std::set<QString> paths;
    for (const QJsonObject& record : AuditRecords(driver_.AuditStore())) {
      EXPECT_EQ(record.value(QStringLiteral("result")).toString(), QStringLiteral("成功"));
      paths.insert(record.value(QStringLiteral("message")).toString());
    }
    // The messages go into a set, so two files whose names came out alike in the audit would make
    // it smaller than the 13 files burned.
    EXPECT_EQ(static_cast<int>(paths.size()), files);
    // Emptied by bytes while the driver still exists, because Qt's own removal cannot handle these
    // names.
    EmptyFolder(driver_.Folder());
  }
}

}  // namespace
