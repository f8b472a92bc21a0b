// Whole stories through the real host in script mode, checked by what a user can see: the disc
// image read back by xorriso, isoinfo and 7z, "File.dat" opened by 7z, unzip and Python's zipfile,
// the audit store, the run log, the message boxes, the status line and the progress texts.

#include "E2eSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <set>

namespace {

constexpr char kDvdCapacityText[] = "光盘容量,4700372992";  // 2,295,104 sectors of a blank DVD+R
constexpr int kMediaStateBlank = 0x6;
constexpr int kMediaStateAppendable = 0x4;
constexpr int kMediaStateClosed = 0x4000;
const QString kRecorderText = QStringLiteral("Virtual DVD+R");

// The head every audit record of a virtual DVD+R recorder carries.
QString AuditHead() {
  return QStringLiteral("<CDType>") + kRecorderText +
         QStringLiteral("</CDType><CDProperty>DVD+R</CDProperty>");
}

QString AuditRecord(const QString& name, const QString& type, const QString& size, const QString& path) {
  return AuditHead() + QStringLiteral(
                           "<BurnFiles><File><FileName>%1</FileName><FileType>%2</FileType>"
                           "<FileSize>%3</FileSize><FilePath>%4</FilePath></File></BurnFiles>")
                           .arg(name, type, size, path);
}

// One file as the layout's list shows it: its type and size texts are what the audit reports.
struct ListedFile {
  QString name;
  QString type;
  QString size;
  QString path;
};

std::vector<ListedFile> ListedFiles(const QJsonObject& dump) {
  std::vector<ListedFile> files;
  for (const QJsonValue& row : dump.value(QStringLiteral("rows")).toArray()) {
    const QJsonObject r = row.toObject();
    if (r.value(QStringLiteral("size")).toString().isEmpty()) continue;  // a folder
    files.push_back({r.value(QStringLiteral("name")).toString(), r.value(QStringLiteral("type")).toString(),
                     r.value(QStringLiteral("size")).toString(), r.value(QStringLiteral("path")).toString()});
  }
  return files;
}

void ExpectAuditOf(const QJsonObject& stored, const ListedFile& file, const char* result) {
  EXPECT_EQ(stored.value(QStringLiteral("type")).toInt(), 133);
  EXPECT_EQ(stored.value(QStringLiteral("category")).toString(), QStringLiteral("klkz"));
  EXPECT_EQ(stored.value(QStringLiteral("tag")).toString(), QStringLiteral("a"));
  EXPECT_EQ(stored.value(QStringLiteral("result")).toString(), QString::fromUtf8(result));
  EXPECT_EQ(stored.value(QStringLiteral("record")).toString(),
            AuditRecord(file.name, file.type, file.size, file.path));
  EXPECT_EQ(stored.value(QStringLiteral("message")).toString(),
            QStringLiteral("发现刻录文件[") + file.name + QStringLiteral("] ") + file.path);
}

// The progress texts of one write in the order the window showed them: validating or
// initialising, "进度: N%" rising to 100, "正在完成刻录...", "完成!".
void ExpectWriteProgress(const QStringList& texts) {
  static const QRegularExpression kPercent(QStringLiteral("^进度: (\\d+)%$"));
  ASSERT_GE(texts.size(), 4) << qPrintable(texts.join(QLatin1Char(',')));
  EXPECT_EQ(texts.mid(0, 2),
            (QStringList{QStringLiteral("正在验证磁盘..."), QStringLiteral("正在初始化硬件...")}));
  EXPECT_EQ(texts.mid(texts.size() - 3),
            (QStringList{QStringLiteral("进度: 100%"), QStringLiteral("正在完成刻录..."),
                         QStringLiteral("完成!")}));
  int last = -1;
  for (qsizetype i = 2; i < texts.size() - 2; ++i) {
    const auto match = kPercent.match(texts.at(i));
    ASSERT_TRUE(match.hasMatch()) << qPrintable(texts.at(i));
    EXPECT_GT(match.captured(1).toInt(), last) << qPrintable(texts.join(QLatin1Char(',')));
    last = match.captured(1).toInt();
  }
}

// The progress texts between two script lines' results.
QStringList ProgressBetween(const HostRun& run, int fromLine, int toLine) {
  QStringList texts;
  bool inside = false;
  for (const QJsonObject& line : run.lines) {
    if (line.contains(QStringLiteral("cmd"))) {
      const int number = line.value(QStringLiteral("line")).toInt();
      if (number == fromLine) inside = true;
      if (number == toLine) break;
    }
    if (inside && line.value(QStringLiteral("event")).toString() == QLatin1String("progress")) {
      texts << line.value(QStringLiteral("text")).toString();
    }
  }
  return texts;
}

QJsonArray Finished(const HostRun& run, int line) {
  return run.Result(line).value(QStringLiteral("finished")).toArray();
}

QJsonObject FinishedMessage(const QString& hr, const QString& text) {
  return QJsonObject{{QStringLiteral("hr"), hr}, {QStringLiteral("text"), text}};
}

// The two-digit file flags isoinfo -l prints for `name` in the Joliet tree ("01": hidden).
QByteArray JolietFlags(const QString& image, const QByteArray& name) {
  const ToolRun listing = RunTool(QStringLiteral("isoinfo"),
                                  {QStringLiteral("-l"), QStringLiteral("-J"), QStringLiteral("-i"), image});
  for (const QByteArray& line : listing.out.split('\n')) {
    const QByteArray trimmed = line.trimmed();
    if (trimmed.endsWith("]  " + name)) return trimmed.mid(trimmed.lastIndexOf(']') - 2, 2);
  }
  return "missing";
}

class AcceptanceTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(driver_.Ready()) << "no staged host (ZEL_STAGE_DIR)"; }

  QString Image() const { return driver_.PathOf(QStringLiteral("dvd.iso")); }
  QString Recorder(const QString& settings) const {
    return QStringLiteral("--virtual=name=dvd,file=%1,%2").arg(Image(), settings);
  }

  HostDriver driver_;
};

