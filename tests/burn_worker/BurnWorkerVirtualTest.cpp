// Whole burns on the real virtual recorder: a libisofs image written as a session of a medium
// file that independent readers then check.

#include "TestSupport.h"
#include "WorkerHarness.h"

#include "burn/DiscFormatData.h"
#include "burn/DiscRecorder.h"
#include "core/AppFolder.h"
#include "platform/virtual/VirtualRecorders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using namespace zel;


namespace {

struct Tool {
  int exitCode;
  QByteArray out;
};

// Both output channels are merged, so the text printed by a failing assertion includes the tool's
// error messages. A tool that crashes is reported as -1, which no check for 0 can mistake for
// success.
Tool RunTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  p.waitForFinished(60000);
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAll()};
}

QByteArray Md5(const QString& path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  QCryptographicHash hash(QCryptographicHash::Md5);
  hash.addData(&f);
  return hash.result().toHex();
}

// The content depends only on the seed, so each run writes the same bytes, and different seeds
// keep two files from matching by accident. Data goes out in blocks of 65536 with the last one
// cut: 300000 bytes are four full blocks and 37856 bytes more. With 0 bytes the loop is skipped
// and an empty file remains.
void WriteFile(const QString& path, qint64 bytes, unsigned seed) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  std::mt19937 rng(seed);
  QByteArray block(65536, '\0');
  for (qint64 done = 0; done < bytes;) {
    for (auto& c : block) c = char(rng());
    const qint64 n = std::min<qint64>(block.size(), bytes - done);
    f.write(block.constData(), n);
    done += n;
  }
}

class VirtualBurn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp.isValid());
    appfolder_testing::SetApplicationFolder(QFile::encodeName(temp.path()).toStdString());
    medium = temp.path() + "/disc.iso";
    QString error;
    ASSERT_TRUE(ConfigureVirtualRecorderFromText("name=w1,type=DVD+R,state=blank,file=" + medium, &error))
        << error.toStdString();
    src = temp.path() + "/src";
  }
  // The recorders are removed while the temporary folder holding their medium file still exists,
  // since the folder goes only when the fixture is destroyed.
  void TearDown() override {
    RemoveAllVirtualRecorders();
    appfolder_testing::SetApplicationFolder({});
    TakeAuditCalls();
  }

  // Selects the virtual recorder in the window's list as the rescan would.
  void Select(WorkerWindow& window) {
    auto recorder = std::make_shared<CDiscRecorder>();
    ASSERT_TRUE(recorder->Initialize("virtual:w1"));
    const int pos = window.list.AddString(" [" + recorder->GetProductId() + "]");
    window.list.SetItemData(pos, recorder);
    window.list.SetCurSel(pos);
  }

  void Add(WorkerWindow& window, const QString& path, EntryKind kind) {
    ASSERT_EQ(window.layout.AddEntry(kRootNodeKey, LayoutEntry::FromNative(QFile::encodeName(path), kind)),
              AddOutcome::Added);
  }

  QTemporaryDir temp;
  QString medium;
  QString src;
  RunLogCapture log;
};

