#pragma once
// Inside the virtual backend: writing one session into a virtual medium's image file, for a
// recorder that has admitted the medium (VirtualMedium.h says what the file holds).

#include "platform/PlatformBackend.h"
#include "platform/virtual/VirtualMedium.h"

#include <QString>

#include <atomic>
#include <cstdint>

namespace zel {

// What the recorder hands the writer: the medium as it was when the write was admitted.
struct VirtualWriteJob {
  QString uniqueId;  // starts every error text
  QString mediumFile;
  VirtualMediumRecord record;
  std::int64_t writeSpeed = 0;  // sectors per second, 0 unthrottled
  bool close = false;           // close the medium after the session
  VerificationLevel verification = VerificationLevel::kNone;
  const std::atomic<bool>* removed = nullptr;
};

// What a write left on the medium.
struct VirtualWriteOutcome {
  // The medium's record after the write; to be taken over when `adopt` is set: after a success,
  // and after a commit that failed past the point where the journal completes it.
  VirtualMediumRecord record;
  bool adopt = false;
};

// Writes the session of `stream`, reporting through `monitor`, and verifies it. A write that fails
// or is cancelled cuts the file back to what it held before; a session that fails its
// verification stays, as on a disc, and the write fails. Runs on the data writer's event thread.
HRESULT WriteVirtualSession(const VirtualWriteJob& job, IImageStream& stream, IWriteMonitor& monitor,
                            VirtualWriteOutcome* outcome, QString* error);

}  // namespace zel