// A plain burn of files and a folder to a blank DVD+R, then a second session appended in the same
// run once the ejected medium is put back. A layout file whose name the first session already
// holds is refused with its message, the rest of the layout is still burned, and the burn ends
// with a warning that one file did not reach the disc instead of success.
TEST_F(AcceptanceTest, PlainBurnThenAnAppendedSession) {
  driver_.MakeFile(QStringLiteral("src/a.txt"), "first file\n");
  driver_.MakeFile(QStringLiteral("src/notes 2024.txt"), "notes\n");
  driver_.MakeFile(QStringLiteral("src/photos/1.jpg"), NoiseBytes(5000, 1));
  driver_.MakeFile(QStringLiteral("src/photos/raw/2.nef"), NoiseBytes(300000, 2));
  driver_.MakeFolder(QStringLiteral("src/photos/old"));
  driver_.MakeFile(QStringLiteral("src/later/a.txt"), "a again\n");
  driver_.MakeFile(QStringLiteral("src/later/second.txt"), "second session\n");
  const HostRun run = driver_.Run(QStringLiteral("recorders-wait 1\n"                            // 1
                                                 "title Holiday\n"                               // 2
                                                 "add-files src/a.txt \"src/notes 2024.txt\"\n"  // 3
                                                 "drop src/photos\n"                             // 4
                                                 "dump\n"                 // 5: the root's files
                                                 "select photos\n"        // 6
                                                 "dump\n"                 // 7: 1.jpg
                                                 "expand photos\n"        // 8
                                                 "select photos/raw\n"    // 9
                                                 "dump\n"                 // 10: 2.nef
                                                 "start\n"                // 11
                                                 "wait-finished 60000\n"  // 12
                                                 "dump\n"                 // 13
                                                 "virtual-insert dvd\n"   // 14
                                                 "recorders-wait 1\n"     // 15
                                                 "title Second\n"         // 16
                                                 "add-files src/later/a.txt src/later/second.txt\n"  // 17
                                                 "dump\n"                                            // 18
                                                 "start\n"                                           // 19
                                                 "wait-finished 60000\n"                             // 20
                                                 "dump\n"                                            // 21
                                                 "virtual-insert dvd\n"                              // 22
                                                 "dump\n"),                                          // 23
                                  {Recorder(QStringLiteral("state=blank,tray=manual"))});
  ASSERT_TRUE(run.finishedInTime);
  ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
  EXPECT_TRUE(run.badLines.isEmpty());

  // Every box on the way, and both file dialogs.
  const QString incomplete = QStringLiteral("刻录完成，但有1个文件未能刻录");
  EXPECT_EQ(run.BoxTexts(), (QStringList{QStringLiteral("刻录成功"), incomplete}));
  const std::vector<QJsonObject> boxes = run.Events(QStringLiteral("messagebox"));
  ASSERT_EQ(boxes.size(), 2u);
  for (const QJsonObject& box : boxes) {
    EXPECT_EQ(box.value(QStringLiteral("caption")).toString(), QStringLiteral("提示"));
  }
  EXPECT_EQ(boxes[0].value(QStringLiteral("icon")).toString(), QStringLiteral("none"));
  EXPECT_EQ(boxes[1].value(QStringLiteral("icon")).toString(), QStringLiteral("warning"));
  EXPECT_EQ(EventTexts(run, QStringLiteral("file-dialog"), "title"),
            QStringList(2, QStringLiteral("选择需要添加的文件及文件夹")));

  // The status line and the finished messages of both burns; the clash is reported with the
  // code libisofs gives a name already taken (ISO_NODE_NAME_NOT_UNIQUE).
  const QString clash = QStringLiteral("添加文件失败, 该文件可能已经存在(%1)!")
                            .arg(driver_.PathOf(QStringLiteral("src/later/a.txt")));
  const QString clashCode = QStringLiteral("0xE830FFBF");
  // After the write figures the status line shows the burn's last text again until the
  // verification.
  const QString verifying = QStringLiteral("正在校验光盘...");
  EXPECT_EQ(
      StatusTextsWithoutFigures(run),
      (QStringList{QStringLiteral("初始化..."), QStringLiteral("正在创建文件系统..."),
                   QStringLiteral("正在创建文件系统..."), verifying, QString(), QStringLiteral("初始化..."),
                   QStringLiteral("正在创建文件系统..."), clash + QStringLiteral(" - Error:") + clashCode,
                   clash + QStringLiteral(" - Error:") + clashCode, verifying, incomplete}));
  EXPECT_EQ(Finished(run, 12), QJsonArray{FinishedMessage(QStringLiteral("0x00000000"), QString())});
  EXPECT_EQ(Finished(run, 20), (QJsonArray{FinishedMessage(clashCode, clash),
                                           FinishedMessage(QStringLiteral("0x00000000"), incomplete)}));
  ExpectWriteProgress(ProgressBetween(run, 11, 12));
  ExpectWriteProgress(ProgressBetween(run, 19, 20));

  // After each burn: the layout is empty, the meter says there is no medium (it was ejected; the
  // tray stays open until it is put back), the status line is cleared or keeps the count of files
  // left out, and Start is enabled again.
  for (int line : {13, 21}) {
    const QJsonObject after = run.Result(line);
    EXPECT_TRUE(after.value(QStringLiteral("rows")).toArray().isEmpty()) << line;
    EXPECT_TRUE(
        after.value(QStringLiteral("tree")).toObject().value(QStringLiteral("children")).toArray().isEmpty());
    EXPECT_EQ(after.value(QStringLiteral("status")).toString(), line == 13 ? QString() : incomplete);
    EXPECT_EQ(after.value(QStringLiteral("progress")).toObject().value(QStringLiteral("text")).toString(),
              QStringLiteral("未放入光盘"));
    EXPECT_EQ(after.value(QStringLiteral("progress")).toObject().value(QStringLiteral("position")).toInt(),
              0);
    EXPECT_TRUE(Control(after, 1002).value(QStringLiteral("enabled")).toBool());
    EXPECT_FALSE(Control(after, 1001).value(QStringLiteral("enabled")).toBool());
    EXPECT_FALSE(after.value(QStringLiteral("workerRunning")).toBool());
    EXPECT_TRUE(VirtualRecorder(after, QStringLiteral("dvd")).value(QStringLiteral("trayOpen")).toBool());
  }
  EXPECT_EQ(VirtualRecorder(run.Result(13), QStringLiteral("dvd")).value(QStringLiteral("sessions")).toInt(),
            1);
  const QJsonObject last = VirtualRecorder(run.Result(23), QStringLiteral("dvd"));
  EXPECT_EQ(last.value(QStringLiteral("sessions")).toInt(), 2);
  EXPECT_EQ(last.value(QStringLiteral("mediaStateBits")).toInt(), kMediaStateAppendable);

  // The disc: the latest session shows both sessions' files, each byte for byte; "a.txt" is the
  // first session's. xorriso reads the Rock Ridge tree, 7z and isoinfo the Joliet tree.
  const FileTree expected = {{"a.txt", "first file\n"},
                             {"notes 2024.txt", "notes\n"},
                             {"photos", "<folder>"},
                             {"photos/1.jpg", NoiseBytes(5000, 1)},
                             {"photos/old", "<folder>"},
                             {"photos/raw", "<folder>"},
                             {"photos/raw/2.nef", NoiseBytes(300000, 2)},
                             {"second.txt", "second session\n"}};
  ASSERT_TRUE(ExtractWithXorriso(Image(), driver_.PathOf(QStringLiteral("by-xorriso"))));
  EXPECT_EQ(ReadTree(driver_.PathOf(QStringLiteral("by-xorriso"))), expected);
  ASSERT_TRUE(ExtractWith7z(Image(), driver_.PathOf(QStringLiteral("by-7z"))));
  EXPECT_EQ(ReadTree(driver_.PathOf(QStringLiteral("by-7z"))), expected);
  EXPECT_EQ(ImageFile(Image(), QStringLiteral("/photos/raw/2.nef")), NoiseBytes(300000, 2));
  EXPECT_TRUE(RunTool(QStringLiteral("isoinfo"), {QStringLiteral("-d"), QStringLiteral("-i"), Image()})
                  .out.contains("Volume id: SECOND"));

  // The audit store holds exactly one record per file of each burn, with the type and size texts
  // the list showed; the clashing file is reported as not burned.
  std::vector<ListedFile> first = ListedFiles(run.Result(5));
  ASSERT_EQ(first.size(), 2u);
  const std::vector<ListedFile> jpg = ListedFiles(run.Result(7));
  const std::vector<ListedFile> nef = ListedFiles(run.Result(10));
  ASSERT_EQ(jpg.size(), 1u);
  ASSERT_EQ(nef.size(), 1u);
  const std::vector<ListedFile> second = ListedFiles(run.Result(18));
  ASSERT_EQ(second.size(), 2u);
  const std::vector<QJsonObject> records = AuditRecords(driver_.AuditStore());
  ASSERT_EQ(records.size(), 6u);
  ExpectAuditOf(records[0], first[0], "成功");
  ExpectAuditOf(records[1], first[1], "成功");
  // Inside a folder the order is the file system's.
  const bool jpgFirst =
      records[2].value(QStringLiteral("record")).toString().contains(QStringLiteral("1.jpg"));
  ExpectAuditOf(records[jpgFirst ? 2 : 3], jpg[0], "成功");
  ExpectAuditOf(records[jpgFirst ? 3 : 2], nef[0], "成功");
  ExpectAuditOf(records[4], second[0], "失败");
  ExpectAuditOf(records[5], second[1], "成功");
  EXPECT_EQ(run.Events(QStringLiteral("audit")).size(), 6u);

  // The run log of today, line by line.
  QStringList log{QStringLiteral("DPI: X[96] , Y[96]"),
                  QString::fromUtf8(kDvdCapacityText),
                  driver_.PathOf(QStringLiteral("src/photos")),
                  QString::fromUtf8(kDvdCapacityText),
                  QStringLiteral("Supported file systems: "),
                  QStringLiteral("ISO9660 "),
                  QStringLiteral("Joliet "),
                  QString(),
                  QString()};
  for (int i = 0; i < 4; ++i) log << records[i].value(QStringLiteral("record")).toString();
  // What is left after the first session, as the medium reports it.
  const qint64 freeSectors =
      VirtualRecorder(run.Result(18), QStringLiteral("dvd")).value(QStringLiteral("freeSectors")).toInteger();
  EXPECT_LT(freeSectors, 2295104);
  log << QStringLiteral("光盘容量,%1").arg(freeSectors * 2048) << clash
      << QStringLiteral("Supported file systems: ") << QStringLiteral("ISO9660 ") << QStringLiteral("Joliet ")
      << QString() << QString();
  for (int i = 4; i < 6; ++i) log << records[i].value(QStringLiteral("record")).toString();
  log << QStringLiteral("未能刻录的文件(%1): %2").arg(driver_.PathOf(QStringLiteral("src/later/a.txt")), clash);
  EXPECT_EQ(RunLogTexts(driver_.AppFolder()), log);
}

