// The host's script mode, run as a process: what it prints, the window it drives, and whole burns
// to a virtual recorder read back by isoinfo.

#include "HostDriver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

QString Recorder(const HostDriver& driver, const QString& settings = QStringLiteral("state=blank")) {
  return QStringLiteral("virtual name=dvd,file=%1,%2\nrecorders-wait 1\n")
      .arg(driver.PathOf(QStringLiteral("dvd.iso")), settings);
}

// Keeps one entry per event, in event order. An event without the field, or whose field is not a
// string, gives an empty string, so the list still has the length of `events` and positions can be
// compared.
QStringList Texts(const std::vector<QJsonObject>& events, const char* field) {
  QStringList texts;
  for (const QJsonObject& event : events) texts << event.value(QLatin1String(field)).toString();
  return texts;
}

class ScriptModeTest : public testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so without a staged host each
  // test stops with this one message instead of failing on every later check.
  void SetUp() override { ASSERT_TRUE(driver_.Ready()) << "no staged host (ZEL_STAGE_DIR)"; }
  // GoogleTest builds a new fixture for each test, so each test has its own driver. Relative paths
  // in the scripts resolve to the same places as PathOf(): a script's "src/b.bin" comes back as
  // PathOf("src/b.bin").
  HostDriver driver_;
};

TEST_F(ScriptModeTest, EveryLineIsOneJsonObjectAndEveryCommandAnswers) {
  const HostRun run =
      driver_.Run(QStringLiteral("# comments and blank lines give nothing\n"
                                 "\n"
                                 "echo \"two words\" and\\more\n"
                                 "frobnicate 1 2\n"
                                 "title \"unterminated\n"
                                 "title \"A \\\"quoted\\\" \\u4E2D\"\n"
                                 "wait 10\n"
                                 "select-row 5\n"));
  ASSERT_TRUE(run.finishedInTime);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.badLines.isEmpty()) << qPrintable(run.badLines.join(QLatin1Char('\n')));
  EXPECT_EQ(run.Result(3).value(QStringLiteral("text")).toString(), QStringLiteral("two words and\\more"));
  EXPECT_TRUE(run.Result(3).value(QStringLiteral("ok")).toBool());
  EXPECT_FALSE(run.Result(4).value(QStringLiteral("ok")).toBool());
  EXPECT_EQ(run.Result(4).value(QStringLiteral("error")).toString(),
            QStringLiteral("unknown command \"frobnicate\""));
  EXPECT_EQ(run.Result(5).value(QStringLiteral("error")).toString(), QStringLiteral("missing closing quote"));
  EXPECT_EQ(run.Result(6).value(QStringLiteral("title")).toString(), QStringLiteral("A \"quoted\" 中"));
  EXPECT_TRUE(run.Result(7).value(QStringLiteral("ok")).toBool());
  EXPECT_EQ(run.Result(8).value(QStringLiteral("error")).toString(), QStringLiteral("no row 5"));
  // The host's own lines and the run log's copy went to standard error.
  EXPECT_TRUE(run.err.contains("zelburn-host: loaded"));
  EXPECT_TRUE(run.err.contains("DPI: X[96] , Y[96]"));
}

TEST_F(ScriptModeTest, ScriptFromStandardInput) {
  // The last argument sends the script through standard input instead of a script file; the
  // results keep the same line numbering.
  const HostRun run = driver_.Run(QStringLiteral("echo hello\ndump\n"), {}, true);
  ASSERT_TRUE(run.finishedInTime);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.Result(1).value(QStringLiteral("text")).toString(), QStringLiteral("hello"));
  const QJsonObject dump = run.Result(2);
  EXPECT_TRUE(dump.value(QStringLiteral("title")).toString().startsWith(QStringLiteral("Disc_")));
  // The root node of the layout tree carries the disc title as its label, so the two are compared
  // with each other and not with a fixed text, of which only the start is known.
  EXPECT_EQ(dump.value(QStringLiteral("tree")).toObject().value(QStringLiteral("label")),
            dump.value(QStringLiteral("title")));
  const QJsonObject controls = dump.value(QStringLiteral("controls")).toObject();
  // The dump keys the window's controls by their numeric id written as a string, and each one
  // holds its properties as booleans.
  EXPECT_TRUE(controls.value(QStringLiteral("1002")).toObject().value(QStringLiteral("enabled")).toBool());
  EXPECT_FALSE(controls.value(QStringLiteral("1001")).toObject().value(QStringLiteral("visible")).toBool());
}

