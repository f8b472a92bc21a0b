// One writer per medium, across processes: two hosts whose recorders name the same medium file,
// and two hosts that each add the default recorder at once. Everything is checked as a user sees
// it: the boxes and texts of each host, its standard error, and the media read by xorriso and 7z.

#include "E2eSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

class MediaTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(driver_.Ready()) << "no staged host (ZEL_STAGE_DIR)"; }
  void TearDown() override { EmptyFolder(driver_.Folder()); }

  QString DefaultMedia() const { return driver_.PathOf(QStringLiteral("xdg/ZelBurnCtlUI/VirtualMedia")); }

  // The number of sessions `xorriso -toc` lists.
  static int TocSessions(const QString& medium) {
    const ToolRun toc =
        RunTool(QStringLiteral("xorriso"), {QStringLiteral("-indev"), medium, QStringLiteral("-toc")});
    return int(
        QString::fromUtf8(toc.out + toc.err).count(QRegularExpression(QStringLiteral("ISO session  :"))));
  }

  FileTree Latest(const QString& medium, const QString& folder) {
    if (!ExtractWith7z(medium, driver_.PathOf(folder))) return {{"<unreadable>", {}}};
    return ReadTree(driver_.PathOf(folder));
  }

  HostDriver driver_;
};

// While one host writes, the other host's recorder on the same medium is refused at its media
// check with the unusable-device texts, and its run log names the reason. Afterwards the second
// host appends to what the first wrote instead of writing over it.
TEST_F(MediaTest, TwoHostsOnOneMediumWriteOneAtATime) {
  const QString medium = driver_.PathOf(QStringLiteral("shared.iso"));
  driver_.MakeFile(QStringLiteral("a/big.bin"), NoiseBytes(4 << 20, 21));
  driver_.MakeFile(QStringLiteral("b/second.txt"), "the second host's file\n");
  LiveHost first(driver_);
  ASSERT_TRUE(first.Start(QStringLiteral("recorders-wait 1\ndrop a/big.bin\nstart\nwait-finished 60000\n"),
                          {QStringLiteral("--virtual=name=one,state=blank,speed=1000,file=") + medium}));
  ASSERT_TRUE(first.WaitForProgress(10, 30000));

  const HostRun refused = driver_.Run(QStringLiteral("recorders-wait 1\ndrop b/second.txt\ndump\n"),
                                      {QStringLiteral("--virtual=name=two,file=") + medium});
  EXPECT_EQ(refused.BoxTexts(), QStringList{QStringLiteral("设备不支持刻录或没放入光盘")});
  EXPECT_EQ(refused.Result(3).value(QStringLiteral("status")).toString(), QStringLiteral("无效刻录设备"));
  EXPECT_TRUE(refused.err.contains("the medium " + medium.toUtf8() + " is in use by another process"))
      << refused.err.toStdString();

  const HostRun written = first.Finish();
  EXPECT_EQ(written.BoxTexts(), QStringList{QStringLiteral("刻录成功")});

  const HostRun appended =
      driver_.Run(QStringLiteral("recorders-wait 1\ndrop b/second.txt\nstart\nwait-finished 60000\n"),
                  {QStringLiteral("--virtual=name=two,file=") + medium});
  EXPECT_EQ(appended.BoxTexts(), QStringList{QStringLiteral("刻录成功")});
  EXPECT_EQ(TocSessions(medium), 2);
  EXPECT_EQ(Latest(medium, QStringLiteral("latest")),
            (FileTree{{"big.bin", NoiseBytes(4 << 20, 21)}, {"second.txt", "the second host's file\n"}}));
}

// A default medium from an earlier run is moved aside by the first host, which says so; the
// second host, started while the first holds dvd.iso, takes dvd-2.iso and says so. Both burn, and
// every medium holds what was burned to it.
TEST_F(MediaTest, TwoDefaultRecordersAtOnceKeepBothMedia) {
  driver_.MakeFile(QStringLiteral("earlier.txt"), "from an earlier run\n");
  driver_.MakeFile(QStringLiteral("first.txt"), "first host\n");
  driver_.MakeFile(QStringLiteral("second.txt"), "second host\n");
  const HostRun earlier =
      driver_.Run(QStringLiteral("recorders-wait 1\ndrop earlier.txt\nstart\nwait-finished\n"),
                  {QStringLiteral("--default-recorder")});
  ASSERT_EQ(earlier.BoxTexts(), QStringList{QStringLiteral("刻录成功")});
  const QString usual = DefaultMedia() + QStringLiteral("/dvd.iso");

  LiveHost first(driver_);
  ASSERT_TRUE(first.Start(QStringLiteral("recorders-wait 1\necho ready\nwait 3000\ndrop first.txt\nstart\n"
                                         "wait-finished\n"),
                          {QStringLiteral("--default-recorder")}));
  ASSERT_TRUE(first.WaitForLine(2, 30000));
  const HostRun second =
      driver_.Run(QStringLiteral("recorders-wait 1\ndrop second.txt\nstart\nwait-finished\n"),
                  {QStringLiteral("--default-recorder")});
  const HostRun firstRun = first.Finish();

  const QString other = DefaultMedia() + QStringLiteral("/dvd-2.iso");
  EXPECT_EQ(firstRun.BoxTexts(), QStringList{QStringLiteral("刻录成功")});
  EXPECT_EQ(second.BoxTexts(), QStringList{QStringLiteral("刻录成功")});
  static const QRegularExpression moved(
      QStringLiteral("the default medium written earlier, (.*), was moved aside to (.*)"));
  const auto match = moved.match(QString::fromUtf8(firstRun.err));
  ASSERT_TRUE(match.hasMatch()) << firstRun.err.toStdString();
  EXPECT_EQ(match.captured(1), usual);
  EXPECT_TRUE(
      second.err.contains(QStringLiteral("zelburn-host: the default medium %1 is in use by another process; "
                                         "recorder \"dvd\" uses %2")
                              .arg(usual, other)
                              .toUtf8()))
      << second.err.toStdString();

  EXPECT_EQ(Latest(match.captured(2).trimmed(), QStringLiteral("earlier")),
            (FileTree{{"earlier.txt", "from an earlier run\n"}}));
  EXPECT_EQ(Latest(usual, QStringLiteral("first")), (FileTree{{"first.txt", "first host\n"}}));
  EXPECT_EQ(Latest(other, QStringLiteral("second")), (FileTree{{"second.txt", "second host\n"}}));
}

