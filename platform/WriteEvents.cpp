/*
 * Turns a writer's 64-bit progress counts into the 32-bit values of one event, and decides
 * separately whether a report deserves an event. MakeWriteEventValues computes a snapshot, which
 * WriteEventArgs copies and hands out through getters that fail only on a null pointer.
 * WriteEventPacer remembers the last report it let through, so one instance has to see a write's
 * reports in order.
 */
#include "platform/WriteEvents.h"

#include <algorithm>
#include <limits>

namespace zel {

namespace {

// Saturates instead of wrapping: 3000000000 becomes 2147483647.
std::int32_t Clamp32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Rounds down, so 199 of 200 gives 99; an empty total counts as finished and is never divided by.
std::int64_t Percent(std::int64_t done, std::int64_t total) {
  if (total <= 0) return 100;
  return std::clamp<std::int64_t>(done * 100 / total, 0, 100);
}

HRESULT Put(std::int32_t value, std::int32_t* out) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

}  // namespace

WriteEventValues MakeWriteEventValues(const WriteFacts& facts, double elapsedSeconds) {
  WriteEventValues v;
  v.action = facts.action;
  v.elapsedSeconds = Clamp32(static_cast<std::int64_t>(elapsedSeconds));
  double remaining = 0;
  // With 1000 of 4000 sectors written after 10 seconds, 10 * 3000 / 1000 gives 30 seconds left.
  // The guard prevents a division by zero and leaves 0 once all is written.
  if (facts.sectorsWritten > 0 && facts.sectorCount > facts.sectorsWritten) {
    remaining = elapsedSeconds * static_cast<double>(facts.sectorCount - facts.sectorsWritten) /
                static_cast<double>(facts.sectorsWritten);
  }
  v.remainingSeconds = Clamp32(static_cast<std::int64_t>(remaining + 0.5));
  // Added from the whole seconds already stored, so the three times agree unless the sum
  // saturates.
  v.totalSeconds = Clamp32(static_cast<std::int64_t>(v.elapsedSeconds) + v.remainingSeconds);
  v.startLba = Clamp32(facts.startLba);
  v.sectorCount = Clamp32(facts.sectorCount);
  v.lastReadLba = Clamp32(facts.startLba + facts.sectorsRead);
  v.lastWrittenLba = Clamp32(facts.startLba + facts.sectorsWritten);
  v.totalBuffer = Clamp32(facts.bufferTotal);
  v.usedBuffer = Clamp32(std::clamp<std::int64_t>(facts.bufferUsed, 0, facts.bufferTotal));
  v.freeBuffer = v.totalBuffer - v.usedBuffer;
  return v;
}

HRESULT WriteEventArgs::GetCurrentAction(std::int32_t* action) { return Put(v_.action, action); }
HRESULT WriteEventArgs::GetElapsedTime(std::int32_t* seconds) { return Put(v_.elapsedSeconds, seconds); }
HRESULT WriteEventArgs::GetRemainingTime(std::int32_t* seconds) { return Put(v_.remainingSeconds, seconds); }
HRESULT WriteEventArgs::GetTotalTime(std::int32_t* seconds) { return Put(v_.totalSeconds, seconds); }
HRESULT WriteEventArgs::GetStartLba(std::int32_t* lba) { return Put(v_.startLba, lba); }
HRESULT WriteEventArgs::GetSectorCount(std::int32_t* sectors) { return Put(v_.sectorCount, sectors); }
HRESULT WriteEventArgs::GetLastReadLba(std::int32_t* lba) { return Put(v_.lastReadLba, lba); }
HRESULT WriteEventArgs::GetLastWrittenLba(std::int32_t* lba) { return Put(v_.lastWrittenLba, lba); }
HRESULT WriteEventArgs::GetTotalSystemBuffer(std::int32_t* bytes) { return Put(v_.totalBuffer, bytes); }
HRESULT WriteEventArgs::GetUsedSystemBuffer(std::int32_t* bytes) { return Put(v_.usedBuffer, bytes); }
HRESULT WriteEventArgs::GetFreeSystemBuffer(std::int32_t* bytes) { return Put(v_.freeBuffer, bytes); }

bool WriteEventPacer::Due(std::int32_t action, std::int64_t done, std::int64_t total, Clock::time_point now) {
  const std::int64_t percent = Percent(done, total);
  bool due = first_ || action != lastAction_;
  if (!due && done != lastDone_) {
    due = percent > lastPercent_ || now - lastTime_ >= kMaxInterval;
  }
  // The state moves only with an event, so small steps add up: of 1000 sectors, after an event at
  // 10, a report at 15 waits for the interval while 20 reaches 2 percent and is due.
  if (due) {
    first_ = false;
    lastAction_ = action;
    lastDone_ = done;
    lastPercent_ = percent;
    lastTime_ = now;
  }
  return due;
}

}  // namespace zel
