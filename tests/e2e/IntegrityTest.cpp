// A burn never reports more than happened, through the real host on real virtual media: package
// files that cannot be added, a session table that lists less than the medium holds, a medium
// file replaced during the write, an audit store that would block, and the texts of a layout too
// large for the medium and of a second package. Each ends with what the medium, the table and
// the audit store really hold.

#include "DvdHostTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kPassword = QStringLiteral("Integ#r1ty-9");
const QString kSucceeded = QStringLiteral("刻录成功");
const QString kFailed = QStringLiteral("刻录失败");
const QString kDamaged = QStringLiteral("光盘已损坏或格式不兼容");

class IntegrityTest : public DvdHostTest {
 protected:
  QString Recorder(const QString& settings = QString()) const {
    return QStringLiteral("--virtual=name=dvd,file=") + Image() +
           (settings.isEmpty() ? QString() : QLatin1Char(',') + settings);
  }
  QString BurnData() const { return driver_.AppFolder() + QStringLiteral("/Data/Burn"); }

  // A plain burn of one file; its result box.
  QStringList PlainBurn(const QString& relative, const QByteArray& content, const QString& settings = {}) {
    driver_.MakeFile(relative, content);
    const HostRun run =
        driver_.Run(QStringLiteral("recorders-wait 1\ndrop %1\nstart\nwait-finished 60000\n").arg(relative),
                    {Recorder(settings)});
    EXPECT_TRUE(run.finishedInTime);
    return run.BoxTexts();
  }

  HostRun SecureBurn(const QString& relative, const QStringList& options = {}) {
    return driver_.Run(
        QStringLiteral("recorders-wait 1\ndrop %1\nstart\npassword \"%2\"\nwait-finished 60000\n")
            .arg(relative, kPassword),
        QStringList{Recorder(), QStringLiteral("--policy=0,1,0,0")} + options);
  }

  // The sessions `xorriso -toc` lists, and whether every file of the latest passes its MD5 tag.
  int TocSessions() const {
    const ToolRun toc =
        RunTool(QStringLiteral("xorriso"), {QStringLiteral("-indev"), Image(), QStringLiteral("-toc")});
    return int(
        QString::fromUtf8(toc.out + toc.err).count(QRegularExpression(QStringLiteral("ISO session  :"))));
  }
  int CheckMd5() const {
    return RunTool(QStringLiteral("xorriso"),
                   {QStringLiteral("-md5"), QStringLiteral("on"), QStringLiteral("-indev"), Image(),
                    QStringLiteral("-check_md5_r"), QStringLiteral("FAILURE"), QStringLiteral("/"),
                    QStringLiteral("--")})
        .exitCode;
  }
  QByteArray State() const { return ReadBytes(Image() + QStringLiteral(".state")); }
  static QStringList SessionLines(const QByteArray& state) {
    QStringList lines;
    for (const QByteArray& line : state.split('\n')) {
      if (line.startsWith("session=")) lines << QString::fromLatin1(line);
    }
    return lines;
  }
};

