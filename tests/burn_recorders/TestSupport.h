#pragma once
// Test scaffolding: a headless burn window on the test's main thread, a way to run work on
// another thread while that window dispatches, a list box that checks it is used on the window
// thread, and a private run-log folder.

#include "burn_recorders/SortedRecorderListBox.h"
#include "core/WindowChannel.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace zel;


// The application object the window channel needs; created once for the test binary.
void EnsureCoreApplication();

// A burn window without widgets: records what it is sent and answers WM_BURN_PROGRESS with
// `progressReply` (or what `onProgress` says).
class TestWindow : public QObject, public MessageWindow {
 public:
  TestWindow();
  ~TestWindow() override;

  std::intptr_t HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;

  struct Progress {
    std::int32_t action;
    WriteProgress record;
  };

  QStringList statuses;
  std::vector<Progress> progress;
  std::atomic<std::intptr_t> progressReply{1};
  // Called for each progress message after it is recorded; its result is the reply.
  std::function<std::intptr_t(const Progress&)> onProgress;
};

// Runs `work` on a new thread and dispatches the main thread's events until it returns.
void RunOffWindowThread(const std::function<void()>& work);

// Dispatches the main thread's events until `done` is true or `timeoutMs` passes.
bool DispatchUntil(const std::function<bool()>& done, int timeoutMs = 10000);

// A sorted list box that counts its calls and notes any made off the window thread.
class CheckedListBox : public SortedRecorderListBox {
 public:
  void ResetContent() override;
  int AddString(const QString& text) override;
  bool SetItemData(int pos, std::shared_ptr<CDiscRecorder> recorder) override;
  int SetCurSel(int pos) override;

  QStringList Texts() const;

  std::atomic<int> calls{0};
  std::atomic<int> resets{0};
  std::atomic<int> offThreadCalls{0};

 private:
  void Note();
};

// Sends the run log of the test to a private folder and reads it back.
class RunLogCapture {
 public:
  RunLogCapture();
  ~RunLogCapture();
  // The texts of the lines written so far (time stamps removed), in order.
  QStringList Lines() const;

 private:
  QTemporaryDir dir_;
};
