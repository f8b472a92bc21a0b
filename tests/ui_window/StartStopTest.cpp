// The start and stop commands: their refusals, the policy read again after the password prompt, the
// copy a burn works from, the worker thread, the wait of the stop command, and the layout that
// stays unchanged while a burn runs.

#include "WindowFixture.h"

#include "core/PolicyChannel.h"
#include "core/WindowChannel.h"
#include "layout/DiscLayout.h"
#include "resources/ControlTable.h"
#include "ui/BitmapButton.h"
#include "ui/PasswordPrompt.h"
#include "ui/XrayEdit.h"
#include "ui/XrayProgressBarCtrl.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

using namespace zel;


namespace {

using namespace controls;

// Exercises the start and stop commands with a scripted worker in place of a real burn. The worker
// runs on its own thread, publishes what it saw through atomics and then idles until a test
// releases or cancels it, which lets a test act in the middle of a burn. Tests wait for the start
// counter before reading the recorded settings, and teardown releases the worker and waits for it
// to end before the window goes. Policies, password answers and dialogs are supplied by the tests,
// so each refusal can be provoked separately.
const QString kBurningText = QStringLiteral("正在刻录，请在刻录结束后再修改刻录列表");

// A worker body that records what it saw and runs until released (or until cancelled).
struct ScriptedWorker {
  std::atomic<int> starts{0};
  std::atomic<bool> release{false};
  // Set to false for a worker that ignores a cancel request and ends only on release.
  std::atomic<bool> endOnCancel{true};
  std::atomic<bool> sawCancel{false};
  // Not atomic: the worker writes it before raising starts, so a test may read it once it has seen
  // the new count.
  BurnJobSettings settings;
  // Runs on the worker's thread, after starts is raised and before the idle loop.
  std::function<void(IBurnWindow&)> onStart;

  // The returned function captures this, so the object must outlive any worker started from it.
  BurnWorkerEntry Entry() {
    return [this](IBurnWindow& window) {
      settings = window.Settings();
      // Sampled on entry, so it tells whether a cancel request from before this start was still
      // set.
      sawCancel = window.IsCancelRequested();
      ++starts;
      if (onStart) onStart(window);
      while (!release && !(endOnCancel && window.IsCancelRequested())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      // This message waits for the window's thread to answer, so the worker cannot finish while
      // that thread is blocked.
      WindowChannel::SendStatus(window.Window(), QStringLiteral("worker ended"));
    };
  }
};

class StartStopTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    SetBurnWorkerEntry(worker_.Entry());
    SetPasswordPrompt(nullptr);
  }
  void TearDown() override {
    // Release comes before the wait, since a worker told to ignore cancel would otherwise never
    // end. Both precede the base teardown and the destruction of worker_, which the thread still
    // uses.
    worker_.release = true;
    WaitFor([this] { return !dialog_->IsWorkerRunning(); });
    SetPasswordPrompt(nullptr);
    WindowTest::TearDown();
  }
  void AddFile(const QString& name = QStringLiteral("a.txt")) {
    // Adds the recorder once, so repeated calls in a loop do not fill the box with duplicates.
    if (window_->RecorderBox()->count() == 0) AddRecorder(QStringLiteral("dvd"));
    Drop({MakeFile(name)});
    ASSERT_TRUE(dialog_->Layout().HasEntries());
  }
  void ClickStart() { QTest::mouseClick(window_->StartButton(), Qt::LeftButton); }

  ScriptedWorker worker_;
};

TEST_F(StartStopTest, EmptyLayoutShowsTheBoxAndStartsNothing) {
  ClickStart();
  ASSERT_EQ(bridge_->boxes.size(), 1u);
  EXPECT_EQ(bridge_->boxes[0].text, QStringLiteral("还未添加刻录文件!"));
  EXPECT_EQ(bridge_->boxes[0].caption, QStringLiteral("错误"));
  EXPECT_EQ(bridge_->boxes[0].icon, QStringLiteral("error"));
  EXPECT_EQ(worker_.starts, 0);
  EXPECT_TRUE(window_->StartButton()->isEnabled());
}

TEST_F(StartStopTest, FolderEntriesAloneAreNotEmpty) {
  AddRecorder(QStringLiteral("dvd"));
  // An empty folder adds no bytes, so the emptiness check must go by entries and not by size.
  Drop({MakeFolder(QStringLiteral("photos"))});
  ClickStart();
  EXPECT_TRUE(bridge_->boxes.empty());
  EXPECT_TRUE(WaitFor([this] { return worker_.starts == 1; }));
}