TEST_F(ScriptModeTest, ScriptFromAPipeRunsEachLineAsItArrives) {
  QProcess host;
  ASSERT_TRUE(driver_.Start(host, {QStringLiteral("--script"), QStringLiteral("-")}));
  HostRun run;
  // Reads what the host printed until script line `line` has its result.
  const auto resultOf = [&](int line) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000) {
      // The short wait lets the loop look at the deadline and the process state often. It also
      // does the sending: QProcess only buffers what write() is given, and the bytes go out while
      // a waitFor function runs.
      host.waitForReadyRead(50);
      run.out += host.readAllStandardOutput();
      run.ParseOutput();
      // Looked up before the process state, so a result read in the same round in which the host
      // ended is still returned.
      if (!run.Result(line).isEmpty()) return run.Result(line);
      if (host.state() == QProcess::NotRunning) break;
    }
    return QJsonObject();
  };
  // Each answer comes while standard input is still open, before the next line is written.
  host.write("echo first\n");
  EXPECT_EQ(resultOf(1).value(QStringLiteral("text")).toString(), QStringLiteral("first"));
  host.write("title Typed\n\n# a comment\n");
  EXPECT_EQ(resultOf(2).value(QStringLiteral("title")).toString(), QStringLiteral("Typed"));
  host.write("dump\necho la");
  EXPECT_EQ(resultOf(5).value(QStringLiteral("title")).toString(), QStringLiteral("Typed"));
  host.write("st");  // the last line has no line end
  host.closeWriteChannel();
  EXPECT_EQ(resultOf(6).value(QStringLiteral("text")).toString(), QStringLiteral("last"));
  ASSERT_TRUE(host.waitForFinished(30000));
  EXPECT_EQ(host.exitCode(), 0);
  // Picks up what was printed between the last answer and the exit, so that the check for bad
  // lines covers the whole output.
  run.out += host.readAllStandardOutput();
  run.ParseOutput();
  EXPECT_TRUE(run.badLines.isEmpty()) << qPrintable(run.badLines.join(QLatin1Char('\n')));
}

