// The window of ZelUnZip.exe as a reader meets it: started without arguments from a disc folder
// under wine, in a wine desktop on a virtual display (Xvfb) at 96 dpi. A Windows driver program
// types and clicks; screenshots of the display are saved in this test's build folder
// (dialog.png, dialog-wrong-password.png, dialog-done.png, dialog-existing.png).

#include "common/Wine.h"
#include "secure/ArchiveWriter.h"
#include "secure/PasswordCode.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace zel;

namespace {

// Both sides of the test start from this one value: ArchivePassword() turns it into the text
// File.dat is locked with, and the driver types it into field 102 as a reader would.
const QString kPassword = QStringLiteral("Abc123!@#x");
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 400;
// In bytes this is 25 × 4 = 100, the least ReadXwd() accepts before it reads header words; the
// highest word it uses is number 19.
constexpr int kXwdHeaderWords = 25;
constexpr int kXwdColorBytes = 12;

// The archive is not locked with the typed password itself but with a text formatted from the
// 32-bit code derived from it. QString holds UTF-16, so its size() is already the count of
// char16_t units the view needs.
QByteArray ArchivePassword() {
  std::uint32_t code = 0;
  EXPECT_TRUE(DerivePasswordCode(std::u16string_view(reinterpret_cast<const char16_t*>(kPassword.utf16()),
                                                     std::size_t(kPassword.size())),
                                 &code));
  char text[kArchivePasswordBufferBytes];
  const std::size_t length = FormatArchivePassword(code, text);
  // The length returned by FormatArchivePassword() bounds the copy, so nothing here relies on a
  // terminating zero in the buffer.
  return QByteArray(text, qsizetype(length));
}

// The screen of an Xvfb started with -fbdir: an XWD image (header, colour map, 32-bit pixels).
QImage ReadXwd(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray data = file.readAll();
  if (data.size() < kXwdHeaderWords * 4) return {};
  const auto* words = reinterpret_cast<const uchar*>(data.constData());
  // The first word is the header's own size, a small number, so it also tells the byte order. A
  // size of 100 stored big-endian reads as 100 here; stored little-endian it reads as 0x64000000,
  // far above the limit, and the other order is chosen.
  const bool bigEndian = qFromBigEndian<quint32>(words) < 0x10000;
  const auto word = [&](int i) {
    return bigEndian ? qFromBigEndian<quint32>(words + 4 * i) : qFromLittleEndian<quint32>(words + 4 * i);
  };
  const quint32 headerSize = word(0), width = word(4), height = word(5), bitsPerPixel = word(11),
                bytesPerLine = word(12), colors = word(19);
  // The pixels follow the header and the colour map. With a header of 160 bytes and 256 colours
  // they start at 160 + 256 × 12 = 3232.
  const qsizetype start = qsizetype(headerSize + colors * kXwdColorBytes);
  // A screen of another depth, or a file that ends before its last row, gives a null image, which
  // Screenshot() reports as a failure.
  if (bitsPerPixel != 32 || start + qsizetype(bytesPerLine * height) > data.size()) return {};
  QImage image(reinterpret_cast<const uchar*>(data.constData() + start), int(width), int(height),
               int(bytesPerLine), QImage::Format_RGB32);
  // The QImage above only borrows the bytes of `data`, which die with this function; copy() gives
  // the result pixels of its own.
  return image.copy();
}

// Each test gets a fresh fixture with its own folder, X server and tool process. StartDisplay()
// has to come first, because StartTool() and Drive() both pass display_ to wine: that shared
// display is where the driver finds the tool's window and where Screenshot() sees it.
class DialogTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, but TearDown() still runs and must cope
  // with processes that were never started.
  void SetUp() override {
    ASSERT_TRUE(temp_.isValid());
    ASSERT_FALSE(winetest::WinePrefix().isEmpty());
    StartDisplay();
    ASSERT_FALSE(display_.isEmpty()) << "no virtual display";
  }

  // The tool goes before the display it draws on. It is still running here only when a test ended
  // early, since the tests close it themselves.
  void TearDown() override {
    if (tool_.state() != QProcess::NotRunning) {
      tool_.kill();
      tool_.waitForFinished(5000);
    }
    xvfb_.kill();
    xvfb_.waitForFinished(5000);
  }

