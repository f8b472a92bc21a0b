// The nodes as programs other than libburn see them: stat, ls, the drive list of xorriso; paths the config
// does not name pass through; a bad config emulates nothing and says why.
#include "tests/mmcdrive/MmcDriveTestSupport.h"

#include <unistd.h>

namespace {

class NodeTest : public MmcDriveTest {};

TEST_F(NodeTest, ConfiguredNodesAreCdromBlockDevices) {
  Configure({QStringLiteral("node=/dev/sr0,profile=DVD+R,state=blank,image=DIR/a.img,vendor=PIONEER,product=BD-RW BDR-209"),
             QStringLiteral("node=/dev/sr1,profile=CD-R,state=none,image=DIR/b.img,mode=0600")});
  const ToolRun st = Run(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%n %F %t:%T %a %g"),
                                                 QStringLiteral("/dev/sr0"), QStringLiteral("/dev/sr1"),
                                                 QStringLiteral("/dev/null")});
  ASSERT_EQ(st.exitCode, 0) << st;
  EXPECT_EQ(st.output, QStringLiteral("/dev/sr0 block special file b:0 660 24\n"
                                      "/dev/sr1 block special file b:1 600 24\n"
                                      "/dev/null character special file 1:3 666 0\n"));

  const ToolRun ls = Run(QStringLiteral("ls"), {QStringLiteral("/dev")});
  ASSERT_EQ(ls.exitCode, 0) << ls;
  const QStringList names = ls.output.split(QLatin1Char('\n'));
  EXPECT_EQ(names.count(QStringLiteral("sr0")), 1) << ls;
  EXPECT_EQ(names.count(QStringLiteral("sr1")), 1) << ls;
  EXPECT_EQ(names.count(QStringLiteral("null")), 1) << ls;

  const ToolRun devices = Xorriso({QStringLiteral("-devices")});
  ASSERT_EQ(devices.exitCode, 0) << devices;
  EXPECT_EQ(Lines(devices, QStringLiteral("0  -dev")), QStringList{QStringLiteral("0  -dev '/dev/sr0' rwrw-- :  'PIONEER ' 'BD-RW BDR-209' ")});
  EXPECT_EQ(Lines(devices, QStringLiteral("1  -dev")), QStringList{QStringLiteral("1  -dev '/dev/sr1' rw---- :  'MMCDRIVE' 'Emulated Writer' ")});
}

TEST_F(NodeTest, UnnamedNodesPassThrough) {
  Configure({QStringLiteral("node=/dev/sr0,profile=DVD+R,state=blank,image=DIR/a.img")});
  const ToolRun st = Run(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%n"), QStringLiteral("/dev/sr9")});
  EXPECT_EQ(st.exitCode, 1) << st;
  // QProcess runs the program by its full path, which stat names itself by
  EXPECT_EQ(st.output, QStandardPaths::findExecutable(QStringLiteral("stat")) +
                           QStringLiteral(": cannot statx '/dev/sr9': No such file or directory\n"));
  const ToolRun toc = Xorriso({QStringLiteral("-indev"), QStringLiteral("/dev/sr9"), QStringLiteral("-toc")});
  EXPECT_NE(toc.exitCode, 0) << toc;
  EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("a.img"))));
}

TEST_F(NodeTest, BadConfigEmulatesNothing) {
  Configure({QStringLiteral("node=/dev/sr0,profile=DVD-X,state=blank,image=DIR/a.img")});
  const ToolRun devices = Xorriso({QStringLiteral("-devices")});
  EXPECT_TRUE(devices.output.split(QLatin1Char('\n'))
                  .contains(QStringLiteral("mmcdrive: %1:1: unknown profile 'DVD-X'; no drive is emulated")
                                .arg(Path(QStringLiteral("drives.conf")))))
      << devices;
  EXPECT_TRUE(Lines(devices, QStringLiteral("0  -dev")).isEmpty()) << devices;
}

// A node whose mode the caller does not pass is refused as the kernel refuses it (root: xorriso runs as nobody).
TEST_F(NodeTest, NodeClosedToTheUserIsRefused) {
  Configure({QStringLiteral("node=/dev/sr0,profile=DVD+R,state=blank,image=DIR/a.img,mode=0600")});
  // the config stays readable for the other user
  ASSERT_TRUE(QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                     QFile::ReadOther | QFile::ExeOther));
  QStringList args{QStringLiteral("xorriso"), QStringLiteral("-devices")};
  if (geteuid() == 0)
    args = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")} + args;
  const ToolRun devices = Run(geteuid() == 0 ? QStringLiteral("setpriv") : args.takeFirst(), args);
  EXPECT_TRUE(devices.output.split(QLatin1Char('\n'))
                  .contains(QStringLiteral("libburn : NOTE : Failed to open device '/dev/sr0' : Permission denied")))
      << devices;
  EXPECT_TRUE(Lines(devices, QStringLiteral("0  -dev")).isEmpty()) << devices;
}

// One xorriso holds the drive (open with O_EXCL and an fcntl lock, as libburn takes it); a second one finds it
// busy, and gets it once the first has let go.
TEST_F(NodeTest, DriveHeldByAnotherProcessIsBusy) {
  Configure({QStringLiteral("node=/dev/sr0,profile=DVD+R,state=blank,image=DIR/a.img")});
  QProcess holder;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(MMCDRIVE_LIBRARY));
  env.insert(QStringLiteral("MMCDRIVE_CONFIG"), Path(QStringLiteral("drives.conf")));
  holder.setProcessEnvironment(env);
  holder.setProcessChannelMode(QProcess::MergedChannels);
  // longer than the second xorriso's four attempts two seconds apart
  holder.start(QStringLiteral("xorriso"), {QStringLiteral("-outdev"), QStringLiteral("/dev/sr0"), QStringLiteral("-sleep"),
                                           QStringLiteral("60")});
  QByteArray seen;
  while (!seen.contains("Drive current: -outdev '/dev/sr0'") && holder.waitForReadyRead(kToolWaitMs)) seen += holder.readAll();
  ASSERT_TRUE(seen.contains("Drive current: -outdev '/dev/sr0'")) << seen.toStdString();

  const ToolRun busy = Xorriso({QStringLiteral("-outdev"), QStringLiteral("/dev/sr0"), QStringLiteral("-toc")});
  EXPECT_EQ(busy.exitCode, 5) << busy;
  EXPECT_TRUE(busy.output.split(QLatin1Char('\n'))
                  .contains(QStringLiteral("libburn : SORRY : Cannot open busy device '/dev/sr0' : Device or resource busy")))
      << busy;

  holder.kill();
  holder.waitForFinished();
  const ToolRun free = Xorriso({QStringLiteral("-outdev"), QStringLiteral("/dev/sr0"), QStringLiteral("-toc")});
  EXPECT_EQ(free.exitCode, 0) << free;
  EXPECT_EQ(Lines(free, QStringLiteral("Media status")).value(0), QStringLiteral("Media status : is blank")) << free;
}

}  // namespace