TEST_F(ScriptModeTest, ALineLongerThanTheLimitEndsTheScriptWithoutReadingAllOfIt) {
  // 1 << 20 is 1048576, the number that the expected error texts spell out; the two must change
  // together.
  constexpr int kLimit = 1 << 20;
  const QString scriptFile = driver_.PathOf(QStringLiteral("script.txt"));
  const QString missing = driver_.PathOf(QStringLiteral("no-such-script"));
  // "echo " is 5 bytes, so kLimit - 5 letters make a line of exactly 1048576 bytes, line feed not
  // counted, and kLimit - 4 make 1048577. In the second case the first line has already run when
  // the second proves too long, hence last result 1. /dev/zero never ends and holds no line feed,
  // so a host that looked for the line's end before checking its length would never return. Exit
  // code 2 means the script could not be read, unlike 1 for a failed command.
  const struct {
    const char* what;
    QByteArray script;  // written to scriptFile, or
    QString path;       // read from here
    int exitCode;
    int lastResult;  // the last script line with a result, 0 for none
    QString error;   // a line of standard error
  } cases[] = {
      {"a line of exactly the limit runs",
       "echo " + QByteArray(kLimit - 5, 'x') + "\necho after\n",
       {},
       0,
       2,
       {}},
      {"one byte more ends the script",
       "echo before\necho " + QByteArray(kLimit - 4, 'x') + "\necho after\n",
       {},
       2,
       1,
       QStringLiteral("zelburn-host: cannot read the script %1: line 2 is longer than 1048576 bytes\n")
           .arg(scriptFile)},
      {"a file without line ends",
       {},
       QStringLiteral("/dev/zero"),
       2,
       0,
       QStringLiteral(
           "zelburn-host: cannot read the script /dev/zero: line 1 is longer than 1048576 bytes\n")},
      {"no such file",
       {},
       missing,
       2,
       0,
       QStringLiteral("zelburn-host: cannot read the script %1: No such file or directory\n").arg(missing)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QString path = c.path;
    // An empty path means the case brings its own script text. Truncate matters because the cases
    // share one file and a shorter script must not keep the tail of a longer one.
    if (path.isEmpty()) {
      path = scriptFile;
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(c.script);
    }
    QProcess host;
    ASSERT_TRUE(driver_.Start(host, {QStringLiteral("--script"), path}));
    // QProcess goes on reading both output channels while it waits, so the echo of about a
    // megabyte cannot fill the pipe and block the host.
    ASSERT_TRUE(host.waitForFinished(60000));
    // The exit code means something only after a normal exit, so a crash is told apart first.
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), c.exitCode);
    HostRun run;
    run.out = host.readAllStandardOutput();
    run.ParseOutput();
    EXPECT_TRUE(run.badLines.isEmpty());
    // Command results have a "cmd" field and other events do not, so this ends on the script line
    // of the last command that answered, or stays 0 when none ran.
    int last = 0;
    for (const QJsonObject& line : run.lines) {
      if (line.contains(QStringLiteral("cmd"))) last = line.value(QStringLiteral("line")).toInt();
    }
    EXPECT_EQ(last, c.lastResult);
    if (!c.error.isEmpty()) {
      const QString err = QString::fromUtf8(host.readAllStandardError());
      // Standard error also carries the host's own log, so the message is searched for within it,
      // and a failure prints just the last 400 characters.
      EXPECT_TRUE(err.contains(c.error)) << qPrintable(err.right(400));
    }
  }
}