  void StartDisplay() {
    // Xvfb puts its screen file into this folder, so the folder has to exist before the server
    // starts.
    QDir().mkpath(temp_.filePath(QStringLiteral("fb")));
    // Starting from the process id keeps test programs that run side by side apart. Process 12345
    // begins at display 100 + 345 = 445 and tries up to 464. If all 20 fail, display_ stays empty
    // and SetUp() reports it.
    for (int n = 100 + int(::getpid() % 500), tries = 0; tries < 20; ++n, ++tries) {
      // An X server holds this lock file while it owns the number, so the display is taken.
      if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) continue;
      xvfb_.start(QStringLiteral("Xvfb"),
                  {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                   QStringLiteral("%1x%2x24").arg(kScreenWidth).arg(kScreenHeight), QStringLiteral("-dpi"),
                   QStringLiteral("96"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                   QStringLiteral("-fbdir"), temp_.filePath(QStringLiteral("fb"))});
      if (!xvfb_.waitForStarted(5000)) continue;
      // The process being started does not mean the screen exists yet; its file is awaited for up
      // to 50 × 100 ms = 5 seconds.
      for (int wait = 0; wait < 50 && !QFile::exists(Screen()); ++wait) QThread::msleep(100);
      // The server must also still be alive: one that lost the display number to another exits on
      // its own.
      if (xvfb_.state() == QProcess::Running && QFile::exists(Screen())) {
        display_ = QStringLiteral(":%1").arg(n);
        return;
      }
      // QProcess refuses to start while its previous program runs, so the failed server has to be
      // gone before the next number is tried.
      xvfb_.kill();
      xvfb_.waitForFinished(2000);
    }
  }

  QString Screen() const { return temp_.filePath(QStringLiteral("fb/Xvfb_screen0")); }

  // A disc folder named like a disc title, with the tool and a package beside it.
  QString MakeDisc() {
    // The folder's name matters: the first test expects the tool to propose a target folder of the
    // same name in Documents.
    const QString disc = temp_.filePath(QStringLiteral("Disc_2026_12_24"));
    QDir().mkpath(disc);
    EXPECT_TRUE(QFile::copy(qEnvironmentVariable("ZEL_STAGE_DIR") + QStringLiteral("/Data/Burn/ZelUnZip.exe"),
                            disc + QStringLiteral("/ZelUnZip.exe")));
    const QString source = temp_.filePath(QStringLiteral("报告.txt"));
    QFile file(source);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("季度报告\n");
    // Closing flushes the text to disk; the writer below opens the same file by its path and would
    // otherwise find it empty.
    file.close();
    auto writer = ArchiveWriter::Create(disc + QStringLiteral("/File.dat"), ArchivePassword());
    EXPECT_TRUE(writer);
    // The archive holds one folder entry and two files with equal contents. The tests rely on
    // this: the status text counts 2 files, and 资料/报告.txt is asked about before 说明.txt.
    EXPECT_TRUE(writer->AddFolderEntry(QStringLiteral("资料")).ok());
    EXPECT_TRUE(writer->AddEntryFromFile(QStringLiteral("资料/报告.txt"), source).ok());
    EXPECT_TRUE(writer->AddEntryFromFile(QStringLiteral("说明.txt"), source).ok());
    EXPECT_TRUE(writer->Close().ok());
    return disc;
  }

  // Starts the tool from the disc folder as a double click does, in a wine desktop.
  void StartTool(const QString& disc) {
    // Wine's explorer opens a desktop as large as the X screen and runs the tool inside it, so
    // tool_ is the explorer process and not ZelUnZip.exe directly.
    tool_.setProcessEnvironment(winetest::WineEnvironment(display_));
    tool_.setWorkingDirectory(disc);
    tool_.start(winetest::WineProgram(),
                {QStringLiteral("explorer"),
                 QStringLiteral("/desktop=ZelUnZip,%1x%2").arg(kScreenWidth).arg(kScreenHeight),
                 winetest::WindowsPath(disc + QStringLiteral("/ZelUnZip.exe"))});
    // This only confirms that wine was launched. The window appears later, which is why the step
    // lists begin with a wait.
    ASSERT_TRUE(tool_.waitForStarted(30000));
  }

