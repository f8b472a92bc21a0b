// zelburn-host run as a user runs it (offscreen), with the real plug-in beside it.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <csignal>
#include <cstring>

namespace {

// Runs zelburn-host as a child process and judges it from outside, by its output, its exit code
// and the files it leaves. Typically a test calls Start, waits with WaitFor for the control socket
// line, sends commands through Send, which launches the same program as a client, and ends with
// Finish. Standard output gathers in out_, so a check for a late or absent line belongs after
// Finish, which collects the rest. The limit here turns a hung process into a failed test instead
// of an endless wait.
constexpr int kTimeoutMs = 30000;

// Read from the environment at each call. If the variable is unset, HostPath becomes
// "/zelburn-host" and the start fails.
QString Stage() { return QString::fromLocal8Bit(qgetenv("ZEL_STAGE_DIR")); }
QString HostPath() { return Stage() + QStringLiteral("/zelburn-host"); }

// Builds a whole output line, newline included: Said("unloaded, exit 0") gives "zelburn-host:
// unloaded, exit 0\n", so a longer line that merely begins with this text does not match.
QByteArray Said(const char* text) { return QByteArray("zelburn-host: ") + text + '\n'; }
QByteArray Said(const QString& text) { return Said(text.toUtf8().constData()); }

class HostProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // These are names in the fresh folder; nothing exists at either path until a test or the host
    // creates it.
    socket_ = dir_.filePath(QStringLiteral("control"));
    audit_ = dir_.filePath(QStringLiteral("audit.jsonl"));
  }
  void TearDown() override {
    // A failed ASSERT leaves the test before it has told the host to quit, so a host still running
    // is killed here and waited for.
    if (host_.state() != QProcess::NotRunning) {
      host_.kill();
      host_.waitForFinished(kTimeoutMs);
    }
  }

  void Start(QStringList args) {
    args << QStringLiteral("--audit-store") << audit_;
    host_.start(HostPath(), args);
    // A failure here leaves Start but not the calling test, which goes on to its next check.
    ASSERT_TRUE(host_.waitForStarted(kTimeoutMs));
  }

  // Reads the host's output until it contains `text`.
  bool WaitFor(const QByteArray& text) {
    QElapsedTimer timer;
    timer.start();
    // Text that an earlier read already brought in counts at once, without waiting.
    while (!out_.contains(text)) {
      if (timer.elapsed() > kTimeoutMs || host_.state() == QProcess::NotRunning) {
        // A host that has ended may have left unread output, so it is read once more before the
        // answer is given.
        out_ += host_.readAllStandardOutput();
        return out_.contains(text);
      }
      // The short wait lets the loop look at the clock and the host's state about ten times a
      // second even when the host is silent.
      host_.waitForReadyRead(100);
      out_ += host_.readAllStandardOutput();
    }
    return true;
  }

  // Runs "zelburn-host --send" and returns its exit code and output.
  std::pair<int, QByteArray> Send(const QStringList& command) {
    QProcess client;
    client.start(HostPath(), QStringList{QStringLiteral("--send"), socket_} + command);
    EXPECT_TRUE(client.waitForFinished(kTimeoutMs));
    // Both channels are joined, so a test compares the reply without regard to where the client
    // printed it.
    return {client.exitCode(), client.readAllStandardOutput() + client.readAllStandardError()};
  }

  int Finish() {
    // Call this once, after something has made the host end: waitForFinished also returns false
    // for a process already known to have finished.
    EXPECT_TRUE(host_.waitForFinished(kTimeoutMs));
    EXPECT_EQ(host_.exitStatus(), QProcess::NormalExit);  // static destruction after main included
    out_ += host_.readAllStandardOutput();
    return host_.exitCode();
  }

  // Declared before host_ and so destroyed after it: the folder outlives the process that uses it.
  QTemporaryDir dir_;
  QString socket_;
  QString audit_;
  QProcess host_;
  QByteArray out_;
};