TEST_F(ScriptModeTest, PlainBurnToABlankMedium) {
  const QByteArray a = "first file\n";
  // 100000 bytes are not a multiple of the 2048-byte sector of an ISO image (48 full sectors and
  // 1696 bytes), so reading the file back also shows that its exact length is kept and no padding
  // is returned.
  const QByteArray b(100000, 'b');
  driver_.MakeFile(QStringLiteral("src/a.txt"), a);
  driver_.MakeFile(QStringLiteral("src/b.bin"), b);
  driver_.MakeFile(QStringLiteral("src/photos/raw/2.nef"), "raw");
  driver_.MakeFile(QStringLiteral("src/photos/1.jpg"), "jpeg");
  // After the two recorder lines come title 3, add-files 4, drop 5, dump 6, start 7, wait-finished
  // 8 and dump 9. The first dump shows the layout before the burn, the second the state after it.
  const HostRun run = driver_.Run(Recorder(driver_) + QStringLiteral("title Holiday\n"
                                                                     "add-files src/a.txt src/b.bin\n"
                                                                     "drop src/photos\n"
                                                                     "dump\n"
                                                                     "start\n"
                                                                     "wait-finished 60000\n"
                                                                     "dump\n"));
  ASSERT_TRUE(run.finishedInTime);
  EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
  EXPECT_TRUE(run.badLines.isEmpty());

  const QJsonObject before = run.Result(6);
  const QJsonArray rows = before.value(QStringLiteral("rows")).toArray();
  // With the root shown, the list holds just the two files; the dropped folder appears as a node
  // of the tree, checked below.
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("a.txt"));
  EXPECT_EQ(rows[1].toObject().value(QStringLiteral("path")).toString(),
            driver_.PathOf(QStringLiteral("src/b.bin")));
  const QJsonArray nodes =
      before.value(QStringLiteral("tree")).toObject().value(QStringLiteral("children")).toArray();
  ASSERT_EQ(nodes.size(), 1);
  EXPECT_EQ(nodes[0].toObject().value(QStringLiteral("label")).toString(), QStringLiteral("photos"));

  const std::vector<QJsonObject> dialogs = run.Events(QStringLiteral("file-dialog"));
  // The two paths of add-files are the answer to one dialog, and drop opens none.
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].value(QStringLiteral("title")).toString(),
            QStringLiteral("选择需要添加的文件及文件夹"));

  EXPECT_EQ(run.BoxTexts(), QStringList{QStringLiteral("刻录成功")});
  const std::vector<QJsonObject> finished = run.Events(QStringLiteral("finished"));
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].value(QStringLiteral("hr")).toString(), QStringLiteral("0x00000000"));

  // The progress texts in the order the write reports them.
  const QStringList progress = Texts(run.Events(QStringLiteral("progress")), "text");
  const qsizetype hundred = progress.indexOf(QStringLiteral("进度: 100%"));
  // indexOf gives -1 for a missing text, and any text found would then count as coming later. This
  // check has to stop the test before the order is compared.
  ASSERT_GE(hundred, 0) << qPrintable(progress.join(QLatin1Char(',')));
  EXPECT_GT(progress.indexOf(QStringLiteral("正在完成刻录...")), hundred);
  EXPECT_GT(progress.indexOf(QStringLiteral("完成!")), progress.indexOf(QStringLiteral("正在完成刻录...")));

  // One audit record per burned file, all successful.
  const std::vector<QJsonObject> audit = run.Events(QStringLiteral("audit"));
  // Four files in all: a.txt, b.bin, photos/1.jpg and photos/raw/2.nef. The folders photos and
  // photos/raw get no record of their own.
  EXPECT_EQ(audit.size(), 4u);
  for (const QJsonObject& event : audit) {
    EXPECT_EQ(event.value(QStringLiteral("record")).toObject().value(QStringLiteral("result")).toString(),
              QStringLiteral("成功"));
  }

  // After the burn the layout is empty.
  const QJsonObject after = run.Result(9);
  EXPECT_TRUE(after.value(QStringLiteral("rows")).toArray().isEmpty());
  EXPECT_TRUE(
      after.value(QStringLiteral("tree")).toObject().value(QStringLiteral("children")).toArray().isEmpty());
  EXPECT_FALSE(after.value(QStringLiteral("workerRunning")).toBool());

  // The same file name that Recorder() gives to the virtual recorder.
  const QString image = driver_.PathOf(QStringLiteral("dvd.iso"));
  // The image lists folders as entries too, so the four files and two folders give six paths.
  // Comparing the whole list also catches an entry that should not be there.
  EXPECT_EQ(ImagePaths(image),
            (QStringList{QStringLiteral("/a.txt"), QStringLiteral("/b.bin"), QStringLiteral("/photos"),
                         QStringLiteral("/photos/1.jpg"), QStringLiteral("/photos/raw"),
                         QStringLiteral("/photos/raw/2.nef")}));
  EXPECT_EQ(ImageFile(image, QStringLiteral("/a.txt")), a);
  EXPECT_EQ(ImageFile(image, QStringLiteral("/b.bin")), b);
  EXPECT_EQ(ImageFile(image, QStringLiteral("/photos/raw/2.nef")), QByteArray("raw"));
}

TEST_F(ScriptModeTest, TheDialogEventsSayWhereTheDialogsStart) {
  driver_.MakeFile(QStringLiteral("src/a.txt"), "a");
  driver_.MakeFile(QStringLiteral("music/live/1.ogg"), "1");
  // A dialog starts where the last accepted choice was made, and a command without paths accepts
  // nothing. So both first add-files start at home. Choosing src/a.txt moves the start to src,
  // where both add-folder dialogs open, since the first of them chose nothing. Choosing music/live
  // moves it to music, the folder that holds the choice and not the choice itself.
  const HostRun run = driver_.Run(Recorder(driver_) + QStringLiteral("add-files\n"
                                                                     "add-files src/a.txt\n"
                                                                     "add-folder\n"
                                                                     "add-folder music/live\n"
                                                                     "add-files\n"));
  ASSERT_TRUE(run.finishedInTime);
  EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
  EXPECT_EQ(Texts(run.Events(QStringLiteral("file-dialog")), "folder"),
            (QStringList{QDir::homePath(), QDir::homePath(), driver_.PathOf(QStringLiteral("music"))}));
  EXPECT_EQ(Texts(run.Events(QStringLiteral("folder-dialog")), "folder"),
            (QStringList{driver_.PathOf(QStringLiteral("src")), driver_.PathOf(QStringLiteral("src"))}));
}

