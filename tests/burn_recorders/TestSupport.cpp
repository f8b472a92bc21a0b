#include "TestSupport.h"

#include "core/RunLog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QThread>

#include <chrono>

using namespace zel;


void EnsureCoreApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  // QCoreApplication keeps references to argc and argv, so they must live as long as it does.
  static int argc = 1;
  static char name[] = "burn_recorders_test";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);  // lives for the whole test binary
}

TestWindow::TestWindow() {
  EnsureCoreApplication();
  AttachChannel(this);
}

// Detaching comes before the members are destroyed, while the records a message would write to
// still exist.
TestWindow::~TestWindow() { DetachChannel(); }

std::intptr_t TestWindow::HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  switch (message) {
    case WM_BURN_STATUS:
      // Text and progress record are copied during the call, as lParam is just a pointer to the
      // sender's data.
      statuses << QString::fromUtf16(reinterpret_cast<const char16_t*>(lParam));
      return 0;
    case WM_BURN_PROGRESS: {
      Progress p{static_cast<std::int32_t>(wParam), *reinterpret_cast<const WriteProgress*>(lParam)};
      progress.push_back(p);
      if (onProgress) return onProgress(p);
      return progressReply;
    }
    default:
      return 0;
  }
}

void RunOffWindowThread(const std::function<void()>& work) {
  EnsureCoreApplication();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done = true;
  });
  DispatchUntil([&] { return done.load(); }, 60000);
  // done is set shortly before the thread ends, so the join is still needed before both go out of
  // scope.
  worker.join();
}

bool DispatchUntil(const std::function<bool()>& done, int timeoutMs) {
  EnsureCoreApplication();
  QDeadlineTimer deadline(timeoutMs);
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // timeout of 0.
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void CheckedListBox::Note() {
  ++calls;
  if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++offThreadCalls;
}

void CheckedListBox::ResetContent() {
  Note();
  ++resets;
  SortedRecorderListBox::ResetContent();
}

int CheckedListBox::AddString(const QString& text) {
  Note();
  return SortedRecorderListBox::AddString(text);
}

bool CheckedListBox::SetItemData(int pos, std::shared_ptr<CDiscRecorder> recorder) {
  Note();
  return SortedRecorderListBox::SetItemData(pos, std::move(recorder));
}

int CheckedListBox::SetCurSel(int pos) {
  Note();
  return SortedRecorderListBox::SetCurSel(pos);
}

QStringList CheckedListBox::Texts() const {
  QStringList texts;
  for (int i = 0; i < GetCount(); ++i) texts << GetText(i);
  return texts;
}

RunLogCapture::RunLogCapture() {
  runlog_testing::SetEchoToStdout(false);
  // The log is written to a "log" folder beside the executable, so a made-up path in the temporary
  // folder moves it there.
  runlog_testing::SetExecutablePath(QFile::encodeName(dir_.path() + QStringLiteral("/host")).toStdString());
}

RunLogCapture::~RunLogCapture() {
  runlog_testing::SetExecutablePath(std::string());
  runlog_testing::SetEchoToStdout(true);
}

QStringList RunLogCapture::Lines() const {
  QStringList lines;
  QDir folder(dir_.path() + QStringLiteral("/log"));
  for (const QString& name :
       folder.entryList({QStringLiteral("ZelBurnCd_log*.txt")}, QDir::Files, QDir::Name)) {
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QString content = QString::fromUtf8(file.readAll());
    // The first nine characters of a line are its time stamp.
    for (const QString& line : content.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) lines << line.mid(9);
  }
  return lines;
}
