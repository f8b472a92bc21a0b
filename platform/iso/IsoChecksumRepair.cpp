#include "platform/iso/IsoChecksumRepair.h"

#include "platform/iso/IsoHiddenFlag.h"

#include "platform/iso/IsoLibrary.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zel {

namespace {

// The AAIP name component of "isofs.ca" (flags 0, three bytes: the "isofs." namespace code 4 and
// "ca"), followed by its value component: session start, array start, entries, entry size, each
// a length byte and a big-endian number, then the checksum type.
constexpr std::uint8_t kCaName[] = {0x00, 0x03, 0x04, 'c', 'a'};
constexpr int kCaValueNumbers = 4;
constexpr int kCaArrayStart = 1;
constexpr int kCaEntries = 2;
constexpr int kCaEntrySize = 3;
constexpr int kMd5Bytes = 16;
// Session, superblock and tree tags all start so; each covers the session from its start.
constexpr char kTagStart[] = "libisofs_";
constexpr char kMd5Key[] = " md5=";
constexpr char kSelfKey[] = " self=";
constexpr int kHexDigits = 2 * kMd5Bytes;

void Hex(const char md5[kMd5Bytes], char* out) {
  for (int i = 0; i < kMd5Bytes; ++i) {
    std::snprintf(out + 2 * i, 3, "%02x", static_cast<unsigned>(static_cast<unsigned char>(md5[i])));
  }
}

}  // namespace

ChecksumRepair::ChecksumRepair(std::int64_t sessionStart) : start_(sessionStart) {
  if (iso_md5_start(&md5_) < 0) md5_ = nullptr;
}

ChecksumRepair::~ChecksumRepair() {
  char ignored[kMd5Bytes];
  if (md5_ != nullptr) iso_md5_end(&md5_, ignored);
  if (arrayMd5_ != nullptr) iso_md5_end(&arrayMd5_, ignored);
}

void ChecksumRepair::Learn(const std::uint8_t* sectors, std::int64_t count) {
  const std::int64_t bytes = count * iso9660::kSectorBytes;
  const std::int64_t nameBytes = sizeof kCaName;
  for (std::int64_t at = 0; at + nameBytes + 2 <= bytes; ++at) {
    if (std::memcmp(sectors + at, kCaName, sizeof kCaName) != 0) continue;
    std::int64_t pos = at + nameBytes + 2;  // past the value's flags and length
    const std::int64_t end = std::min(bytes, pos + sectors[at + nameBytes + 1]);
    std::int64_t numbers[kCaValueNumbers] = {};
    int found = 0;
    for (; found < kCaValueNumbers && pos < end; ++found) {
      const int length = sectors[pos++];
      if (length < 1 || length > 8 || pos + length > end) break;
      std::int64_t value = 0;
      for (int i = 0; i < length; ++i) value = value << 8 | sectors[pos++];
      numbers[found] = value;
    }
    if (found != kCaValueNumbers || numbers[kCaEntrySize] != kMd5Bytes || numbers[kCaArrayStart] < start_)
      continue;
    arrayLba_ = numbers[kCaArrayStart];
    arrayEntries_ = numbers[kCaEntries];
    return;
  }
}

bool ChecksumRepair::IsTagCoveringSessionUpTo(char* sector, std::int64_t lba) const {
  if (std::strncmp(sector, kTagStart, sizeof kTagStart - 1) != 0) return false;
  int type = 0;
  std::uint32_t pos = 0;
  std::uint32_t rangeStart = 0;
  std::uint32_t rangeSize = 0;
  std::uint32_t next = 0;
  char md5[kMd5Bytes];
  return iso_util_decode_md5_tag(sector, &type, &pos, &rangeStart, &rangeSize, &next, md5, 0) == 1 &&
         pos == lba && rangeStart == start_ && rangeSize == lba - start_;
}

// The tag's checksum of the session so far, and of its own text up to " self=".
void ChecksumRepair::RewriteTag(char* sector) {
  char* md5 = std::strstr(sector, kMd5Key);
  char* self = std::strstr(sector, kSelfKey);
  if (md5 == nullptr || self == nullptr || self < md5 + std::strlen(kMd5Key) + kHexDigits ||
      self + std::strlen(kSelfKey) + kHexDigits >= sector + iso9660::kSectorBytes) {
    return;
  }
  char digest[kMd5Bytes];
  Digest(digest);
  char hex[kHexDigits + 1];
  Hex(digest, hex);
  std::memcpy(md5 + std::strlen(kMd5Key), hex, kHexDigits);
  void* text = nullptr;
  if (iso_md5_start(&text) < 0) return;
  iso_md5_compute(text, sector, int(self - sector));
  iso_md5_end(&text, digest);
  Hex(digest, hex);
  std::memcpy(self + std::strlen(kSelfKey), hex, kHexDigits);
}

// The array's first entry is the session up to the array; its last entry is the checksum of the
// entries before it.
void ChecksumRepair::RepairArray(char* sector, std::int64_t offset) {
  const std::int64_t last = (arrayEntries_ - 1) * kMd5Bytes;
  if (arrayEntries_ < 2 || offset > last) return;
  if (offset == 0) {
    Digest(sector);
    if (iso_md5_start(&arrayMd5_) < 0) arrayMd5_ = nullptr;
  }
  if (arrayMd5_ == nullptr) return;
  const std::int64_t covered = std::min<std::int64_t>(iso9660::kSectorBytes, last - offset);
  iso_md5_compute(arrayMd5_, sector, int(covered));
  if (last - offset < iso9660::kSectorBytes) iso_md5_end(&arrayMd5_, sector + (last - offset));
}

void ChecksumRepair::Digest(char out[kMd5Bytes]) {
  void* copy = nullptr;
  if (iso_md5_clone(md5_, &copy) < 0) return;
  iso_md5_end(&copy, out);
}

void ChecksumRepair::Repair(std::uint8_t* sectors, std::int64_t firstSector, std::int64_t count) {
  if (md5_ == nullptr) return;
  for (std::int64_t i = 0; i < count; ++i) {
    auto* sector = reinterpret_cast<char*>(sectors + i * iso9660::kSectorBytes);
    const std::int64_t lba = start_ + firstSector + i;
    if (firstSector + i != fed_) return;  // sectors out of order: nothing more is repaired
    if (arrayLba_ >= 0 && lba >= arrayLba_) RepairArray(sector, (lba - arrayLba_) * iso9660::kSectorBytes);
    if (IsTagCoveringSessionUpTo(sector, lba)) RewriteTag(sector);
    iso_md5_compute(md5_, sector, int(iso9660::kSectorBytes));
    ++fed_;
  }
}

}  // namespace zel