TEST_F(ScriptModeTest, PreambleWithoutRecorderAndWithoutMedium) {
  driver_.MakeFile(QStringLiteral("x"), "1");
  driver_.MakeFile(QStringLiteral("y"), "2");
  driver_.MakeFile(QStringLiteral("z"), "3");
  const HostRun none = driver_.Run(QStringLiteral("add-files x\ndrop x y z\ndump\n"));
  ASSERT_TRUE(none.finishedInTime);
  // One box for add-files and one for each of the three dropped paths: the check runs per path,
  // not per drop.
  EXPECT_EQ(none.BoxTexts(), QStringList(4, QStringLiteral("未选择刻录设备")));
  // The recorder is checked before the file dialog opens, so a refusal shows the box alone.
  EXPECT_TRUE(none.Events(QStringLiteral("file-dialog")).empty());
  EXPECT_EQ(none.Result(3).value(QStringLiteral("status")).toString(), QStringLiteral("未选择刻录设备"));

  // The recorder exists but holds no disc. The box names the missing disc, while the status line
  // has a text of its own for this state.
  const HostRun empty =
      driver_.Run(Recorder(driver_, QStringLiteral("state=none")) + QStringLiteral("drop x y\ndump\n"));
  ASSERT_TRUE(empty.finishedInTime);
  EXPECT_EQ(empty.BoxTexts(), QStringList(2, QStringLiteral("未放入光盘")));
  EXPECT_EQ(empty.Result(4).value(QStringLiteral("status")).toString(), QStringLiteral("无效刻录设备"));
  EXPECT_TRUE(empty.Result(4).value(QStringLiteral("rows")).toArray().isEmpty());
}

TEST_F(ScriptModeTest, PoliciesAndTheStartCommand) {
  driver_.MakeFile(QStringLiteral("a.txt"), "a");
  // A hex payload is read as little-endian 32-bit values, four of them to a policy: 01000000 is 1.
  // The 12-byte payload is one value short and the 20-byte one has a fifth, 99999999.
  const HostRun run =
      driver_.Run(Recorder(driver_) +
                  QStringLiteral("start\n"                                                // 3: empty layout
                                 "policy 1,0,0,0\n"                                       // 4
                                 "dump\n"                                                 // 5
                                 "policy-hex 000000000100000000000000\n"                  // 6: 12 bytes
                                 "policy-hex 0000000001000000000000000100000099999999\n"  // 7: 20 bytes
                                 "dump\n"                                                 // 8
                                 "stop\n"                                                 // 9: no worker ever
                                 "dump\n"));                                              // 10
  ASSERT_TRUE(run.finishedInTime);
  // Refusals shown in a message box do not count as failed commands: start on an empty layout and
  // both odd-sized payloads leave the exit code at 0.
  EXPECT_EQ(run.exitCode, 0);
  // Both payloads of the wrong size bring the same box, the longer one too, although its first
  // four values are applied.
  EXPECT_EQ(run.BoxTexts(),
            (QStringList{QStringLiteral("还未添加刻录文件!"), QStringLiteral("收到无效的刻录策略!"),
                         QStringLiteral("收到无效的刻录策略!")}));
  const std::vector<QJsonObject> boxes = run.Events(QStringLiteral("messagebox"));
  EXPECT_EQ(boxes[0].value(QStringLiteral("caption")).toString(), QStringLiteral("错误"));
  EXPECT_EQ(boxes[1].value(QStringLiteral("caption")).toString(), QStringLiteral("提示"));
  EXPECT_EQ(boxes[1].value(QStringLiteral("icon")).toString(), QStringLiteral("error"));

  // Reads one boolean of one control from the dump at the given script line. Qt's JSON lookups
  // give an empty value for a missing key, so a wrong line or id reads as false.
  auto control = [&](int line, const char* id, const char* what) {
    return run.Result(line)
        .value(QStringLiteral("controls"))
        .toObject()
        .value(QLatin1String(id))
        .toObject()
        .value(QLatin1String(what))
        .toBool();
  };
  EXPECT_FALSE(control(5, "1002", "enabled"));
  EXPECT_FALSE(control(5, "1001", "enabled"));
  // The 20-byte payload applies its first 16 bytes: {0, 1, 0, 1}.
  EXPECT_TRUE(control(8, "1002", "enabled"));
  EXPECT_TRUE(control(8, "1013", "checked"));
  EXPECT_TRUE(control(8, "1012", "checked"));
  // Stop without a running worker must leave every control as it was, so the two dumps are
  // compared as whole objects.
  EXPECT_EQ(run.Result(10).value(QStringLiteral("controls")),
            run.Result(8).value(QStringLiteral("controls")));
}

