#pragma once
// Closed while a burn runs: the layout must not change then, because the burn worker walks it
// without a lock. The start command closes the gate before the worker starts and the end of the
// burn opens it again; the adding and removing commands, and DiscLayout itself, consult it.
// Any thread may use it.

#include <atomic>

namespace zel {

class BurnGate {
 public:
  // Closes the gate; false (and nothing changes) when a burn already holds it.
  bool TryBeginBurn() {
    bool expected = false;
    return burning_.compare_exchange_strong(expected, true);
  }
  void EndBurn() { burning_.store(false); }
  bool IsBurning() const { return burning_.load(); }

 private:
  std::atomic<bool> burning_{false};
};

}  // namespace zel
