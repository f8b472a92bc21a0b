/*
 * Carries calls to a window's thread through one process-wide registry keyed by the window's
 * QObject. A cross-thread call queues a lambda on the window's event loop, lists a PendingCall in
 * the window's entry and sleeps until either the lambda or DetachChannel marks it done. Queued
 * lambdas look the window up again, since it may have been detached in the meantime. Work and
 * handlers run without the registry lock, so they can use the channel themselves.
 */
#include "core/WindowChannel.h"

#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace zel {

namespace {

// One cross-thread call waiting for the window's thread.
struct PendingCall {
  // Both fields are read and written under the registry lock.
  bool done = false;
  std::intptr_t result = 0;
};

struct Registry {
  std::mutex lock;
  std::condition_variable finished;  // signalled whenever a pending call completes
  struct Entry {
    MessageWindow* target = nullptr;
    std::vector<std::shared_ptr<PendingCall>> pending;
  };
  std::unordered_map<QObject*, Entry> windows;
};

Registry& Reg() {
  static Registry* registry = new Registry;  // outlives every window, even at exit
  return *registry;
}

void CompleteLocked(Registry& reg, QObject* window, const std::shared_ptr<PendingCall>& call,
                    std::intptr_t result) {
  // DetachChannel may have answered this call with 0 while its work was still running; the late
  // result is then dropped.
  if (call->done) return;
  call->done = true;
  call->result = result;
  auto it = reg.windows.find(window);
  if (it != reg.windows.end()) {
    auto& pending = it->second.pending;
    std::erase(pending, call);
  }
  reg.finished.notify_all();
}

}  // namespace

MessageWindow::~MessageWindow() { DetachChannel(); }

void MessageWindow::AttachChannel(QObject* self) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> hold(reg.lock);
  self_ = self;
  reg.windows[self].target = this;
}

void MessageWindow::DetachChannel() {
  // Makes a second call harmless, as when a derived destructor has detached before the base one
  // does.
  if (self_ == nullptr) return;
  Registry& reg = Reg();
  std::lock_guard<std::mutex> hold(reg.lock);
  auto it = reg.windows.find(self_);
  if (it != reg.windows.end()) {
    // The waiters hold their own references to these calls, so they can still read the result
    // after the entry is erased.
    for (auto& call : it->second.pending) {
      call->done = true;
      call->result = 0;
    }
    reg.windows.erase(it);
    reg.finished.notify_all();
  }
  self_ = nullptr;
}

namespace WindowChannel {

std::intptr_t RunOnWindowThread(QObject* window, const std::function<std::intptr_t()>& work) {
  if (window == nullptr) return 0;
  Registry& reg = Reg();
  std::unique_lock<std::mutex> hold(reg.lock);
  auto it = reg.windows.find(window);
  if (it == reg.windows.end()) return 0;
  // Safe to touch the object: it stays attached (alive) while we hold the registry lock.
  if (window->thread() == QThread::currentThread()) {
    // The mutex is not recursive, and work may lock it again, as Send's lambda does.
    hold.unlock();
    return work();
  }
  // Shared by the waiter, the entry and the queued lambda, because the waiter may return before
  // the lambda runs.
  auto call = std::make_shared<PendingCall>();
  it->second.pending.push_back(call);
  QMetaObject::invokeMethod(
      window,
      [window, call, work]() {
        Registry& r = Reg();
        {
          std::lock_guard<std::mutex> check(r.lock);
          // The done flag catches a detach even if the same object has been attached again since.
          if (call->done || r.windows.find(window) == r.windows.end()) return;
        }
        const std::intptr_t result = work();
        std::lock_guard<std::mutex> done(r.lock);
        CompleteLocked(r, window, call, result);
      },
      Qt::QueuedConnection);
  // Waiting releases the lock, which the lambda needs. One condition variable serves all calls, so
  // a wake-up for another call just fails this test.
  reg.finished.wait(hold, [&] { return call->done; });
  return call->result;
}

std::intptr_t Send(QObject* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (window == nullptr) return 0;
  return RunOnWindowThread(window, [window, message, wParam, lParam]() -> std::intptr_t {
    MessageWindow* target = nullptr;
    {
      Registry& r = Reg();
      std::lock_guard<std::mutex> hold(r.lock);
      auto it = r.windows.find(window);
      if (it == r.windows.end()) return 0;
      target = it->second.target;
    }
    return target->HandleMessage(message, wParam, lParam);
  });
}

void Post(QObject* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (window == nullptr) return;
  Registry& reg = Reg();
  std::lock_guard<std::mutex> hold(reg.lock);
  if (reg.windows.find(window) == reg.windows.end()) return;
  // Queued while the lock is held, so the window cannot detach between the lookup and this call.
  QMetaObject::invokeMethod(
      window,
      [window, message, wParam, lParam]() {
        MessageWindow* target = nullptr;
        {
          Registry& r = Reg();
          std::lock_guard<std::mutex> check(r.lock);
          auto it = r.windows.find(window);
          if (it == r.windows.end()) return;
          target = it->second.target;
        }
        target->HandleMessage(message, wParam, lParam);
      },
      Qt::QueuedConnection);
}

bool IsWindow(QObject* window) {
  if (window == nullptr) return false;
  Registry& reg = Reg();
  std::lock_guard<std::mutex> hold(reg.lock);
  return reg.windows.find(window) != reg.windows.end();
}

void SendStatus(QObject* window, const QString& text) {
  Send(window, WM_BURN_STATUS, 0, reinterpret_cast<std::intptr_t>(text.utf16()));
}

void SendFinished(QObject* window, std::int32_t hr, const QString& text) {
  // Going through uint32 stops sign extension: an hr of -1 arrives as 0xFFFFFFFF even where
  // uintptr_t has 64 bits.
  Send(window, WM_BURN_FINISHED, static_cast<std::uintptr_t>(static_cast<std::uint32_t>(hr)),
       reinterpret_cast<std::intptr_t>(text.utf16()));
}

}  // namespace WindowChannel

}  // namespace zel
