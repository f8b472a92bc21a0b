#include "burn/BurnRunner.h"

#include "layout/BurnGate.h"

#include <system_error>
#include <utility>

namespace zel {

BurnRunner::BurnRunner(IBurnView& view, BurnGate& gate, std::function<void()> onEnded)
    : view_(view), gate_(gate), onEnded_(std::move(onEnded)) {}

BurnRunner::~BurnRunner() { Stop(); }

bool BurnRunner::Start(const BurnJobSettings& settings) {
  if (IsRunning()) return false;
  {
    std::lock_guard<std::recursive_mutex> hold(cancelLock_);
    cancel_ = false;
  }
  const BurnWorkerEntry entry = GetBurnWorkerEntry();
  if (!entry || !gate_.TryBeginBurn()) return false;
  if (worker_.joinable()) worker_.join();  // the previous worker has ended (checked above)
  // The old worker has been joined and the new one does not exist yet, so nothing reads settings_
  // during this copy.
  settings_ = settings;
  auto state = std::make_shared<WorkerState>();
  state->running = true;
  try {
    worker_ = std::thread([this, entry, state] {
      entry(*this);
      gate_.EndBurn();
      if (onEnded_) onEnded_();
      std::lock_guard<std::mutex> hold(state->lock);
      // Cleared last: once IsRunning answers false, the gate is open and onEnded_ has returned.
      state->running = false;
    });
  } catch (const std::system_error&) {
    gate_.EndBurn();
    return false;
  }
  state_ = state;
  return true;
}

void BurnRunner::RequestCancel() {
  std::lock_guard<std::recursive_mutex> hold(cancelLock_);
  cancel_ = true;
}

bool BurnRunner::IsCancelRequested() const {
  std::lock_guard<std::recursive_mutex> hold(cancelLock_);
  return cancel_;
}

bool BurnRunner::IsRunning() const {
  if (!state_) return false;
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->running;
}

void BurnRunner::Stop() {
  if (IsRunning()) RequestCancel();
  if (worker_.joinable()) worker_.join();
}

}  // namespace zel