// A package file that cannot be added stops the secure build before anything is written, with a
// box naming it; the medium stays blank and nothing is audited.
TEST_F(IntegrityTest, PackageFileThatCannotBeAddedStopsTheBuild) {
  enum class Spoil { kMissing, kFifo, kLinkToZero, kFolder };
  const struct {
    const char* file;
    Spoil spoil;
  } cases[] = {
      {"ZelUnZip.exe", Spoil::kMissing},     {"ZelUnZip.exe", Spoil::kFifo},
      {"ZelUnZip.exe", Spoil::kLinkToZero},  {"default/default.ico", Spoil::kMissing},
      {"default/autorun.inf", Spoil::kFifo}, {"default/autorun.inf", Spoil::kFolder},
  };
  driver_.MakeFile(QStringLiteral("secret/a.txt"), "packed\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " " << int(c.spoil));
    const QString path = BurnData() + QLatin1Char('/') + QLatin1String(c.file);
    const QString saved = path + QStringLiteral(".saved");
    ASSERT_TRUE(QFile::rename(path, saved));
    const QByteArray native = QFile::encodeName(path);
    switch (c.spoil) {
      case Spoil::kMissing:
        break;
      case Spoil::kFifo:
        ASSERT_EQ(::mkfifo(native.constData(), 0644), 0);
        break;
      case Spoil::kLinkToZero:
        ASSERT_EQ(::symlink("/dev/zero", native.constData()), 0);
        break;
      case Spoil::kFolder:
        ASSERT_TRUE(QDir().mkdir(path));
        break;
    }
    QFile::remove(Image());
    QFile::remove(Image() + QStringLiteral(".state"));
    QFile::remove(driver_.AuditStore());
    const HostRun run = SecureBurn(QStringLiteral("secret/a.txt"), {Recorder(QStringLiteral("state=blank"))});
    ASSERT_TRUE(run.finishedInTime);
    EXPECT_EQ(run.BoxTexts(), QStringList{QStringLiteral("添加文件失败(%1)!").arg(path)})
        << run.out.toStdString();
    EXPECT_EQ(QFileInfo(Image()).size(), 0);
    EXPECT_TRUE(AuditRecords(driver_.AuditStore()).empty());
    EXPECT_FALSE(QFileInfo::exists(driver_.AppFolder() + QStringLiteral("/Data/BurnCanche/File.dat")));
    if (c.spoil == Spoil::kFolder) {
      QDir(path).removeRecursively();
    } else {
      QFile::remove(path);
    }
    ASSERT_TRUE(QFile::rename(saved, path));
  }
  // With every file in place the same burn works.
  const HostRun run = SecureBurn(QStringLiteral("secret/a.txt"), {Recorder(QStringLiteral("state=blank"))});
  EXPECT_EQ(run.BoxTexts(), QStringList{kSucceeded}) << run.out.toStdString();
}

// A table that lists less than the medium holds (the last session shorter, or gone) makes the
// medium damaged: the media check says so, a burn writes nothing and the sessions on the medium
// still pass their checksums. A table edited while the host runs is caught at the write.
TEST_F(IntegrityTest, SessionTableThatDisagreesWithTheMedium) {
  ASSERT_EQ(PlainBurn(QStringLiteral("one.txt"), "first session\n", QStringLiteral("state=blank")),
            QStringList{kSucceeded});
  ASSERT_EQ(PlainBurn(QStringLiteral("two.bin"), NoiseBytes(200000, 3)), QStringList{kSucceeded});
  const QByteArray medium = ReadBytes(Image());
  const QByteArray state = State();
  const QStringList sessions = SessionLines(state);
  ASSERT_EQ(sessions.size(), 2);
  const QStringList last = sessions[1].mid(8).split(QLatin1Char(' '));
  const QByteArray shorter = QByteArray(state).replace(
      sessions[1].toLatin1(),
      QStringLiteral("session=%1 %2").arg(last[0]).arg(last[1].toLongLong() - 40).toLatin1());
  const QByteArray missing = QByteArray(state).replace(sessions[1].toLatin1() + '\n', "");
  driver_.MakeFile(QStringLiteral("three.txt"), "must not land\n");
  for (const auto& [name, table] : {std::pair{"shorter", shorter}, std::pair{"missing", missing}}) {
    SCOPED_TRACE(name);
    ASSERT_NE(table, state);
    ASSERT_TRUE(WriteBytes(Image() + QStringLiteral(".state"), table));
    const HostRun run = driver_.Run(
        QStringLiteral("recorders-wait 1\ndrop three.txt\nstart\nwait-finished 60000\ndump\n"), {Recorder()});
    ASSERT_TRUE(run.finishedInTime);
    // Refused at the media check of the drop, so Start finds nothing to burn.
    EXPECT_EQ(run.BoxTexts(), (QStringList{kDamaged, QStringLiteral("还未添加刻录文件!")}))
        << run.out.toStdString();
    EXPECT_EQ(ReadBytes(Image()), medium);
    EXPECT_EQ(TocSessions(), 2);
    EXPECT_EQ(CheckMd5(), 0);
    EXPECT_TRUE(
        RunLogTexts(driver_.AppFolder()).filter(QStringLiteral("does not match its session table")).size() >
        0);
  }

  // Edited after the layout was checked: the write refuses the medium and writes nothing.
  ASSERT_TRUE(WriteBytes(Image() + QStringLiteral(".state"), state));
  LiveHost host(driver_);
  ASSERT_TRUE(
      host.Start(QStringLiteral("recorders-wait 1\ndrop three.txt\nwait 500\nstart\nwait-finished 60000\n"),
                 {Recorder()}));
  ASSERT_TRUE(host.WaitForLine(2, 30000));
  ASSERT_TRUE(WriteBytes(Image() + QStringLiteral(".state"), missing));
  const HostRun run = host.Finish(60000);
  ASSERT_TRUE(run.finishedInTime);
  EXPECT_EQ(run.BoxTexts(), QStringList{kFailed}) << run.out.toStdString();
  EXPECT_EQ(EventTexts(run, QStringLiteral("finished"))
                .filter(QStringLiteral("写数据失败!错误代码:0xC0AA0403"))
                .size(),
            1)
      << run.out.toStdString();
  EXPECT_EQ(ReadBytes(Image()), medium);
  EXPECT_EQ(TocSessions(), 2);
  EXPECT_EQ(CheckMd5(), 0);
}