// With the close-disc policy the medium is closed after the burn: the next addition is refused by
// the media check, in this run and after a restart.
TEST_F(AcceptanceTest, ClosedDiscIsRefused) {
  driver_.MakeFile(QStringLiteral("src/a.txt"), "the only session\n");
  driver_.MakeFile(QStringLiteral("src/b.txt"), "never burned\n");
  const HostRun run = driver_.Run(QStringLiteral("recorders-wait 1\n"     // 1
                                                 "policy 0,0,0,1\n"       // 2
                                                 "dump\n"                 // 3
                                                 "drop src/a.txt\n"       // 4
                                                 "start\n"                // 5
                                                 "wait-finished 60000\n"  // 6
                                                 "recorders-wait 1\n"     // 7
                                                 "dump\n"                 // 8
                                                 "add-files src/b.txt\n"  // 9
                                                 "drop src/b.txt\n"       // 10
                                                 "start\n"                // 11
                                                 "dump\n"),               // 12
                                  {Recorder(QStringLiteral("state=blank"))});
  ASSERT_TRUE(run.finishedInTime);
  ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
  EXPECT_TRUE(Control(run.Result(3), 1012).value(QStringLiteral("checked")).toBool());
  EXPECT_FALSE(Control(run.Result(3), 1013).value(QStringLiteral("checked")).toBool());

  const QString closed = QStringLiteral("光盘错误, [0x4000].");
  EXPECT_EQ(run.BoxTexts(),
            (QStringList{QStringLiteral("刻录成功"), closed, closed, QStringLiteral("还未添加刻录文件!")}));
  EXPECT_EQ(EventTexts(run, QStringLiteral("messagebox"), "caption"),
            (QStringList{QStringLiteral("提示"), QStringLiteral("错误"), QStringLiteral("错误"),
                         QStringLiteral("错误")}));
  EXPECT_EQ(EventTexts(run, QStringLiteral("messagebox"), "icon"),
            (QStringList{QStringLiteral("none"), QStringLiteral("error"), QStringLiteral("error"),
                         QStringLiteral("error")}));
  EXPECT_TRUE(run.Events(QStringLiteral("file-dialog")).empty());
  EXPECT_EQ(StatusTextsWithoutFigures(run),
            (QStringList{QStringLiteral("初始化..."), QStringLiteral("正在创建文件系统..."),
                         QStringLiteral("正在创建文件系统..."), QStringLiteral("正在校验光盘..."), QString(),
                         QStringLiteral("无效刻录设备"), QStringLiteral("无效刻录设备")}));
  const QJsonObject medium = VirtualRecorder(run.Result(8), QStringLiteral("dvd"));
  EXPECT_EQ(medium.value(QStringLiteral("mediaStateBits")).toInt(), kMediaStateClosed);
  EXPECT_EQ(medium.value(QStringLiteral("freeSectors")).toInt(), 0);
  EXPECT_EQ(medium.value(QStringLiteral("sessions")).toInt(), 1);
  EXPECT_FALSE(run.Result(11).value(QStringLiteral("workerRunning")).toBool());
  EXPECT_TRUE(run.Result(12).value(QStringLiteral("rows")).toArray().isEmpty());
  EXPECT_EQ(RunLogTexts(driver_.AppFolder())
                .count(QStringLiteral("CurrentMediaStatus check Failed ,mediaState: [0x4000].")),
            2);

  // The closed state belongs to the medium: a new run on it refuses it the same way.
  const HostRun again = driver_.Run(QStringLiteral("recorders-wait 1\ndrop src/b.txt\ndump\n"),
                                    {QStringLiteral("--virtual=name=dvd,file=") + Image()});
  ASSERT_TRUE(again.finishedInTime);
  EXPECT_EQ(again.exitCode, 0) << again.out.toStdString();
  EXPECT_EQ(again.BoxTexts(), QStringList{closed});
  EXPECT_EQ(again.Result(3).value(QStringLiteral("status")).toString(), QStringLiteral("无效刻录设备"));

  ASSERT_TRUE(ExtractWithXorriso(Image(), driver_.PathOf(QStringLiteral("disc"))));
  EXPECT_EQ(ReadTree(driver_.PathOf(QStringLiteral("disc"))), (FileTree{{"a.txt", "the only session\n"}}));
  EXPECT_EQ(AuditRecords(driver_.AuditStore()).size(), 1u);
}