TEST_F(VirtualBurn, SuccessfulBurnWritesEveryByteAndEmptiesTheLayout) {
  WriteFile(src + "/D/pics/a.jpg", 300000, 1);
  WriteFile(src + "/D/pics/raw/b.nef", 70000, 2);
  WriteFile(src + "/D/empty/.keep", 0, 3);
  WriteFile(src + "/notes.txt", 1234, 4);
  WorkerWindow window;
  window.settings.discTitle = "Disc_2026_12_22";
  Select(window);
  Add(window, src + "/D", EntryKind::Folder);
  Add(window, src + "/notes.txt", EntryKind::File);

  window.RunWorker();

  ASSERT_EQ(window.finished.size(), 1u);
  EXPECT_EQ(window.finished[0].hr, 0);
  EXPECT_EQ(window.finished[0].text, QString());
  EXPECT_EQ(window.statuses.first(), QString("初始化..."));
  EXPECT_TRUE(window.statuses.contains("正在创建文件系统..."));
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, QString("刻录成功"));
  EXPECT_FALSE(window.layout.HasEntries());
  // The worker resets the window's progress exactly once for the whole burn.
  EXPECT_EQ(window.progressResets.load(), 1);
  EXPECT_EQ(window.mediaType.load(), kMediaTypeDvdPlusR);
  // Writing comes before finalisation, then the verification, then completion.
  ASSERT_FALSE(window.progressActions.empty());
  for (const std::int32_t action : {kWriteWritingData, kWriteFinalization, kWriteVerifying, kWriteCompleted}) {
    EXPECT_NE(std::find(window.progressActions.begin(), window.progressActions.end(), action),
              window.progressActions.end())
        << action;
  }
  // Actions are compared by their numeric value, except verification, which is placed at 5.5 to
  // fall between finalisation and completion. Repeated messages of one phase have equal rank and
  // still count as sorted.
  const auto rank = [](std::int32_t action) { return action == kWriteVerifying ? 5.5 : double(action); };
  EXPECT_TRUE(std::is_sorted(window.progressActions.begin(), window.progressActions.end(),
                             [&](std::int32_t a, std::int32_t b) { return rank(a) < rank(b); }));

  const auto audit = TakeAuditCalls();
  // The count matches the four files written above, the empty one included, and not the two
  // entries added to the layout.
  EXPECT_EQ(audit.size(), 4u);
  for (const auto& a : audit) EXPECT_EQ(a.result, QString("成功"));

  const auto info = FindVirtualRecorder("w1");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->state, VirtualMediumState::kAppendable);
  EXPECT_FALSE(info->trayOpen);

  // The listing proves that the names are there, and the extraction below that the bytes are. The
  // empty file is checked only here. The quotes xorriso prints around a path are part of the
  // search, so a longer path that merely contains the name does not match.
  const Tool ls = RunTool("xorriso", {"-indev", medium, "-find", "/", "-type", "f"});
  ASSERT_EQ(ls.exitCode, 0) << ls.out.constData();
  for (const char* path : {"/D/pics/a.jpg", "/D/pics/raw/b.nef", "/D/empty/.keep", "/notes.txt"}) {
    EXPECT_TRUE(ls.out.contains(QByteArray("'") + path + "'")) << path << "\n" << ls.out.constData();
  }
  const QString out = temp.path() + "/out";
  const Tool x = RunTool("7z", {"x", "-o" + out, medium});
  ASSERT_EQ(x.exitCode, 0) << x.out.constData();
  EXPECT_EQ(Md5(out + "/D/pics/a.jpg"), Md5(src + "/D/pics/a.jpg"));
  EXPECT_EQ(Md5(out + "/D/pics/raw/b.nef"), Md5(src + "/D/pics/raw/b.nef"));
  EXPECT_EQ(Md5(out + "/notes.txt"), Md5(src + "/notes.txt"));
}

TEST_F(VirtualBurn, CloseDiscClosesTheMediumAndLeavingItOpenAppends) {
  WriteFile(src + "/first.txt", 100, 5);
  WriteFile(src + "/second.txt", 200, 6);
  {
    // Each window has a scope of its own because its constructor and destructor set and clear the
    // shared channel and message box presenter. If the first were destroyed after the second was
    // created, it would disconnect the second.
    WorkerWindow window;
    Select(window);
    Add(window, src + "/first.txt", EntryKind::File);
    window.RunWorker();
    ASSERT_EQ(window.boxes.size(), 1u);
    ASSERT_EQ(window.boxes[0].text, QString("刻录成功"));
  }
  {
    WorkerWindow window;
    window.settings.closeDisc = true;
    Select(window);
    Add(window, src + "/second.txt", EntryKind::File);
    window.RunWorker();
    ASSERT_EQ(window.boxes.size(), 1u);
    ASSERT_EQ(window.boxes[0].text, QString("刻录成功"));
  }
  // Both names must show in a single listing, so the second session has to carry over the file of
  // the first.
  const Tool ls = RunTool("xorriso", {"-indev", medium, "-ls", "/"});
  EXPECT_TRUE(ls.out.contains("first.txt")) << ls.out.constData();
  EXPECT_TRUE(ls.out.contains("second.txt")) << ls.out.constData();

  CDiscRecorder recorder;
  ASSERT_TRUE(recorder.Initialize("virtual:w1"));
  QString error;
  // Once a burn with closeDisc has ended, the media check must refuse the disc, although the
  // recorder itself still opens.
  EXPECT_FALSE(CheckMedia(&recorder, &error));
  EXPECT_EQ(error, QString("光盘错误, [0x4000]."));
}