TEST_F(ScriptModeTest, TreeAndListThroughTheWidgets) {
  driver_.MakeFile(QStringLiteral("src/photos/raw/2.nef"), "raw");
  driver_.MakeFile(QStringLiteral("src/photos/.hidden"), "h");
  driver_.MakeFile(QStringLiteral("src/photos/1.jpg"), "jpeg");
  driver_.MakeFile(QStringLiteral("src/a.txt"), "a");
  // The script leaves the layout empty step by step: select without a name goes back to the root,
  // where a.txt is row 0 and is removed through the list, then the renamed folder is selected by
  // its new name and removed through the tree.
  const HostRun run =
      driver_.Run(Recorder(driver_) + QStringLiteral("drop src/photos src/a.txt\n"  // 3
                                                     "expand photos\n"              // 4
                                                     "select photos\n"              // 5
                                                     "dump\n"                       // 6: folder view
                                                     "right-click tree 2 380\n"     // 7: empty tree space
                                                     "right-click list\n"           // 8
                                                     "rename photos Pictures\n"     // 9
                                                     "select\n"                     // 10
                                                     "select-row 0\n"               // 11
                                                     "remove list\n"                // 12
                                                     "select Pictures\n"            // 13
                                                     "remove tree\n"                // 14
                                                     "dump\n"));                    // 15
  ASSERT_TRUE(run.finishedInTime);
  EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
  // Only folders become tree nodes, so photos has the one child raw.
  EXPECT_EQ(run.Result(4).value(QStringLiteral("children")).toInt(), 1);
  const QJsonArray rows = run.Result(6).value(QStringLiteral("rows")).toArray();
  // The folder's own view lists its subfolder as well as its files, and the hidden file was left
  // out when the folder was added. The folder comes first, although "1.jpg" would sort before
  // "raw" by name.
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("raw"));
  EXPECT_EQ(rows[1].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("1.jpg"));
  // A right click opens a menu over the list but none over the part of the tree below its nodes.
  EXPECT_FALSE(run.Result(7).value(QStringLiteral("menu")).toBool());
  EXPECT_TRUE(run.Result(8).value(QStringLiteral("menu")).toBool());
  EXPECT_EQ(run.Result(9).value(QStringLiteral("label")).toString(), QStringLiteral("Pictures"));
  const QJsonObject last = run.Result(15);
  EXPECT_TRUE(last.value(QStringLiteral("rows")).toArray().isEmpty());
  EXPECT_TRUE(
      last.value(QStringLiteral("tree")).toObject().value(QStringLiteral("children")).toArray().isEmpty());
}

