/*
 * Recognises ISO 9660 volume descriptors in a raw header and works out which of its sectors go to
 * the medium. Both header functions test the size first, which keeps their sector offsets inside
 * the buffer.
 */
#include "platform/SessionHeader.h"

#include <algorithm>
#include <cstring>

namespace zel {

namespace {

constexpr char kStandardId[] = "CD001";
constexpr std::int64_t kSectorBytes = 2048;

bool IsDescriptor(const std::uint8_t* sector) {
  // Compares five bytes, leaving out the literal's closing zero, because the version byte follows
  // the identifier directly.
  return std::memcmp(sector + kDescriptorIdOffset, kStandardId, 5) == 0 &&
         sector[kDescriptorVersionOffset] == 1;
}

}  // namespace

std::optional<std::int64_t> VolumeSpaceSectors(const std::uint8_t* sector) {
  if (!IsDescriptor(sector) || sector[kDescriptorTypeOffset] != kDescriptorTypePrimary) {
    return std::nullopt;
  }
  // The size is stored twice, little-endian then big-endian, and halves that disagree mean no
  // result. Bytes 00 01 00 00 00 00 01 00 give 256 both ways.
  const std::uint8_t* p = sector + kVolumeSpaceSizeOffset;
  const std::uint32_t little =
      std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
  const std::uint32_t big =
      std::uint32_t(p[7]) | std::uint32_t(p[6]) << 8 | std::uint32_t(p[5]) << 16 | std::uint32_t(p[4]) << 24;
  if (little != big) return std::nullopt;
  return static_cast<std::int64_t>(little);
}

bool IsSessionHeader(const QByteArray& header) {
  if (header.size() != kHeaderBytes) return false;
  const auto* data = reinterpret_cast<const std::uint8_t*>(header.constData());
  return VolumeSpaceSectors(data + kFirstDescriptorSector * kSectorBytes).has_value();
}

std::vector<SectorRange> HeaderSectorsToWrite(const QByteArray& header) {
  std::vector<SectorRange> ranges;
  if (header.size() != kHeaderBytes) return ranges;
  const auto* data = reinterpret_cast<const std::uint8_t*>(header.constData());
  std::int64_t end = kFirstDescriptorSector;
  while (end < kHeaderSectors) {
    const std::uint8_t* sector = data + end * kSectorBytes;
    if (!IsDescriptor(sector)) break;
    // Counted before the terminator test, so the terminator itself is written too.
    ++end;
    if (sector[kDescriptorTypeOffset] == kDescriptorTypeTerminator) break;
  }
  // With descriptors at 16 and 17 and the terminator at 18, this is {0, 19}; non-zero sectors 20
  // and 21 then add {20, 2}.
  ranges.push_back({0, end});
  for (std::int64_t s = end; s < kHeaderSectors; ++s) {
    const std::uint8_t* sector = data + s * kSectorBytes;
    if (std::all_of(sector, sector + kSectorBytes, [](std::uint8_t b) { return b == 0; })) continue;
    if (ranges.back().first + ranges.back().count == s) {
      ++ranges.back().count;
    } else {
      ranges.push_back({s, 1});
    }
  }
  return ranges;
}

}  // namespace zel