TEST_F(VirtualBurn, StopDuringTheWriteCancelsAndKeepsTheMediumBlank) {
  // This is 25165824 bytes, or 12288 sectors of 2048 bytes. The write has to last long enough for
  // progress messages to arrive while it is still running.
  WriteFile(src + "/big.bin", 24 << 20, 8);
  ASSERT_TRUE(SetVirtualWriteSpeed("w1", 4000));  // about three seconds for the file
  WorkerWindow window;
  Select(window);
  Add(window, src + "/big.bin", EntryKind::File);
  int answeredZero = 0;
  // A handler set here replaces the harness's own reply, so it has to return 0 itself once cancel
  // is set. Setting the flag alone would change what IsCancelRequested answers but not the reply
  // to the message.
  window.onProgress = [&](std::int32_t action, const WriteProgress&) -> std::intptr_t {
    if (action == kWriteWritingData) window.cancel = true;  // the user presses Stop
    if (window.cancel) ++answeredZero;
    return window.cancel ? 0 : 1;
  };

  window.RunWorker();

  EXPECT_GE(answeredZero, 1);
  ASSERT_EQ(window.finished.size(), 1u);
  EXPECT_LT(window.finished[0].hr, 0);
  // Only the beginning is compared, as the test does not fix which error code a stopped write ends
  // with.
  EXPECT_TRUE(window.finished[0].text.startsWith("写数据失败!错误代码:0x"))
      << window.finished[0].text.toStdString();
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, QString("刻录失败"));
  const auto audit = TakeAuditCalls();
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].result, QString("失败"));
  // A stopped write ends like a failed one: failure box, one failure audit and an emptied layout.
  // The medium is what differs from a finished burn, being still blank and without a session.
  EXPECT_FALSE(window.layout.HasEntries());
  const auto info = FindVirtualRecorder("w1");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->state, VirtualMediumState::kBlank);
  EXPECT_TRUE(info->sessions.empty());
}

TEST_F(VirtualBurn, WindowGoneDuringTheWriteEndsTheWorkerAndKeepsTheMedium) {
  // A first complete burn puts one session on the medium, so the test can check that the
  // interrupted second burn neither damages it nor adds another.
  WriteFile(src + "/first.txt", 100, 9);
  {
    WorkerWindow window;
    Select(window);
    Add(window, src + "/first.txt", EntryKind::File);
    window.RunWorker();
  }
  WriteFile(src + "/big.bin", 16 << 20, 10);
  ASSERT_TRUE(SetVirtualWriteSpeed("w1", 4000));
  // The object lives until the end of the test, because the worker holds a reference to it
  // throughout. Detach only makes the channel find no window.
  auto window = std::make_unique<WorkerWindow>();
  Select(*window);
  Add(*window, src + "/big.bin", EntryKind::File);
  // The parent destroys the window's widget at the first progress message; every later message
  // finds no window.
  window->onProgress = [&](std::int32_t, const WriteProgress&) -> std::intptr_t {
    window->Detach();
    // The reply is to go on, so the write is not ended by this answer but by the later messages
    // that reach nobody.
    return 1;
  };
  window->RunWorker();
  // The presenter stays installed until the window is destroyed, so a box shown after the detach
  // would still be recorded here.
  EXPECT_TRUE(window->boxes.empty());
  const auto info = FindVirtualRecorder("w1");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->state, VirtualMediumState::kAppendable);
  EXPECT_EQ(info->sessions.size(), 1u);
  EXPECT_TRUE(RunTool("xorriso", {"-indev", medium, "-ls", "/"}).out.contains("first.txt"));
}

}  // namespace