TEST_F(ScriptModeTest, PasswordDialogOfASecureBurn) {
  driver_.MakeFile(QStringLiteral("a.txt"), "a");
  const QString tooShort = QStringLiteral("Zq7!sh");
  // The second policy value makes start ask for a password. The arg() call binds to the script
  // literal alone, so the recorder lines in front are not searched for placeholders.
  const HostRun run =
      driver_.Run(Recorder(driver_) + QStringLiteral("policy 0,1,0,0\n"   // 3
                                                     "drop a.txt\n"       // 4
                                                     "start\n"            // 5
                                                     "password %1\n"      // 6: refused, the dialog stays
                                                     "password-cancel\n"  // 7
                                                     "start\n"            // 8
                                                     "password-close\n"   // 9
                                                     "start\n"  // 10: answered by nothing but "echo"
                                                     "echo end\n")
                                          .arg(tooShort));
  ASSERT_TRUE(run.finishedInTime);
  const std::vector<QJsonObject> dialogs = run.Events(QStringLiteral("dialog"));
  // One dialog for each of the three starts; the refused password keeps the first one open and
  // opens no new one.
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[0].value(QStringLiteral("id")).toString(), QStringLiteral("136"));
  EXPECT_FALSE(run.Result(6).value(QStringLiteral("closed")).toBool());
  EXPECT_TRUE(run.Result(7).value(QStringLiteral("closed")).toBool());
  EXPECT_TRUE(run.Result(9).value(QStringLiteral("closed")).toBool());
  // Each start answers while its dialog is still open, and no worker may run before a password is
  // accepted.
  for (int line : {5, 8, 10})
    EXPECT_FALSE(run.Result(line).value(QStringLiteral("workerRunning")).toBool()) << line;
  // Only the last dialog counts here: the two before it were cancelled and closed, while the third
  // meets an echo, which is no answer to it.
  EXPECT_EQ(run.Events(QStringLiteral("dialog-unanswered")).size(), 1u);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.Events(QStringLiteral("finished")).empty());
  // Typed passwords are never printed.
  EXPECT_FALSE(run.out.contains(tooShort.toUtf8()));
  EXPECT_FALSE(run.err.contains(tooShort.toUtf8()));
}

// Mended fault (an access right left unchecked): a policy that forbids burning, sent through the
// queue while the password dialog waits, was applied only after the secure burn had started.
TEST_F(ScriptModeTest, APolicyThatArrivesWhileThePasswordIsAskedIsObeyed) {
  driver_.MakeFile(QStringLiteral("a.txt"), "a");
  // The new policy keeps the second value, so a password is still asked for, and sets the first,
  // which forbids burning. The wait after the password gives a worker that was started against the
  // policy time to show itself in the dump or as a finished event.
  const HostRun run = driver_.Run(Recorder(driver_) + QStringLiteral("policy 0,1,0,0\n"  // 3
                                                                     "drop a.txt\n"      // 4
                                                                     "start\n"  // 5: the dialog opens
                                                                     "policy 1,1,0,0\n"  // 6: while it waits
                                                                     "password \"Kd8#mv2Lp!x\"\n"  // 7
                                                                     "wait 1000\n"                 // 8
                                                                     "dump\n"));                   // 9
  ASSERT_TRUE(run.finishedInTime);
  EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
  // The host has to take commands while the password dialog is open, otherwise the policy could
  // not arrive before the password.
  EXPECT_TRUE(run.Result(6).value(QStringLiteral("ok")).toBool()) << run.out.toStdString();
  // The password itself is accepted and the dialog closes, so what holds back the burn is the
  // policy and not a refused password.
  EXPECT_TRUE(run.Result(7).value(QStringLiteral("closed")).toBool());
  EXPECT_TRUE(run.Events(QStringLiteral("finished")).empty());
  // This refusal is shown in the status line only, with no message box.
  EXPECT_TRUE(run.BoxTexts().isEmpty());
  const QJsonObject dump = run.Result(9);
  EXPECT_FALSE(dump.value(QStringLiteral("workerRunning")).toBool());
  EXPECT_EQ(dump.value(QStringLiteral("status")).toString(), QStringLiteral("刻录已被管理策略禁止"));
  EXPECT_FALSE(dump.value(QStringLiteral("controls"))
                   .toObject()
                   .value(QStringLiteral("1002"))
                   .toObject()
                   .value(QStringLiteral("enabled"))
                   .toBool());
  const QJsonArray recorders = dump.value(QStringLiteral("virtualRecorders")).toArray();
  ASSERT_EQ(recorders.size(), 1);
  // Checked on the recorder itself: no session was written to the disc, whatever the window says.
  EXPECT_EQ(recorders[0].toObject().value(QStringLiteral("sessions")).toInt(), 0);
}