// `xorriso -check_md5` on the latest session and `-check_md5_r` over its files; -md5 on makes
// xorriso load the checksum tags. 0 when both pass.
int CheckMd5(const QString& medium) {
  const QStringList load = {QStringLiteral("-md5"), QStringLiteral("on"), QStringLiteral("-indev"), medium};
  const ToolRun session = RunTool(
      QStringLiteral("xorriso"),
      load + QStringList{QStringLiteral("-check_md5"), QStringLiteral("FAILURE"), QStringLiteral("--")});
  const ToolRun files = RunTool(QStringLiteral("xorriso"),
                                load + QStringList{QStringLiteral("-check_md5_r"), QStringLiteral("FAILURE"),
                                                   QStringLiteral("/"), QStringLiteral("--")});
  return session.exitCode != 0 ? session.exitCode : files.exitCode;
}

// The tags are recorded only when the host is told to; a disc without them does not pass xorriso's
// check, which finds nothing to check.
TEST_F(MediaTest, ChecksumTagsOnlyWithTheOption) {
  driver_.MakeFile(QStringLiteral("plain.txt"), "no tags\n");
  const struct {
    const char* name;
    QStringList options;
    bool tagged;
  } cases[] = {
      {"untagged.iso", {}, false},
      {"tagged.iso", {QStringLiteral("--checksum-tags")}, true},
  };
  for (const auto& c : cases) {
    const QString medium = driver_.PathOf(QString::fromLatin1(c.name));
    const HostRun run =
        driver_.Run(QStringLiteral("recorders-wait 1\ndrop plain.txt\nstart\nwait-finished\n"),
                    c.options + QStringList{QStringLiteral("--virtual=name=dvd,state=blank,file=") + medium});
    ASSERT_EQ(run.BoxTexts(), QStringList{QStringLiteral("刻录成功")}) << c.name << run.out.toStdString();
    EXPECT_EQ(CheckMd5(medium) == 0, c.tagged) << c.name;
  }
}

// A secure session has its root's hidden flags set after libisofs made its checksum tags, and so
// has every session appended after it (the hidden items stay hidden): the tags still check, and
// fail once a byte of the archive has changed.
TEST_F(MediaTest, ChecksumTagsOfSecureSessionsCheck) {
  const QString medium = driver_.PathOf(QStringLiteral("secure.iso"));
  driver_.MakeFile(QStringLiteral("secret/report.txt"), NoiseBytes(300000, 31));
  driver_.MakeFile(QStringLiteral("later.txt"), "appended after the package\n");
  const HostRun secure = driver_.Run(
      QStringLiteral("recorders-wait 1\npolicy 0,1,0,0\ndrop secret/report.txt\nstart\n"
                     "password \"Correct-horse-9\"\nwait-finished 120000\n"),
      {QStringLiteral("--checksum-tags"), QStringLiteral("--virtual=name=dvd,state=blank,file=") + medium});
  ASSERT_EQ(secure.BoxTexts(), QStringList{QStringLiteral("刻录成功")}) << secure.out.toStdString();
  EXPECT_EQ(CheckMd5(medium), 0);

  const HostRun plain =
      driver_.Run(QStringLiteral("recorders-wait 1\ndrop later.txt\nstart\nwait-finished\n"),
                  {QStringLiteral("--checksum-tags"), QStringLiteral("--virtual=name=dvd,file=") + medium});
  ASSERT_EQ(plain.BoxTexts(), QStringList{QStringLiteral("刻录成功")});
  EXPECT_EQ(CheckMd5(medium), 0);

  // The archive's data in the latest session: a byte of it changed fails the check.
  const ToolRun lba =
      RunTool(QStringLiteral("xorriso"),
              {QStringLiteral("-indev"), medium, QStringLiteral("-find"), QStringLiteral("/File.dat"),
               QStringLiteral("-exec"), QStringLiteral("report_lba")});
  static const QRegularExpression extent(QStringLiteral(R"(File data lba:\s*\d+\s*,\s*(\d+)\s*,)"));
  const auto match = extent.match(QString::fromUtf8(lba.out + lba.err));
  ASSERT_TRUE(match.hasMatch()) << (lba.out + lba.err).toStdString();
  QFile file(medium);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  const qint64 at = match.captured(1).toLongLong() * 2048 + 10;
  ASSERT_TRUE(file.seek(at));
  const char byte = file.read(1).at(0);
  ASSERT_TRUE(file.seek(at));
  file.write(QByteArray(1, char(byte ^ 0x40)));
  file.close();
  EXPECT_NE(CheckMd5(medium), 0);
}

}  // namespace