TEST_F(HostProgramTest, ShowsThePluginWindowAsksForThePolicyAndTakesControlCommands) {
  Start({QStringLiteral("--control"), socket_, QStringLiteral("--policy"), QStringLiteral("0,1,0,0")});
  ASSERT_TRUE(WaitFor(Said(QStringLiteral("control socket ") + socket_))) << out_.toStdString();
  // This and the next checks search what has been read so far without waiting, so they rely on the
  // host printing these lines before the control socket line.
  EXPECT_TRUE(out_.contains(Said(QStringLiteral("message queue available; audit store ") + audit_)));
  EXPECT_TRUE(
      out_.contains(Said(QStringLiteral("loaded %1/ZelBurnCtlUI.so (Tessel_ZelBurnUi)").arg(Stage()))));
  EXPECT_TRUE(out_.contains(Said("windows offered: 1")));
  EXPECT_TRUE(out_.contains(Said(
      "window \"光盘刻录\": config ZelBurnCtrl.ini, icon StdIcon1, info \"ZelBurnCtlUI development host\"")));
  EXPECT_TRUE(out_.contains(Said("queue push Kolbar_BurnCd_Ctrl_Policy_Request, no data, size 0")));
  EXPECT_TRUE(out_.contains(Said("window shown, 794 x 509"))) << out_.toStdString();

  auto [code, reply] = Send({QStringLiteral("policy"), QStringLiteral("1,0,0,1")});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(reply, QByteArray("ok\n"));
  // The four integers appear as 16 bytes in hexadecimal, low byte first: 1,0,0,1 becomes 01000000
  // 00000000 00000000 01000000. Delivery may be printed after the client has its reply, hence the
  // wait.
  EXPECT_TRUE(WaitFor(Said("policy delivered: 01000000000000000000000001000000")));

  std::tie(code, reply) = Send({QStringLiteral("bogus")});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(reply, QByteArray("error: unknown command \"bogus\"\n"));
  // Two numbers instead of four: the command reaches the host but is answered with an error, and
  // the host keeps running for the quit below.
  std::tie(code, reply) = Send({QStringLiteral("policy"), QStringLiteral("1,2")});
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(reply.startsWith("error: a policy is four comma-separated 32-bit integers"))
      << reply.toStdString();

  std::tie(code, reply) = Send({QStringLiteral("quit")});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Finish(), 0);
  EXPECT_TRUE(out_.contains(Said("unloaded, exit 0"))) << out_.toStdString();
}

TEST_F(HostProgramTest, WithoutTheQueueNothingIsPushed) {
  Start({QStringLiteral("--control"), socket_, QStringLiteral("--no-queue")});
  ASSERT_TRUE(WaitFor(Said(QStringLiteral("control socket ") + socket_))) << out_.toStdString();
  EXPECT_TRUE(out_.contains(Said(QStringLiteral("message queue unavailable; audit store ") + audit_)));
  EXPECT_EQ(Send({QStringLiteral("quit")}).first, 0);
  EXPECT_EQ(Finish(), 0);
  // Checked after Finish so that it covers the whole run, and without the line's prefix or ending
  // so that a push of any message would be found.
  EXPECT_FALSE(out_.contains("queue push")) << out_.toStdString();
}

// The signal is sent once the control socket line shows that the host is up. Finish demands a
// normal exit, so a host that simply died of SIGTERM would fail even before its exit code is
// compared.
TEST_F(HostProgramTest, TerminationSignalUnloadsInOrder) {
  Start({QStringLiteral("--control"), socket_});
  ASSERT_TRUE(WaitFor(Said(QStringLiteral("control socket ") + socket_))) << out_.toStdString();
  ::kill(static_cast<pid_t>(host_.processId()), SIGTERM);
  EXPECT_EQ(Finish(), 0);
  EXPECT_TRUE(out_.contains(Said("unloaded, exit 0"))) << out_.toStdString();
}