// Policies delivered while the window runs: burning forbidden through the script, then secure
// burn and close-disc at once through the host's control socket from another process. The secure
// burn of the example layout at level "绝密" puts exactly the package on the disc, closes it, and
// reports the user's files to the audit, never the package; the password is found nowhere.
TEST_F(AcceptanceTest, PoliciesDeliveredWhileTheWindowRunsAndASecureBurn) {
  driver_.MakeFile(QStringLiteral("src/a/x.txt"), "x text\n");
  driver_.MakeFile(QStringLiteral("src/b/y.doc"), NoiseBytes(70000, 3));
  driver_.MakeFile(QStringLiteral("src/photos/1.jpg"), "jpeg");
  driver_.MakeFile(QStringLiteral("src/photos/raw/2.nef"), NoiseBytes(200000, 4));
  driver_.MakeFolder(QStringLiteral("src/photos/old"));
  const QString password = QStringLiteral("Tq4&wz9Rv!m");
  const QString archivePassword = ArchivePasswordOf(password);
  ASSERT_FALSE(archivePassword.isEmpty());
  const QString socket = driver_.PathOf(QStringLiteral("runtime/control"));

  LiveHost host(driver_);
  ASSERT_TRUE(host.Start(QStringLiteral("recorders-wait 1\n"                   // 1
                                        "add-files src/a/x.txt src/b/y.doc\n"  // 2
                                        "drop src/photos\n"                    // 3
                                        "policy 1,0,0,0\n"                     // 4
                                        "dump\n"                               // 5
                                        "start\n"         // 6: a disabled button does nothing
                                        "command 1002\n"  // 7: nor does the command itself
                                        "dump\n"          // 8
                                        "echo control\n"  // 9: the test sends the next policy now
                                        "wait 1500\n"     // 10
                                        "dump\n"          // 11
                                        "start\n"         // 12
                                        "password \"%1\" level 绝密\n"  // 13
                                        "wait-finished 60000\n"         // 14
                                        "dump\n")
                             .arg(password),  // 15
                         {Recorder(QStringLiteral("state=blank")), QStringLiteral("--control=") + socket}));
  ASSERT_TRUE(host.WaitForLine(9, 30000));
  const ToolRun sent =
      RunTool(driver_.AppFolder() + QStringLiteral("/zelburn-host"),
              {QStringLiteral("--send"), socket, QStringLiteral("policy"), QStringLiteral("0,1,0,1")});
  EXPECT_EQ(sent.exitCode, 0) << sent.err.toStdString();
  EXPECT_EQ(sent.out, "ok\n");
  const HostRun run = host.Finish();
  ASSERT_TRUE(run.finishedInTime);
  ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();

  for (int line : {5, 8}) {
    EXPECT_FALSE(Control(run.Result(line), 1002).value(QStringLiteral("enabled")).toBool()) << line;
    EXPECT_FALSE(Control(run.Result(line), 1001).value(QStringLiteral("enabled")).toBool()) << line;
    EXPECT_FALSE(run.Result(line).value(QStringLiteral("workerRunning")).toBool()) << line;
    EXPECT_EQ(run.Result(line).value(QStringLiteral("rows")).toArray().size(), 2) << line;
  }
  EXPECT_FALSE(run.Result(6).value(QStringLiteral("enabled")).toBool());
  const QJsonObject allowed = run.Result(11);
  EXPECT_TRUE(Control(allowed, 1002).value(QStringLiteral("enabled")).toBool());
  EXPECT_TRUE(Control(allowed, 1013).value(QStringLiteral("checked")).toBool());
  EXPECT_TRUE(Control(allowed, 1012).value(QStringLiteral("checked")).toBool());

  // One password dialog, one result box, nothing else.
  const std::vector<QJsonObject> dialogs = run.Events(QStringLiteral("dialog"));
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].value(QStringLiteral("id")).toString(), QStringLiteral("136"));
  EXPECT_EQ(run.BoxTexts(), QStringList{QStringLiteral("刻录成功")});
  EXPECT_EQ(Finished(run, 14), QJsonArray{FinishedMessage(QStringLiteral("0x00000000"), QString())});

  // Exactly the package, "autorun.inf" hidden, the level's icon and autorun file; the disc closed.
  EXPECT_EQ(ImagePaths(Image()), (QStringList{QStringLiteral("/File.dat"), QStringLiteral("/ZelUnZip.exe"),
                                              QStringLiteral("/autorun.inf"), QStringLiteral("/juemi.ico")}));
  EXPECT_EQ(JolietFlags(Image(), "autorun.inf;1"), "01");
  EXPECT_EQ(JolietFlags(Image(), "File.dat;1"), "00");
  const QString data = driver_.AppFolder() + QStringLiteral("/Data/Burn/");
  EXPECT_EQ(ImageFile(Image(), QStringLiteral("/juemi.ico")),
            ReadBytes(data + QStringLiteral("juemi/juemi.ico")));
  EXPECT_EQ(ImageFile(Image(), QStringLiteral("/autorun.inf")),
            ReadBytes(data + QStringLiteral("juemi/autorun.inf")));
  EXPECT_EQ(ImageFile(Image(), QStringLiteral("/ZelUnZip.exe")),
            ReadBytes(data + QStringLiteral("ZelUnZip.exe")));
  EXPECT_EQ(
      VirtualRecorder(run.Result(15), QStringLiteral("dvd")).value(QStringLiteral("mediaStateBits")).toInt(),
      kMediaStateClosed);

  // "File.dat" from the disc, opened by three readers with the derived decimal password.
  const QString archive = driver_.PathOf(QStringLiteral("File.dat"));
  ASSERT_TRUE(WriteBytes(archive, ImageFile(Image(), QStringLiteral("/File.dat"))));
  const FileTree example = {{"x.txt", "x text\n"},      {"y.doc", NoiseBytes(70000, 3)},
                            {"photos", "<folder>"},     {"photos/1.jpg", "jpeg"},
                            {"photos/raw", "<folder>"}, {"photos/raw/2.nef", NoiseBytes(200000, 4)},
                            {"photos/old", "<folder>"}};
  const ToolRun sevenZip =
      RunTool(QStringLiteral("7z"),
              {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-p") + archivePassword,
               QStringLiteral("-o") + driver_.PathOf(QStringLiteral("by-7z")), archive});
  ASSERT_EQ(sevenZip.exitCode, 0) << sevenZip.out.toStdString();
  EXPECT_EQ(ReadTree(driver_.PathOf(QStringLiteral("by-7z"))), example);
  const ToolRun unzip =
      RunTool(QStringLiteral("unzip"), {QStringLiteral("-q"), QStringLiteral("-P"), archivePassword, archive,
                                        QStringLiteral("-d"), driver_.PathOf(QStringLiteral("by-unzip"))});
  ASSERT_EQ(unzip.exitCode, 0) << unzip.err.toStdString();
  EXPECT_EQ(ReadTree(driver_.PathOf(QStringLiteral("by-unzip"))), example);
  const ToolRun zipfile = RunTool(QStringLiteral("python3"),
                                  {QStringLiteral("-c"),
                                   QStringLiteral("import sys, zipfile\n"
                                                  "z = zipfile.ZipFile(sys.argv[1])\n"
                                                  "print('\\n'.join(z.namelist()))\n"
                                                  "z.extractall(sys.argv[2], pwd=sys.argv[3].encode())\n"),
                                   archive, driver_.PathOf(QStringLiteral("by-zipfile")), archivePassword});
  ASSERT_EQ(zipfile.exitCode, 0) << zipfile.err.toStdString();
  const QList<QByteArray> names = zipfile.out.trimmed().split('\n');
  EXPECT_EQ(names.mid(0, 3), (QList<QByteArray>{"x.txt", "y.doc", "photos/"}));
  EXPECT_EQ((std::set<QByteArray>(names.begin(), names.end())),
            (std::set<QByteArray>{"x.txt", "y.doc", "photos/", "photos/1.jpg", "photos/raw/",
                                  "photos/raw/2.nef", "photos/old/"}));
  EXPECT_EQ(ReadTree(driver_.PathOf(QStringLiteral("by-zipfile"))), example);

  // The audit names the user's files with their source paths, never the package.
  std::set<QString> audited;
  for (const QJsonObject& record : AuditRecords(driver_.AuditStore())) {
    EXPECT_EQ(record.value(QStringLiteral("result")).toString(), QStringLiteral("成功"));
    audited.insert(record.value(QStringLiteral("message")).toString());
  }
  auto message = [&](const char* name, const char* path) {
    return QStringLiteral("发现刻录文件[%1] %2")
        .arg(QLatin1String(name), driver_.PathOf(QLatin1String(path)));
  };
  EXPECT_EQ(audited, (std::set<QString>{message("x.txt", "src/a/x.txt"), message("y.doc", "src/b/y.doc"),
                                        message("1.jpg", "src/photos/1.jpg"),
                                        message("2.nef", "src/photos/raw/2.nef")}));
  EXPECT_FALSE(QFileInfo::exists(driver_.AppFolder() + QStringLiteral("/Data/BurnCanche/File.dat")));

  // Neither the password nor the archive password is in any output or file the host wrote.
  const QByteArray secrets[] = {
      password.toUtf8(), archivePassword.toUtf8(),
      QByteArray(reinterpret_cast<const char*>(password.utf16()), password.size() * 2)};
  for (const QByteArray& secret : secrets) {
    EXPECT_FALSE(run.out.contains(secret));
    EXPECT_FALSE(run.err.contains(secret));
    for (const QString& folder : {driver_.AppFolder(), driver_.PathOf(QStringLiteral("xdg")),
                                  driver_.PathOf(QStringLiteral("runtime"))}) {
      for (const auto& [path, content] : ReadTree(folder)) {
        EXPECT_FALSE(content.contains(secret)) << qPrintable(folder) << "/" << path.toStdString();
      }
    }
    EXPECT_FALSE(ReadBytes(driver_.AuditStore()).contains(secret));
  }
}

