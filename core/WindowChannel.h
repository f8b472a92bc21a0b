#pragma once
// The window channel: the one way a thread other than the GUI thread reaches the burn window.
//
// A window that takes messages derives from MessageWindow and attaches itself once it is
// constructed. Send runs the window's handler on the window's thread and waits for its result;
// Post queues it. Both are safe with a window that is gone or goes while a caller waits: Send
// then returns 0 at once, Post drops the message. Widgets themselves never appear here, so code
// below ui/ can talk to the window headless (tests attach a plain QObject).

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

namespace zel {

// Private window messages and their numbers.
constexpr std::uint32_t WM_BURN_STATUS = 33068;    // wParam 0, lParam const char16_t* text
constexpr std::uint32_t WM_BURN_FINISHED = 33069;  // wParam HRESULT, lParam const char16_t* text or 0
constexpr std::uint32_t WM_BURN_POLICY = 33070;    // posted; no parameters
constexpr std::uint32_t WM_BURN_PROGRESS =
    33610;  // wParam write action, lParam WriteProgress*; reply 0 cancels

// The record sent with every progress message; all fields 0 unless the action fills them.
struct WriteProgress {
  std::int32_t elapsedTime;
  std::int32_t remainingTime;
  std::int32_t totalTime;
  std::int32_t startLba;
  std::int32_t sectorCount;
  std::int32_t lastReadLba;
  std::int32_t lastWrittenLba;
  std::int32_t totalSystemBuffer;
  std::int32_t usedSystemBuffer;
  std::int32_t freeSystemBuffer;
};

class MessageWindow {
 public:
  MessageWindow() = default;
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;
  virtual ~MessageWindow();

  // Runs on the window's thread.
  virtual std::intptr_t HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;

 protected:
  // Makes `self` (the object that lives on the window's thread, usually the widget) reachable.
  void AttachChannel(QObject* self);
  // Completes every waiting Send with 0 and drops queued messages. Call it first thing in the
  // widget's destructor; the base destructor does it too.
  void DetachChannel();

 private:
  QObject* self_ = nullptr;
};

namespace WindowChannel {

// Runs the handler of `window` for the message on its thread and returns its result; on the
// window's own thread it runs directly. Returns 0 when the window does not exist or is destroyed
// while the caller waits. Any thread.
std::intptr_t Send(QObject* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// Queues the message for the window's thread and returns at once; dropped when the window is
// gone. Any thread.
void Post(QObject* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// Runs `work` on the window's thread and waits for its result (0 when the window is gone). This is
// what Send uses; modal boxes shown for worker threads use it too. Any thread.
std::intptr_t RunOnWindowThread(QObject* window, const std::function<std::intptr_t()>& work);

// True while `window` is attached (the stand-in for "the window still exists").
bool IsWindow(QObject* window);

// Convenience senders for the text messages; the text stays alive for the duration of the call.
void SendStatus(QObject* window, const QString& text);
void SendFinished(QObject* window, std::int32_t hr, const QString& text);

}  // namespace WindowChannel

}  // namespace zel
