/*
 * Stands in for the burn window and the host's audit library, so that the real worker can run
 * without a user interface. RunWorker starts the worker off the window's thread, and its messages
 * come back through the channel to HandleMessage, which records them and returns the reply the
 * worker acts on. Creating a window attaches the shared channel and box presenter and destroying
 * it releases them, so only one may be in use at a time. Audit calls gather in a list shared by
 * the process until a test takes them.
 */
#include "WorkerHarness.h"

#include "TestSupport.h"
#include "burn/BurnWorker.h"

#include <thread>

using namespace zel;


namespace {
std::mutex g_auditLock;
std::vector<AuditCall> g_audit;
}  // namespace

// Found by the worker through the process's symbols, as the host's audit library is.
extern "C" __attribute__((visibility("default"))) int BrevaneWriteLogW(int type, const char16_t* source,
                                                                       const char16_t* record,
                                                                       const char16_t* message,
                                                                       const char16_t* result,
                                                                       const char16_t* mode) {
  // A call with another type, source or mode is refused and not recorded, so it shows up in a test
  // as a missing delivery.
  if (type != 133 || QString::fromUtf16(source) != "klkz" || QString::fromUtf16(mode) != "a") return 0;
  std::lock_guard<std::mutex> hold(g_auditLock);
  g_audit.push_back({QString::fromUtf16(record), QString::fromUtf16(message), QString::fromUtf16(result)});
  return 1;
}

std::vector<AuditCall> TakeAuditCalls() {
  std::lock_guard<std::mutex> hold(g_auditLock);
  return std::exchange(g_audit, {});
}

WorkerWindow::WorkerWindow() {
  EnsureCoreApplication();
  AttachChannel(this);
  // That is 1 TiB, far more than these tests lay out.
  layout.Ledger().SetCapacity(1ull << 40);
  SetMessageBoxPresenter([this](QObject*, const BoxRequest& request) {
    boxes.push_back(request);
    return kBoxOk;
  });
}

WorkerWindow::~WorkerWindow() {
  SetMessageBoxPresenter(nullptr);
  DetachChannel();
}

std::intptr_t WorkerWindow::HandleMessage(std::uint32_t message, std::uintptr_t wParam,
                                          std::intptr_t lParam) {
  const auto text = [lParam] {
    return lParam == 0 ? QString() : QString::fromUtf16(reinterpret_cast<const char16_t*>(lParam));
  };
  switch (message) {
    case WM_BURN_STATUS:
      statuses << text();
      return 0;
    case WM_BURN_FINISHED:
      // The code is narrowed to 32 bits before it becomes signed, so 0x80004005 arrives as a
      // negative HRESULT.
      finished.push_back({static_cast<HRESULT>(static_cast<std::uint32_t>(wParam)), text()});
      return 0;
    case WM_BURN_PROGRESS: {
      const auto action = static_cast<std::int32_t>(wParam);
      progressActions.push_back(action);
      // Without a handler the reply follows the cancel flag, 0 to stop and 1 to go on.
      if (onProgress) return onProgress(action, *reinterpret_cast<const WriteProgress*>(lParam));
      return cancel ? 0 : 1;
    }
    default:
      return 0;
  }
}

void WorkerWindow::BurningStarted() {
  std::lock_guard<std::mutex> hold(eventsLock);
  burnEvents.push_back("started");
}

void WorkerWindow::BurningEnded() {
  std::lock_guard<std::mutex> hold(eventsLock);
  burnEvents.push_back("ended");
}

void WorkerWindow::RunWorker() {
  RunOffWindowThread([this] { BurnWorker(*this); });
}