// An older copy renamed over the medium during the write: the write fails, the table lists what
// the file at the path holds, and the next burn appends to it.
TEST_F(IntegrityTest, MediumFileReplacedDuringTheWrite) {
  ASSERT_EQ(PlainBurn(QStringLiteral("one.txt"), "first session\n", QStringLiteral("state=blank")),
            QStringList{kSucceeded});
  const QString older = driver_.PathOf(QStringLiteral("older.iso"));
  ASSERT_TRUE(QFile::copy(Image(), older));
  const QByteArray state = State();
  driver_.MakeFile(QStringLiteral("big.bin"), NoiseBytes(3 << 20, 5));
  LiveHost host(driver_);
  ASSERT_TRUE(host.Start(QStringLiteral("recorders-wait 1\ndrop big.bin\nstart\nwait-finished 60000\ndump\n"),
                         {Recorder(QStringLiteral("speed=500"))}));
  ASSERT_TRUE(host.WaitForProgress(10, 30000));
  ASSERT_EQ(::rename(QFile::encodeName(older).constData(), QFile::encodeName(Image()).constData()), 0);
  const HostRun run = host.Finish(60000);
  ASSERT_TRUE(run.finishedInTime);
  EXPECT_EQ(run.BoxTexts(), QStringList{kFailed}) << run.out.toStdString();
  EXPECT_EQ(EventTexts(run, QStringLiteral("finished"))
                .filter(QStringLiteral("写数据失败!错误代码:0xC0AA0202"))
                .size(),
            1)
      << run.out.toStdString();
  EXPECT_EQ(SessionLines(State()), SessionLines(state));
  EXPECT_EQ(VirtualRecorder(run.Last(QStringLiteral("dump")), QStringLiteral("dvd"))
                .value(QStringLiteral("sessions"))
                .toInt(),
            1);
  EXPECT_EQ(TocSessions(), 1);
  for (const QJsonObject& record : AuditRecords(driver_.AuditStore())) {
    if (record.value(QStringLiteral("record")).toString().contains(QStringLiteral("big.bin"))) {
      EXPECT_NE(record.value(QStringLiteral("result")).toString(), QStringLiteral("成功"));
    }
  }
  ASSERT_EQ(PlainBurn(QStringLiteral("after.txt"), "after the swap\n"), QStringList{kSucceeded});
  EXPECT_EQ(TocSessions(), 2);
  EXPECT_EQ(CheckMd5(), 0);
}