  // Runs the driver's steps; its output.
  QByteArray Drive(const QStringList& steps, int expectedExit = 0) {
    // Each call is a new driver process, while the tool keeps running with its state between
    // calls. So a later call has to find its window again with wait-window or wait-ask before it
    // can act on it.
    QProcess driver;
    driver.setProcessEnvironment(winetest::WineEnvironment(display_));
    driver.start(winetest::WineProgram(), QStringList{QStringLiteral(ZEL_DIALOG_DRIVER)} + steps);
    // A timeout or a wrong exit code is recorded together with the steps, and the output is still
    // returned, so the checks that follow show what the driver saw.
    EXPECT_TRUE(driver.waitForFinished(120000)) << steps.join(' ').toStdString();
    const QByteArray out = driver.readAllStandardOutput();
    EXPECT_EQ(driver.exitCode(), expectedExit) << steps.join(' ').toStdString() << "\n" << out.toStdString();
    return out;
  }

  // The ASSERTs leave only this function: after a failed screenshot the calling test is marked as
  // failed but carries on.
  void Screenshot(const QString& name) {
    QThread::msleep(700);  // let wine finish drawing
    const QImage screen = ReadXwd(Screen());
    ASSERT_FALSE(screen.isNull());
    const QString path = QStringLiteral(ZEL_SCREENSHOT_DIR "/") + name;
    ASSERT_TRUE(screen.save(path)) << path.toStdString();
    // Something besides the desktop's background was drawn.
    ASSERT_GT(screen.pixel(kScreenWidth / 2, kScreenHeight / 2), 0u);
  }

  // Declared first and therefore destroyed last, after the QProcess members whose programs use
  // files in this folder.
  QTemporaryDir temp_;
  QProcess xvfb_;
  QProcess tool_;
  QString display_;
};

// Line "ID<TAB>enabled<TAB>text" of the driver's dump for one control.
QString Control(const QByteArray& dump, const QString& id) {
  // The tab belongs to the prefix, so that id "1" does not match the line of control "101". What
  // is returned is the rest, such as "1<TAB>解压" for an enabled button.
  for (const QByteArray& line : dump.split('\n')) {
    const QString text = QString::fromUtf8(line);
    if (text.startsWith(id + QLatin1Char('\t'))) return text.mid(id.size() + 1);
  }
  // A visible word in place of an empty string, so a failed comparison shows that the control was
  // not in the dump at all.
  return QStringLiteral("<missing>");
}

TEST_F(DialogTest, AsksForThePasswordAgainAndUnpacksIntoDocuments) {
  const QString disc = MakeDisc();
  const QString documents = winetest::WineUserFolder() + QStringLiteral("/Documents");
  // The output lands in the wine user's Documents and not in temp_, so an earlier run may have
  // left it there. The check after the wrong password needs the folder to be absent.
  QDir(documents + QStringLiteral("/Disc_2026_12_24")).removeRecursively();

  StartTool(disc);

  const QByteArray first =
      Drive({QStringLiteral("wait-window"), QStringLiteral("60000"), QStringLiteral("set"),
             QStringLiteral("102"), QStringLiteral("Wrong-pass1!"), QStringLiteral("dump")});
  EXPECT_EQ(Control(first, QStringLiteral("title")), QStringLiteral("1\t解压光盘文件"));
  EXPECT_EQ(Control(first, QStringLiteral("101")),
            QStringLiteral("1\t") + winetest::WindowsPath(disc + QStringLiteral("/File.dat")));
  // For the password field the dump gives the length and not the text: "Wrong-pass1!" has 12
  // characters.
  EXPECT_EQ(Control(first, QStringLiteral("102")), QStringLiteral("1\t12"));
  EXPECT_TRUE(Control(first, QStringLiteral("103")).endsWith(QStringLiteral("\\Documents\\Disc_2026_12_24")))
      << first.toStdString();
  EXPECT_EQ(Control(first, QStringLiteral("106")), QStringLiteral("1\t请输入口令，然后点击“解压”。"));
  EXPECT_EQ(Control(first, QStringLiteral("1")), QStringLiteral("1\t解压"));
  EXPECT_EQ(Control(first, QStringLiteral("2")), QStringLiteral("1\t关闭"));
  EXPECT_EQ(Control(first, QStringLiteral("104")), QStringLiteral("1\t浏览…"));
  Screenshot(QStringLiteral("dialog.png"));

  // A wrong password: said so, the field emptied and focused, nothing written.
  const QByteArray wrong =
      Drive({QStringLiteral("wait-window"), QStringLiteral("10000"), QStringLiteral("click"),
             QStringLiteral("1"), QStringLiteral("wait-status"), QStringLiteral("口令错误"),
             QStringLiteral("30000"), QStringLiteral("dump"), QStringLiteral("focus")});
  EXPECT_EQ(Control(wrong, QStringLiteral("106")), QStringLiteral("1\t口令错误，请重新输入。"));
  EXPECT_EQ(Control(wrong, QStringLiteral("102")), QStringLiteral("1\t0"));
  // The focus line carries just the control's id, without an enabled flag in front.
  EXPECT_EQ(Control(wrong, QStringLiteral("focus")), QStringLiteral("102"));
  EXPECT_FALSE(QFileInfo::exists(documents + QStringLiteral("/Disc_2026_12_24")));
  Screenshot(QStringLiteral("dialog-wrong-password.png"));

  // The right one: the files in a new folder in Documents, the result in words.
  const QByteArray done = Drive({QStringLiteral("wait-window"), QStringLiteral("10000"),
                                 QStringLiteral("set"), QStringLiteral("102"), kPassword,
                                 QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("wait-status"),
                                 QStringLiteral("已解压"), QStringLiteral("60000"), QStringLiteral("dump")});
  // Two files: the folder entry 资料 is not counted.
  EXPECT_EQ(Control(done, QStringLiteral("106")), QStringLiteral("1\t已解压 2 个文件"));
  // The button that started the unpacking has become the one that opens the result.
  EXPECT_EQ(Control(done, QStringLiteral("1")), QStringLiteral("1\t打开文件夹"));
  // Disabled and emptied: the first 0 is the enabled flag, the second the length.
  EXPECT_EQ(Control(done, QStringLiteral("102")), QStringLiteral("0\t0"));
  QFile restored(documents + QStringLiteral("/Disc_2026_12_24/资料/报告.txt"));
  ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
  EXPECT_EQ(restored.readAll(), QByteArray("季度报告\n"));
  EXPECT_TRUE(QFileInfo::exists(documents + QStringLiteral("/Disc_2026_12_24/说明.txt")));
  Screenshot(QStringLiteral("dialog-done.png"));

  Drive({QStringLiteral("wait-window"), QStringLiteral("10000"), QStringLiteral("close")});
  // The tool has to end by itself after the close step, and before the folder it wrote is removed.
  EXPECT_TRUE(tool_.waitForFinished(60000));
  QDir(documents + QStringLiteral("/Disc_2026_12_24")).removeRecursively();
}