// Stop during a slow write: the next progress event is refused, the write fails, the box says so
// while the stop command still waits (the window keeps answering), the audit reports the failure,
// the layout is emptied and the medium is as it was.
TEST_F(AcceptanceTest, StopDuringTheWrite) {
  driver_.MakeFile(QStringLiteral("src/big.bin"), NoiseBytes(8 << 20, 5));
  driver_.MakeFile(QStringLiteral("src/small.txt"), "small\n");
  const HostRun run = driver_.Run(QStringLiteral("recorders-wait 1\n"                // 1
                                                 "drop src/small.txt src/big.bin\n"  // 2
                                                 "start\n"                           // 3
                                                 "wait 1500\n"                       // 4
                                                 "stop\n"                            // 5
                                                 "dump\n"                            // 6
                                                 "wait-finished 10000\n"             // 7
                                                 "dump\n"),                          // 8
                                  {Recorder(QStringLiteral("state=blank,speed=1000"))});
  ASSERT_TRUE(run.finishedInTime);
  ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();

  EXPECT_EQ(run.BoxTexts(), QStringList{QStringLiteral("刻录失败")});
  // The box was answered before the stop command returned.
  qsizetype box = -1;
  qsizetype stopped = -1;
  for (std::size_t i = 0; i < run.lines.size(); ++i) {
    if (run.lines[i].value(QStringLiteral("event")).toString() == QLatin1String("messagebox"))
      box = static_cast<qsizetype>(i);
    if (run.lines[i].value(QStringLiteral("cmd")).toString() == QLatin1String("stop"))
      stopped = static_cast<qsizetype>(i);
  }
  EXPECT_GE(box, 0);
  EXPECT_LT(box, stopped);
  EXPECT_EQ(run.Result(7).value(QStringLiteral("elapsedMs")).toInt(), 0);

  // The write had begun and went no further than the refused event.
  const QStringList progress = EventTexts(run, QStringLiteral("progress"));
  EXPECT_TRUE(progress.contains(QStringLiteral("进度: 1%"))) << qPrintable(progress.join(QLatin1Char(',')));
  EXPECT_FALSE(progress.contains(QStringLiteral("进度: 100%")));
  EXPECT_FALSE(progress.contains(QStringLiteral("完成!")));

  const QJsonArray finished = run.Result(7).value(QStringLiteral("finished")).toArray();
  ASSERT_EQ(finished.size(), 1);
  const QString hr = finished[0].toObject().value(QStringLiteral("hr")).toString();
  EXPECT_TRUE(hr.startsWith(QStringLiteral("0x8")) || hr.startsWith(QStringLiteral("0xC")) ||
              hr.startsWith(QStringLiteral("0xE")))
      << qPrintable(hr);
  const QString failed = QStringLiteral("写数据失败!错误代码:") + hr;
  EXPECT_EQ(finished[0].toObject().value(QStringLiteral("text")).toString(), failed);
  EXPECT_EQ(EventTexts(run, QStringLiteral("status")).last(), failed + QStringLiteral(" - Error:") + hr);
  EXPECT_EQ(RunLogTexts(driver_.AppFolder()).count(failed), 2);

  const QJsonObject after = run.Result(8);
  EXPECT_TRUE(after.value(QStringLiteral("rows")).toArray().isEmpty());
  EXPECT_TRUE(Control(after, 1002).value(QStringLiteral("enabled")).toBool());
  EXPECT_FALSE(Control(after, 1001).value(QStringLiteral("enabled")).toBool());
  const QJsonObject medium = VirtualRecorder(after, QStringLiteral("dvd"));
  EXPECT_EQ(medium.value(QStringLiteral("sessions")).toInt(), 0);
  EXPECT_EQ(medium.value(QStringLiteral("mediaStateBits")).toInt(), kMediaStateBlank);
  EXPECT_EQ(QFileInfo(Image()).size(), 0);

  const std::vector<QJsonObject> records = AuditRecords(driver_.AuditStore());
  ASSERT_EQ(records.size(), 2u);
  for (const QJsonObject& record : records) {
    EXPECT_EQ(record.value(QStringLiteral("result")).toString(), QStringLiteral("失败"));
  }
}