// The status event carries every text the status line shows, the live write figures included
// (one event per new figures, at most two a second).
TEST_F(ScriptModeTest, StatusEventsCarryTheWriteFigures) {
  driver_.MakeFile(QStringLiteral("big.bin"), QByteArray(6000000, 'x'));
  // The file size and the recorder speed together set how long the write takes. With at most two
  // figures a second, the three asked for below need a write of about a second or more; a smaller
  // file or a higher speed could leave too few.
  const HostRun run = driver_.Run(Recorder(driver_, QStringLiteral("type=DVD+R,state=blank,speed=1000")) +
                                  QStringLiteral("drop big.bin\nstart\nwait-finished 60000\ndump\n"));
  ASSERT_TRUE(run.finishedInTime);
  EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
  const QStringList statuses = Texts(run.Events(QStringLiteral("status")), "text");
  // The anchored prefix, with its trailing space, keeps only the live figures out of all the
  // status texts.
  const QStringList figures = statuses.filter(QRegularExpression(QStringLiteral("^正在写入 ")));
  ASSERT_GE(figures.size(), 3) << statuses.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(figures.last().contains(QStringLiteral("/s, 剩余 "))) << figures.last().toStdString();
  QStringList distinct = figures;
  // removeDuplicates returns how many entries it took out, so 0 means that no figure was sent
  // twice. It changes the list, hence the copy.
  EXPECT_EQ(distinct.removeDuplicates(), 0);
  // After the write: the burn's own text again, the verification, the result.
  const qsizetype last = statuses.lastIndexOf(figures.last());
  // The whole rest of the list is compared, so no late figure may follow the write. The last entry
  // is empty: the status line is cleared at the end, and the dump below must agree with that last
  // event.
  EXPECT_EQ(statuses.mid(last + 1), (QStringList{QStringLiteral("正在创建文件系统..."),
                                                 QStringLiteral("正在校验光盘..."), QString()}));
  EXPECT_EQ(run.Result(6).value(QStringLiteral("status")).toString(), statuses.last());
}

TEST_F(ScriptModeTest, VirtualRecorderCommands) {
  const HostRun run = driver_.Run(
      Recorder(driver_) +
      QStringLiteral("virtual-eject dvd\n"                                                       // 3
                     "virtual name=cd,file=cd.iso,type=CD-R,state=appendable+write-protected\n"  // 4
                     "recorders-wait 2\n"                                                        // 5
                     "virtual-remove nosuch\n"                                                   // 6
                     "virtual name=bad,type=floppy\n"                                            // 7
                     "dump\n"));                                                                 // 8
  ASSERT_TRUE(run.finishedInTime);
  EXPECT_TRUE(run.Result(3).value(QStringLiteral("ok")).toBool());
  // Ejecting the disc leaves its recorder in place, so the new one makes two.
  EXPECT_TRUE(run.Result(5).value(QStringLiteral("ok")).toBool());
  EXPECT_FALSE(run.Result(6).value(QStringLiteral("ok")).toBool());
  EXPECT_FALSE(run.Result(7).value(QStringLiteral("ok")).toBool());
  // An unknown medium type is refused with a reason, and no recorder is added for it: the dump
  // still lists two.
  EXPECT_FALSE(run.Result(7).value(QStringLiteral("error")).toString().isEmpty());
  const QJsonArray recorders = run.Result(8).value(QStringLiteral("virtualRecorders")).toArray();
  ASSERT_EQ(recorders.size(), 2);
  // The list keeps the order in which the recorders were added, so index 1 is the CD recorder.
  EXPECT_EQ(recorders[1].toObject().value(QStringLiteral("mediaType")).toInt(), 2);
  EXPECT_EQ(recorders[1].toObject().value(QStringLiteral("mediaStateBits")).toInt(), 0x2000);
  // The window's own recorder list is counted apart from the virtual ones above, which shows that
  // the window noticed the added recorder.
  EXPECT_EQ(run.Result(8)
                .value(QStringLiteral("recorders"))
                .toObject()
                .value(QStringLiteral("entries"))
                .toArray()
                .size(),
            2);
}

}  // namespace
