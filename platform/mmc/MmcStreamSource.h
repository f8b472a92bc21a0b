#pragma once
// The image stream as libburn reads it during a write.

#include "platform/BurnPlatform.h"
#include "platform/SessionVerifier.h"

#include <libburn/libburn.h>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace zel {

// The image stream as a libburn data source, read by libburn's write thread. libburn's own
// fifo is not used: it cancels its reader thread asynchronously, which our stream code must never
// see. Owned by the burn_source; once abandoned, the stream is not touched again.
struct StreamSource {
  std::mutex lock;
  IImageStream* stream = nullptr;
  SessionDigest* digest = nullptr;  // fed with what the drive takes
  bool abandoned = false;
  off_t size = 0;
  off_t fixedSize = 0;
  HRESULT failure = S_OK;
  std::atomic<std::int64_t> bytesRead{0};

  void Abandon() {
    std::lock_guard guard(lock);
    abandoned = true;
  }
};

// A burn_source with one reference that owns `data`; null when out of memory (`data` is then
// still the caller's).
burn::burn_source* NewStreamSource(StreamSource* data);

}  // namespace zel