// An audit store that would block (a FIFO, with and without a reader) is refused at once as a
// full store is: the burn ends with its box, the host exits, and its library says why.
TEST_F(IntegrityTest, AuditStoreThatWouldBlock) {
  const QString fifo = driver_.PathOf(QStringLiteral("audit.fifo"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
  driver_.MakeFile(QStringLiteral("a.txt"), "audited\n");
  const struct {
    bool reader;
    const char* said;
  } cases[] = {{false, "audit record not stored, cannot open %1: No such device or address"},
               {true, "audit record not stored, not a regular file: %1: Invalid argument"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader);
    const int reader = c.reader ? ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK) : -1;
    QFile::remove(Image());
    QFile::remove(Image() + QStringLiteral(".state"));
    const HostRun run = driver_.Run(
        QStringLiteral("recorders-wait 1\ndrop a.txt\nstart\nwait-finished 60000\n"),
        {Recorder(QStringLiteral("state=blank")), QStringLiteral("--audit-store=") + fifo}, false, 60000);
    if (reader >= 0) ::close(reader);
    ASSERT_TRUE(run.finishedInTime);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_EQ(run.BoxTexts(), QStringList{kSucceeded});
    EXPECT_TRUE(run.err.contains(QString::fromLatin1(c.said).arg(fifo).toUtf8())) << run.err.toStdString();
    EXPECT_TRUE(RunLogTexts(driver_.AppFolder()).filter(QStringLiteral("审计记录未能保存")).size() > 0);
  }
}

// What the texts say: a layout too large for a smaller medium chosen after adding is refused at
// Start with the add commands' box; a second secure burn onto a package says the disc holds one.
TEST_F(IntegrityTest, TextsSayWhatHappened) {
  driver_.MakeFile(QStringLiteral("big.bin"), NoiseBytes(2 << 20, 7));
  const QString small = driver_.PathOf(QStringLiteral("small.iso"));
  const HostRun tooBig =
      driver_.Run(QStringLiteral("recorders-wait 2\nrecorder dvd\ndrop big.bin\nrecorder small\n"
                                 "start\nwait-finished 60000\n"),
                  {Recorder(QStringLiteral("state=blank")),
                   QStringLiteral("--virtual=name=small,state=blank,capacity=600,file=") + small});
  ASSERT_TRUE(tooBig.finishedInTime);
  EXPECT_EQ(tooBig.BoxTexts(), QStringList{QStringLiteral("添加文件/目录超过光盘容量")})
      << tooBig.out.toStdString();
  EXPECT_EQ(QFileInfo(small).size(), 0);
  EXPECT_EQ(QFileInfo(Image()).size(), 0);

  driver_.MakeFile(QStringLiteral("secret/a.txt"), "first package\n");
  driver_.MakeFile(QStringLiteral("secret/b.txt"), "second package\n");
  const HostRun first = SecureBurn(QStringLiteral("secret/a.txt"), {Recorder(QStringLiteral("state=blank"))});
  ASSERT_EQ(first.BoxTexts(), QStringList{kSucceeded}) << first.out.toStdString();
  const QByteArray medium = ReadBytes(Image());
  const std::size_t audited = AuditRecords(driver_.AuditStore()).size();
  const HostRun second = SecureBurn(QStringLiteral("secret/b.txt"));
  ASSERT_TRUE(second.finishedInTime);
  EXPECT_EQ(second.BoxTexts(), QStringList{QStringLiteral("光盘上已有安全刻录包，不能再次追加安全刻录")})
      << second.out.toStdString();
  EXPECT_EQ(ReadBytes(Image()), medium);
  EXPECT_EQ(TocSessions(), 1);
  EXPECT_EQ(AuditRecords(driver_.AuditStore()).size(), audited);
}

}  // namespace