TEST_F(HostProgramTest, BadOptionsAreRefusedWithAReason) {
  const struct {
    QStringList args;
    const char* error;
  } cases[] = {
      {{QStringLiteral("--policy"), QStringLiteral("1,2")},
       "zelburn-host: a policy is four comma-separated 32-bit integers "
       "burnForbidden,secureBurn,reserved,closeDisc, "
       "not \"1,2\"\n"},
      {{QStringLiteral("--policy-hex"), QStringLiteral("0g")},
       "zelburn-host: a raw policy is an even number of hexadecimal digits, not \"0g\"\n"},
      {{QStringLiteral("--policy"), QStringLiteral("0,0,0,0"), QStringLiteral("--policy-hex"),
        QStringLiteral("00")},
       "zelburn-host: use either --policy or --policy-hex\n"},
      {{QStringLiteral("extra")}, "zelburn-host: unexpected argument extra\n"},
  };
  // These hosts are expected to end by themselves during option parsing, so they run outside the
  // fixture's Start, which would add an audit store option to the arguments under test.
  for (const auto& c : cases) {
    QProcess host;
    host.start(HostPath(), c.args);
    ASSERT_TRUE(host.waitForFinished(kTimeoutMs));
    // Bad options give 2, while a control socket that cannot be set up gives 1 in the tests below.
    EXPECT_EQ(host.exitCode(), 2) << c.error;
    const QByteArray err = host.readAllStandardError();
    EXPECT_TRUE(err.contains(c.error)) << err.toStdString();
  }
}

TEST_F(HostProgramTest, ControlPathThatIsARegularFileIsLeftAlone) {
  QFile plain(socket_);
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.write("keep");
  // Closing writes the buffered bytes to disk before the host sees the file.
  plain.close();
  Start({QStringLiteral("--control"), socket_});
  EXPECT_EQ(Finish(), 1);
  // Finish takes standard output only, so the error text is still there to be read.
  EXPECT_TRUE(host_.readAllStandardError().contains("exists and is not a socket"));
  ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
  EXPECT_EQ(plain.readAll(), QByteArray("keep"));
}

TEST_F(HostProgramTest, ASecondHostOnALiveControlSocketIsRefusedAndTheFirstStaysReachable) {
  Start({QStringLiteral("--control"), socket_});
  ASSERT_TRUE(WaitFor(Said(QStringLiteral("control socket ") + socket_))) << out_.toStdString();

  QProcess second;
  second.start(HostPath(), {QStringLiteral("--control"), socket_, QStringLiteral("--audit-store"), audit_});
  ASSERT_TRUE(second.waitForFinished(kTimeoutMs));
  EXPECT_EQ(second.exitCode(), 1);
  EXPECT_TRUE(second.readAllStandardError().contains(
      Said(QStringLiteral("cannot listen on %1: another host is listening on it").arg(socket_))));

  // An answer at the same path shows that the refused host neither removed nor replaced the first
  // one's socket.
  EXPECT_EQ(Send({QStringLiteral("quit")}), std::make_pair(0, QByteArray("ok\n")));
  EXPECT_EQ(Finish(), 0);
  EXPECT_FALSE(QFileInfo::exists(socket_)) << "the host leaves its socket behind";
}

TEST_F(HostProgramTest, OnExitTheHostRemovesItsOwnSocketOnly) {
  Start({QStringLiteral("--control"), socket_});
  ASSERT_TRUE(WaitFor(Said(QStringLiteral("control socket ") + socket_))) << out_.toStdString();
  // Someone moves the host's socket aside and listens at its path.
  const QString moved = dir_.filePath(QStringLiteral("moved"));
  // A renamed Unix socket still leads to its listener, so the host stays reachable at the new
  // path, and the old path is free for bind, which fails on an existing name.
  ASSERT_TRUE(QFile::rename(socket_, moved));
  const int other = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, QFile::encodeName(socket_).constData());
  ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  struct stat before {};
  // The inode number identifies the socket file now at the path; the name alone could not tell it
  // from a replacement.
  ASSERT_EQ(::lstat(QFile::encodeName(socket_).constData(), &before), 0);

  QProcess client;
  // Send is no use here because it addresses socket_, where the other listener now sits.
  client.start(HostPath(), {QStringLiteral("--send"), moved, QStringLiteral("quit")});
  ASSERT_TRUE(client.waitForFinished(kTimeoutMs));
  EXPECT_EQ(client.readAllStandardOutput(), QByteArray("ok\n"));
  EXPECT_EQ(Finish(), 0);

  struct stat after {};
  ASSERT_EQ(::lstat(QFile::encodeName(socket_).constData(), &after), 0) << "the other socket was removed";
  // The same inode as before means that the host, on its way out, did not remove the file merely
  // because it bore its socket's name.
  EXPECT_EQ(after.st_ino, before.st_ino);
  ::close(other);
}

}  // namespace
