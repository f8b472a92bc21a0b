#pragma once
// The 64 KiB header at the start of an ISO 9660 medium (system area and volume descriptor
// set) that a continued session rewrites at sector 0, and the few fields of it the backends read.

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace zel {

inline constexpr std::int64_t kHeaderSectors = 32;
inline constexpr std::int64_t kHeaderBytes = kHeaderSectors * 2048;
inline constexpr std::int64_t kFirstDescriptorSector = 16;
inline constexpr int kDescriptorTypeOffset = 0;
inline constexpr int kDescriptorIdOffset = 1;  // "CD001"
inline constexpr int kDescriptorVersionOffset = 6;
inline constexpr std::uint8_t kDescriptorTypePrimary = 1;
inline constexpr std::uint8_t kDescriptorTypeTerminator = 255;
inline constexpr int kVolumeSpaceSizeOffset = 80;  // both-endian 32-bit: little-endian half first

struct SectorRange {
  std::int64_t first = 0;
  std::int64_t count = 0;
  bool operator==(const SectorRange&) const = default;
};

// The volume space size of a primary volume descriptor (one 2048-byte sector), or nothing when
// the sector is not one. In the descriptor at sector 16 of a grown medium it is the end of the
// last session.
std::optional<std::int64_t> VolumeSpaceSectors(const std::uint8_t* sector);

// True for a header of exactly 64 KiB whose sector 16 is a primary volume descriptor.
bool IsSessionHeader(const QByteArray& header);

// The sectors of a header that are written to the medium: the system area and the descriptor
// set up to its terminator, and any later sector that is not all zeros. Zero sectors after the
// set are left alone, because a first session written at sector 0 by other software may keep
// data there that later sessions still refer to.
std::vector<SectorRange> HeaderSectorsToWrite(const QByteArray& header);

}  // namespace zel