// The script ends while a burn writes: the host closes its frame, which destroys the plug-in's
// window, and unloads the plug-in. The host ends normally and the medium keeps what it had.
TEST_F(AcceptanceTest, WindowDestroyedDuringABurn) {
  driver_.MakeFile(QStringLiteral("src/first.txt"), "kept\n");
  driver_.MakeFile(QStringLiteral("src/big.bin"), NoiseBytes(6 << 20, 6));
  const HostRun first =
      driver_.Run(QStringLiteral("recorders-wait 1\ndrop src/first.txt\nstart\nwait-finished 60000\n"),
                  {Recorder(QStringLiteral("state=blank"))});
  ASSERT_EQ(first.exitCode, 0) << first.out.toStdString();

  const HostRun run =
      driver_.Run(QStringLiteral("recorders-wait 1\ndrop src/big.bin\nstart\nwait 1000\n"),
                  {QStringLiteral("--virtual=name=dvd,speed=1000,file=") + Image()}, false, 30000);
  ASSERT_TRUE(run.finishedInTime);
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("zelburn-host: unloaded, exit 0"));
  EXPECT_TRUE(run.BoxTexts().isEmpty());
  for (const QJsonObject& record : AuditRecords(driver_.AuditStore())) {
    if (record.value(QStringLiteral("message")).toString().contains(QStringLiteral("big.bin"))) {
      EXPECT_EQ(record.value(QStringLiteral("result")).toString(), QStringLiteral("失败"));
    }
  }

  const HostRun after = driver_.Run(QStringLiteral("recorders-wait 1\ndump\n"),
                                    {QStringLiteral("--virtual=name=dvd,file=") + Image()});
  const QJsonObject medium = VirtualRecorder(after.Result(2), QStringLiteral("dvd"));
  EXPECT_EQ(medium.value(QStringLiteral("sessions")).toInt(), 1);
  EXPECT_EQ(medium.value(QStringLiteral("mediaStateBits")).toInt(), kMediaStateAppendable);
  EXPECT_FALSE(medium.value(QStringLiteral("writing")).toBool());
  ASSERT_TRUE(ExtractWithXorriso(Image(), driver_.PathOf(QStringLiteral("disc"))));
  EXPECT_EQ(ReadTree(driver_.PathOf(QStringLiteral("disc"))), (FileTree{{"first.txt", "kept\n"}}));
}

}  // namespace