TEST_F(StartStopTest, ForbiddenDoesNothingEvenWithTheButtonEnabled) {
  SendPolicy(1, 0, 0, 0);
  // A burn's end keeps Start disabled now; the start command must refuse on its own all the same.
  WindowChannel::SendFinished(window_, 0, QString());
  EXPECT_FALSE(window_->StartButton()->isEnabled());
  // Forces the button on so that the click really reaches the start command.
  window_->StartButton()->setEnabled(true);
  ClickStart();
  EXPECT_TRUE(bridge_->boxes.empty());  // not even the empty-layout box
  AddFile();
  ClickStart();
  // Sends the command directly as well, bypassing the button.
  Command(kStartButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(worker_.starts, 0);
  EXPECT_TRUE(bridge_->boxes.empty());
}

TEST_F(StartStopTest, StartCopiesWhatTheBurnNeedsAndStartsTheWorker) {
  AddFile();
  SendPolicy(0, 0, 9, 1);
  window_->TitleEdit()->setText(QStringLiteral("Backup"));
  // A leftover position, so the later value of 0 proves that the start resets the bar.
  window_->ProgressBar()->SetPos(50);
  dialog_->Runner().RequestCancel();  // an earlier stop
  ClickStart();
  ASSERT_TRUE(WaitFor([this] { return worker_.starts == 1; }));
  // The earlier request must be cleared before the thread runs, or the new burn would stop at
  // once.
  EXPECT_FALSE(worker_.sawCancel);
  EXPECT_EQ(worker_.settings.discTitle, QStringLiteral("Backup"));
  EXPECT_EQ(dialog_->DiscTitle(), QStringLiteral("Backup"));
  EXPECT_TRUE(worker_.settings.closeDisc);
  EXPECT_EQ(worker_.settings.policy.reserved, 9);
  EXPECT_EQ(worker_.settings.policy.secureBurn, 0);
  EXPECT_FALSE(window_->StartButton()->isEnabled());
  EXPECT_TRUE(window_->StopButton()->isEnabled());
  EXPECT_EQ(window_->ProgressBar()->value(), 0);
  EXPECT_TRUE(dialog_->IsWorkerRunning());

  // A policy arriving during the burn changes the window, not the burn's copy.
  SendPolicy(0, 1, 0, 0);
  // The burn was started with closeDisc set and secureBurn 0; the new policy reverses both, yet
  // the runner's copy keeps the old values.
  EXPECT_TRUE(dialog_->Runner().Settings().closeDisc);
  EXPECT_EQ(dialog_->Runner().Settings().policy.secureBurn, 0);

  // Start again while the worker runs: nothing.
  Command(kStartButton);
  EXPECT_EQ(worker_.starts, 1);
}

TEST_F(StartStopTest, NoWorkerBodyLeavesTheButtonsAsTheyWere) {
  // With no body to run, the start must give up before it switches the buttons.
  SetBurnWorkerEntry(nullptr);
  AddFile();
  ClickStart();
  EXPECT_TRUE(window_->StartButton()->isEnabled());
  EXPECT_FALSE(dialog_->IsWorkerRunning());
  EXPECT_TRUE(bridge_->boxes.empty());
}

TEST_F(StartStopTest, SecureBurnAsksForThePassword) {
  struct Case {
    int result;
    // The accepted answer 1 comes last, because once a worker runs, further starts do nothing and
    // the prompt count would fall short.
    bool starts;
  } const cases[] = {{2, false}, {1014, false}, {1, true}};
  AddFile();
  SendPolicy(0, 1, 0, 0);
  int asked = 0;
  for (const Case& c : cases) {
    SetPasswordPrompt([&asked, c](QWidget* parent) {
      ++asked;
      EXPECT_NE(parent, nullptr);
      return PasswordAnswer{c.result, 0xDEADBEEFu, QStringLiteral("机密")};
    });
    ClickStart();
    if (c.starts) {
      EXPECT_TRUE(WaitFor([this] { return worker_.starts == 1; }));
    } else {
      EXPECT_EQ(worker_.starts, 0) << c.result;
    }
  }
  // Three prompts for three clicks: a refused password leaves Start usable for another try.
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(bridge_->boxes.empty());
  ASSERT_TRUE(WaitFor([this] { return worker_.starts == 1; }));
  EXPECT_EQ(worker_.settings.passwordCode, 0xDEADBEEFu);
  EXPECT_EQ(worker_.settings.levelText, QStringLiteral("机密"));
  EXPECT_EQ(worker_.settings.policy.secureBurn, 1);
}

// Mended fault: the start burned with the policy it read before the dialog.
TEST_F(StartStopTest, APolicyThatArrivesWhileThePasswordIsAskedIsObeyed) {
  struct Case {
    const char* name;
    unsigned char policy[16];
    int starts;
  } const cases[] = {
      {"forbidden", {1, 0, 0, 0, 1}, 0},
      {"still allowed", {0, 0, 0, 0, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The worker object is shared by both cases, so the count starts over to make each expectation
    // hold for its own pass.
    worker_.starts = 0;
    AddFile();
    // Secure burning must be on for the prompt to open at all; the case's policy then arrives
    // while it is open.
    SendPolicy(0, 1, 0, 0);
    std::atomic<bool> delivered{false};
    std::thread queue;
    SetPasswordPrompt([&](QWidget*) {
      // Delivers the policy from a second thread while this callback still holds the start command
      // open.
      queue = std::thread([&] {
        int context = 0;
        PolicyMessageCallback(c.policy, 16, &context);
        delivered = true;
      });
      // The queue's thread is not held up by the open dialog.
      EXPECT_TRUE(WaitFor([&] { return delivered.load(); }));
      return PasswordAnswer{1, 7u, QString()};
    });
    ClickStart();
    // The thread uses locals of this pass and must be joined before they go; destroying a joinable
    // std::thread ends the program.
    queue.join();
    QCoreApplication::processEvents();
    if (c.starts == 0) {
      EXPECT_FALSE(dialog_->IsWorkerRunning());
      EXPECT_EQ(worker_.starts, 0);
      EXPECT_FALSE(window_->StartButton()->isEnabled());
      EXPECT_EQ(Status(), QStringLiteral("刻录已被管理策略禁止"));
    } else {
      ASSERT_TRUE(WaitFor([this] { return worker_.starts == 1; }));
      worker_.release = true;
      ASSERT_TRUE(WaitFor([this] { return !dialog_->IsWorkerRunning(); }));
      // Cleared again so that a worker started afterwards does not end immediately.
      worker_.release = false;
    }
  }
}

// A policy that forbids burning while a burn runs leaves Stop usable and is shown once it ends.
TEST_F(StartStopTest, APolicyDuringABurnIsShownWhenItEnds) {
  AddFile();
  ClickStart();
  ASSERT_TRUE(WaitFor([this] { return worker_.starts == 1; }));
  SendPolicy(1, 0, 0, 0);
  EXPECT_FALSE(window_->StartButton()->isEnabled());
  EXPECT_TRUE(window_->StopButton()->isEnabled());
  // During the burn the status line is left to the burn; the notice about the policy waits for its
  // end.
  EXPECT_NE(Status(), QStringLiteral("刻录已被管理策略禁止"));
  worker_.release = true;
  ASSERT_TRUE(WaitFor([this] { return Status() == QStringLiteral("刻录已被管理策略禁止"); }));
  EXPECT_FALSE(dialog_->IsWorkerRunning());
  EXPECT_FALSE(window_->StartButton()->isEnabled());
  EXPECT_FALSE(window_->StopButton()->isEnabled());
  EXPECT_FALSE(window_->TitleEdit()->isReadOnly());
}

TEST_F(StartStopTest, StopWithoutAWorkerChangesNothing) {
  // Both buttons are put in the opposite of their idle state, so a stop that touched either would
  // show.
  window_->StartButton()->setEnabled(false);
  window_->StopButton()->setEnabled(true);
  Command(kStopButton);
  EXPECT_FALSE(window_->StartButton()->isEnabled());
  EXPECT_TRUE(window_->StopButton()->isEnabled());
  EXPECT_FALSE(dialog_->Runner().IsCancelRequested());
}

TEST_F(StartStopTest, StopCancelsAndKeepsAnsweringTheWorker) {
  AddFile();
  ClickStart();
  ASSERT_TRUE(WaitFor([this] { return worker_.starts == 1; }));
  QElapsedTimer elapsed;
  elapsed.start();
  Command(kStopButton);  // the worker ends with a synchronous message to the window
  // The limit lies below the five-second wait, so passing means the worker really ended and the
  // stop did not just give up.
  EXPECT_LT(elapsed.elapsed(), 4000);
  // The request stays set after the stop; it is the next start that clears it.
  EXPECT_TRUE(dialog_->Runner().IsCancelRequested());
  EXPECT_FALSE(dialog_->IsWorkerRunning());
  EXPECT_EQ(Status(), QStringLiteral("worker ended"));
  EXPECT_TRUE(window_->StartButton()->isEnabled());
  EXPECT_FALSE(window_->StopButton()->isEnabled());
}

TEST_F(StartStopTest, StopGivesUpAfterFiveSecondsAndTheWindowStaysResponsive) {
  // Makes the worker ignore the request, so the stop has to run into its time limit.
  worker_.endOnCancel = false;
  AddFile();
  ClickStart();
  ASSERT_TRUE(WaitFor([this] { return worker_.starts == 1; }));
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start(50);
  QElapsedTimer elapsed;
  elapsed.start();
  Command(kStopButton);
  const qint64 waited = elapsed.elapsed();
  EXPECT_GE(waited, 5000);
  EXPECT_LT(waited, 6500);
  // A 50 ms timer could fire about 100 times in 5 seconds; half of that is enough to show that
  // events were handled during the wait.
  EXPECT_GE(ticks, 50);
  EXPECT_TRUE(dialog_->IsWorkerRunning());
  // Start looks usable although the old worker is alive, so the start command itself has to
  // refuse.
  EXPECT_TRUE(window_->StartButton()->isEnabled());
  EXPECT_FALSE(window_->StopButton()->isEnabled());
  // Start does nothing while that worker still runs.
  ClickStart();
  EXPECT_EQ(worker_.starts, 1);
  worker_.release = true;
  EXPECT_TRUE(WaitFor([this] { return !dialog_->IsWorkerRunning(); }));
}

TEST_F(StartStopTest, LayoutCommandsChangeNothingWhileABurnRuns) {
  AddFile();
  const QByteArray folder = MakeFolder(QStringLiteral("photos"));
  ClickStart();
  ASSERT_TRUE(WaitFor([this] { return worker_.starts == 1; }));
  ASSERT_TRUE(dialog_->Gate().IsBurning());
  // An answer is ready for the file dialog, so a command that wrongly opened it would add b.txt
  // and fail the checks below.
  bridge_->fileAnswers.push_back(QByteArrayList{MakeFile(QStringLiteral("b.txt"))});

  const std::function<void()> commands[] = {
      [this] { Command(kCommandAddFiles); },
      [this] { Command(kCommandAddFolder); },
      [this, folder] { Drop({folder}); },
      [this] {
        ClickRow(0);
        PointerOver(window_->List());
        Command(kCommandRemove);
      },
  };
  for (const auto& command : commands) {
    // Emptied each time, so every command has to write the notice itself and cannot pass on the
    // previous one's text.
    window_->StatusLine()->clear();
    command();
    EXPECT_EQ(Status(), kBurningText);
  }
  EXPECT_TRUE(bridge_->fileDialogs.empty());
  EXPECT_EQ(bridge_->folderDialogs, 0);
  EXPECT_TRUE(bridge_->boxes.empty());
  EXPECT_EQ(Entries().size(), 1u);
  EXPECT_EQ(RowNames(), QStringList{QStringLiteral("a.txt")});
  EXPECT_TRUE(NodeLabels().isEmpty());

  worker_.release = true;
  ASSERT_TRUE(WaitFor([this] { return !dialog_->Gate().IsBurning(); }));
  // The same drop that was refused during the burn is accepted now, which shows the block ends
  // with it.
  Drop({folder});
  EXPECT_EQ(NodeLabels(), QStringList{QStringLiteral("photos")});
}

TEST_F(StartStopTest, WorkerCallsReachTheWindow) {
  AddFile();
  Drop({MakeFolder(QStringLiteral("photos"))});
  // Handshake between the threads: the worker sets 1 and waits, the test checks the burning state
  // and sets 2, and the worker sets 3 after its last call.
  std::atomic<int> step{0};
  worker_.onStart = [&step](IBurnWindow& window) {
    window.BurningStarted();
    step = 1;
    while (step != 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    window.ResetProgress();
    window.BurningEnded();
    // Called from the worker's thread, yet it must empty the layout and both views of the window.
    window.Layout().ClearLayout();
    step = 3;
  };
  window_->ProgressBar()->SetText(QStringLiteral("进度: 50%"));
  ClickNode(Node(QStringLiteral("photos")));  // the list shows the folder while the burn runs
  ClickStart();
  ASSERT_TRUE(WaitFor([&] { return step == 1; }));
  EXPECT_FALSE(window_->StartButton()->isEnabled());
  EXPECT_EQ(window_->StartButton()->CurrentImageIndex(), 3);  // the burning picture
  step = 2;
  ASSERT_TRUE(WaitFor([&] { return step == 3; }));
  EXPECT_EQ(window_->StartButton()->CurrentImageIndex(), 4);  // the normal disabled picture
  EXPECT_EQ(window_->ProgressBar()->text(), QString());
  EXPECT_EQ(window_->ProgressBar()->value(), 0);
  EXPECT_TRUE(NodeLabels().isEmpty());
  EXPECT_TRUE(RowNames().isEmpty());
  // The selected photos node is gone, so the selection has to fall back to the root.
  EXPECT_EQ(window_->Tree()->currentItem(), Root());
  EXPECT_FALSE(dialog_->Layout().HasEntries());
  EXPECT_EQ(dialog_->Layout().Ledger().Used(), 0.0);
}

}  // namespace
