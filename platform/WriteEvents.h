#pragma once
// Write events of the default platform's data writer: the values of one event and the rule that
// decides when an event is due.

#include "platform/BurnPlatform.h"
#include "platform/PlatformBackend.h"

#include <chrono>
#include <cstdint>

namespace zel {

struct WriteEventValues {
  std::int32_t action = kWriteValidatingMedia;
  std::int32_t elapsedSeconds = 0;
  std::int32_t remainingSeconds = 0;
  std::int32_t totalSeconds = 0;
  std::int32_t startLba = 0;
  std::int32_t sectorCount = 0;
  std::int32_t lastReadLba = 0;     // start + sectors read from the image
  std::int32_t lastWrittenLba = 0;  // start + sectors on the medium
  std::int32_t totalBuffer = 0;
  std::int32_t usedBuffer = 0;
  std::int32_t freeBuffer = 0;
};

// The remaining time is estimated from the rate so far (0 before any sector is written).
WriteEventValues MakeWriteEventValues(const WriteFacts& facts, double elapsedSeconds);

class WriteEventArgs final : public IWriteEventArgs {
 public:
  explicit WriteEventArgs(const WriteEventValues& values) : v_(values) {}
  HRESULT GetCurrentAction(std::int32_t* action) override;
  HRESULT GetElapsedTime(std::int32_t* seconds) override;
  HRESULT GetRemainingTime(std::int32_t* seconds) override;
  HRESULT GetTotalTime(std::int32_t* seconds) override;
  HRESULT GetStartLba(std::int32_t* lba) override;
  HRESULT GetSectorCount(std::int32_t* sectors) override;
  HRESULT GetLastReadLba(std::int32_t* lba) override;
  HRESULT GetLastWrittenLba(std::int32_t* lba) override;
  HRESULT GetTotalSystemBuffer(std::int32_t* bytes) override;
  HRESULT GetUsedSystemBuffer(std::int32_t* bytes) override;
  HRESULT GetFreeSystemBuffer(std::int32_t* bytes) override;

 private:
  WriteEventValues v_;
};

// An event is due on the first report, on every change of action, and, while the action stays,
// when the written count has changed and either reached a further whole percent of the session
// or 250 ms have passed since the last event. Nothing is raised for a report that changes
// nothing.
class WriteEventPacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kMaxInterval{250};

  bool Due(std::int32_t action, std::int64_t done, std::int64_t total, Clock::time_point now);

 private:
  bool first_ = true;
  std::int32_t lastAction_ = 0;
  std::int64_t lastDone_ = 0;
  std::int64_t lastPercent_ = 0;
  Clock::time_point lastTime_{};
};

}  // namespace zel