// A missing file gives a marker, so it cannot be mistaken for one that is there but empty.
QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The old contents are dropped first; "mine 1" is shorter than the 13 bytes it replaces and would
// otherwise keep their tail.
void Put(const QString& path, const QByteArray& data) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(data);
}

// Unpacking again into a folder whose files the reader changed: the window asks about each one
// (replace, keep both, skip, or one answer for all) and does what was chosen.
TEST_F(DialogTest, AsksBeforeReplacingAFileThatIsThere) {
  const QString disc = MakeDisc();
  const QString out = temp_.filePath(QStringLiteral("已解压"));
  // The folder is filled by a plain run with archive and target as arguments, so that both files
  // exist before the window is used.
  const winetest::WineRun filled = winetest::RunWine(
      winetest::WindowsPath(disc + QStringLiteral("/ZelUnZip.exe")),
      {winetest::WindowsPath(disc + QStringLiteral("/File.dat")), winetest::WindowsPath(out)},
      kPassword.toUtf8() + "\n");
  ASSERT_EQ(filled.exitCode, 0) << filled.err.toStdString();
  const QByteArray original("季度报告\n");
  Put(out + QStringLiteral("/资料/报告.txt"), "mine 1");
  Put(out + QStringLiteral("/说明.txt"), "mine 2");
  // The steps shared by the three runs below, up to the click that starts unpacking. Field 103 is
  // set as well, to replace the proposed folder in Documents with the one filled above.
  const QStringList start{QStringLiteral("wait-window"),
                          QStringLiteral("60000"),
                          QStringLiteral("set"),
                          QStringLiteral("102"),
                          kPassword,
                          QStringLiteral("set"),
                          QStringLiteral("103"),
                          winetest::WindowsPath(out),
                          QStringLiteral("click"),
                          QStringLiteral("1")};

  // Keep both for the first file, skip the second.
  StartTool(disc);
  const QByteArray asked =
      Drive(start + QStringList{QStringLiteral("wait-ask"), QStringLiteral("资料\\报告.txt"),
                                QStringLiteral("60000"), QStringLiteral("dump")});
  // After wait-ask the dump describes the question's window, not the main one.
  EXPECT_EQ(Control(asked, QStringLiteral("title")), QStringLiteral("1\t文件已存在"));
  EXPECT_EQ(Control(asked, QStringLiteral("301")),
            QStringLiteral("1\t目标文件夹中已有“资料\\报告.txt”，内容与压缩包中的不同。要怎么做？"));
  EXPECT_EQ(Control(asked, QStringLiteral("302")), QStringLiteral("1\t替换"));
  EXPECT_EQ(Control(asked, QStringLiteral("303")), QStringLiteral("1\t保留两者"));
  EXPECT_EQ(Control(asked, QStringLiteral("304")), QStringLiteral("1\t跳过"));
  EXPECT_EQ(Control(asked, QStringLiteral("305")), QStringLiteral("1\t对其余文件执行相同操作"));
  Screenshot(QStringLiteral("dialog-existing.png"));
  // The questions come one at a time in the archive's order, so each answer first waits for the
  // question that names its file.
  Drive({QStringLiteral("wait-ask"), QStringLiteral("资料\\报告.txt"), QStringLiteral("10000"),
         QStringLiteral("click"), QStringLiteral("303")});
  Drive({QStringLiteral("wait-ask"), QStringLiteral("说明.txt"), QStringLiteral("30000"),
         QStringLiteral("click"), QStringLiteral("304")});
  const QByteArray first = Drive({QStringLiteral("wait-window"), QStringLiteral("10000"),
                                  QStringLiteral("wait-status"), QStringLiteral("已解压"),
                                  QStringLiteral("60000"), QStringLiteral("dump"), QStringLiteral("close")});
  // The file kept beside the old one counts twice, as unpacked and as saved under a new name; the
  // skipped one appears only in the last number.
  EXPECT_EQ(Control(first, QStringLiteral("106")),
            QStringLiteral("1\t已解压 1 个文件；1 个文件另存为新名称；1 个现有文件未覆盖"));
  EXPECT_TRUE(tool_.waitForFinished(60000));
  EXPECT_EQ(Contents(out + QStringLiteral("/资料/报告.txt")), QByteArray("mine 1"));
  EXPECT_EQ(Contents(out + QStringLiteral("/资料/报告 (2).txt")), original);
  EXPECT_EQ(Contents(out + QStringLiteral("/说明.txt")), QByteArray("mine 2"));

  // Replace, for all: asked once.
  StartTool(disc);
  // The box has to be ticked before the click, because the click answers the question and ends it.
  Drive(start + QStringList{QStringLiteral("wait-ask"), QStringLiteral("资料\\报告.txt"),
                            QStringLiteral("60000"), QStringLiteral("check"), QStringLiteral("305"),
                            QStringLiteral("click"), QStringLiteral("302")});
  // There is no second wait-ask: if the tool asked about 说明.txt too, the status would not arrive
  // and wait-status would run out.
  const QByteArray second = Drive({QStringLiteral("wait-window"), QStringLiteral("10000"),
                                   QStringLiteral("wait-status"), QStringLiteral("已解压"),
                                   QStringLiteral("60000"), QStringLiteral("dump"), QStringLiteral("close")});
  EXPECT_EQ(Control(second, QStringLiteral("106")), QStringLiteral("1\t已解压 2 个文件"));
  EXPECT_TRUE(tool_.waitForFinished(60000));
  EXPECT_EQ(Contents(out + QStringLiteral("/资料/报告.txt")), original);
  // The copy from the first run is left as it was; replacing touches the file of the original name
  // only.
  EXPECT_EQ(Contents(out + QStringLiteral("/资料/报告 (2).txt")), original);
  EXPECT_EQ(Contents(out + QStringLiteral("/说明.txt")), original);

  // Closing the window while it asks, and confirming the stop: the file is kept and the tool ends.
  Put(out + QStringLiteral("/说明.txt"), "mine 3");
  StartTool(disc);
  // Only 说明.txt differs from the archive now, so it is the first question; the equal 报告.txt passes
  // without one. The second wait-window turns the driver back to the main window, so that close
  // goes there and not to the question.
  Drive(start + QStringList{QStringLiteral("wait-ask"), QStringLiteral("说明.txt"), QStringLiteral("60000"),
                            QStringLiteral("wait-window"), QStringLiteral("10000"), QStringLiteral("close"),
                            QStringLiteral("answer-box"), QStringLiteral("6"), QStringLiteral("30000")});
  EXPECT_TRUE(tool_.waitForFinished(60000));
  EXPECT_EQ(Contents(out + QStringLiteral("/说明.txt")), QByteArray("mine 3"));
}

}  // namespace
