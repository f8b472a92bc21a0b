#pragma once
// Verification of a session after its write, shared by both recorder backends. While the session
// streams to the medium a digest of every block of 32 sectors is kept; afterwards the sectors are
// read back and compared:
//   full   every block of the session;
//   quick  the descriptors, the directory area (every block before the first file data of the
//          session, found by walking its ISO 9660 tree) and a sample of 16 blocks of file data
//          spread over the rest, the last block included;
//   none   nothing.
// A block that differs or cannot be read fails the write with E_BURN_VERIFICATION_FAILED.

#include "platform/PlatformBackend.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace zel {

inline constexpr std::int64_t kVerifyBlockSectors = 32;

// "none", "quick", "full"; nothing for any other text.
std::optional<VerificationLevel> VerificationLevelFromText(const QString& text);
// The level every data writer uses from now on; nothing goes back to each backend's default
// (full for virtual media, quick for real drives). Thread-safe.
void SetVerificationLevel(std::optional<VerificationLevel> level);
VerificationLevel VerificationLevelOr(VerificationLevel backendDefault);

// The digest of one session, fed with its bytes in the order they are written.
class SessionDigest {
 public:
  SessionDigest(std::int64_t startSector, std::int64_t sectors);
  // The next `bytes` of the session; the last sector is padded with zeros as on the medium.
  void Add(const void* data, std::int64_t bytes);
  // The zeros that fill the session up to its last sector, when the stream ended short of it.
  void PadToEnd();

  std::int64_t StartSector() const { return start_; }
  std::int64_t Sectors() const { return sectors_; }
  std::int64_t Blocks() const { return std::int64_t(blocks_.size()); }
  // Complete once every byte of the session was added.
  bool Complete() const { return fed_ >= sectors_ * kSectorSize; }
  std::uint64_t Block(std::int64_t index) const { return blocks_[std::size_t(index)]; }

  // The digest of one block's bytes (shorter than a full block for the last one).
  static std::uint64_t Of(const std::uint8_t* data, std::int64_t bytes);

 private:
  std::int64_t start_;
  std::int64_t sectors_;
  std::int64_t fed_ = 0;
  std::vector<std::uint64_t> blocks_;
  std::vector<std::uint8_t> partial_;  // the current block until it is whole
};

// Reads the session back through `reader` and compares it with `digest` at `level`, reporting
// action 7 (verifying) through `monitor` as it goes. S_OK; E_BURN_VERIFICATION_FAILED with `*why`
// naming the first sector that differs or cannot be read; E_IMAPI_REQUEST_CANCELLED.
HRESULT VerifySession(VerificationLevel level, const SessionDigest& digest, ISectorReader& reader,
                      IWriteMonitor& monitor, WriteFacts facts, QString* why);

}  // namespace zel
