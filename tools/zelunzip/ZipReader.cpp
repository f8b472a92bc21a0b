/*
 * Parses a ZIP archive from a random-access source and decodes its entries. Archive::Open finds
 * the end records, loads the central directory into memory, builds one Entry per header, checks it
 * against its local header, and finally looks for overlapping ranges. Faults of the directory as a
 * whole make Open fail; a fault of one entry is stored in its `problem`, and ReadData refuses that
 * entry while the others stay readable. CheckHeader and ReadData each start with a fresh cipher,
 * so entries can be read in any order. Offsets and lengths come from the archive and are tested
 * before use.
 */
#include "tools/zelunzip/ZipReader.h"

#include "secure/PkwareCipher.h"
#include "secure/ZipFormat.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

using namespace zel;


namespace zipread {

namespace {

using namespace zipfmt;

// Fixed parts of the records and the offsets of their fields (PKWARE application note 4.3).
constexpr std::size_t kEndRecordCommentLengthOffset = 20;
// The comment length is a 16-bit field, which bounds how far from the end of the file the end
// record can start.
constexpr std::size_t kMaxCommentBytes = 0xFFFF;
// Offsets in the end record, counted from its signature. Disk numbers and entry counts are 16 bits
// wide, the directory's size and offset 32.
constexpr std::size_t kEndDiskOffset = 4;
constexpr std::size_t kEndCentralDiskOffset = 6;
constexpr std::size_t kEndDiskEntriesOffset = 8;
constexpr std::size_t kEndTotalEntriesOffset = 10;
constexpr std::size_t kEndCentralSizeOffset = 12;
constexpr std::size_t kEndCentralOffsetOffset = 16;

// The ZIP64 locator is a fixed-size record directly before the end record; its use is to point at
// the ZIP64 end record.
constexpr std::size_t kLocatorDiskOffset = 4;
constexpr std::size_t kLocatorEndOffsetOffset = 8;
constexpr std::size_t kLocatorTotalDisksOffset = 16;

// The ZIP64 end record repeats the end record's fields wider: disk numbers in 32 bits, counts,
// size and offset in 64.
constexpr std::size_t kZip64EndDiskOffset = 16;
constexpr std::size_t kZip64EndCentralDiskOffset = 20;
constexpr std::size_t kZip64EndDiskEntriesOffset = 24;
constexpr std::size_t kZip64EndTotalEntriesOffset = 32;
constexpr std::size_t kZip64EndCentralSizeOffset = 40;
constexpr std::size_t kZip64EndCentralOffsetOffset = 48;

// Fixed part of a central directory header; the name, the extra fields and the comment follow it
// in that order, with their lengths at 28, 30 and 32.
constexpr std::size_t kCentralFlagsOffset = 8;
constexpr std::size_t kCentralMethodOffset = 10;
constexpr std::size_t kCentralTimeOffset = 12;
constexpr std::size_t kCentralDateOffset = 14;
constexpr std::size_t kCentralCrcOffset = 16;
constexpr std::size_t kCentralCompressedOffset = 20;
constexpr std::size_t kCentralUncompressedOffset = 24;
constexpr std::size_t kCentralNameLengthOffset = 28;
constexpr std::size_t kCentralExtraLengthOffset = 30;
constexpr std::size_t kCentralCommentLengthOffset = 32;
constexpr std::size_t kCentralDiskStartOffset = 34;
constexpr std::size_t kCentralExternalOffset = 38;
constexpr std::size_t kCentralLocalOffsetOffset = 42;

constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
// Bit of the extended timestamp's first byte saying that a modification time follows.
constexpr std::uint8_t kTimestampHasModified = 0x01;
// File type bits of a Unix mode, in octal as in st_mode.
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixDirectory = 0040000;
constexpr std::uint32_t kUnixLink = 0120000;
constexpr std::uint32_t kUnixPermissionMask = 07777;
// A negative value tells zlib to expect bare deflate data without the zlib header and checksum,
// which is how ZIP stores it.
constexpr int kRawDeflateWindowBits = -15;
// Data passes through buffers of this size, so the memory used does not grow with the entry.
constexpr std::size_t kReadChunk = 64 * 1024;

// Assembled byte by byte, so neither the host's byte order nor the alignment of `p` matters: 0x34
// 0x12 gives 0x1234.
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before the shift; p[3] << 24 as an int could run into the sign bit.
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t Get64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(Get32(p)) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32);
}

// a + b <= limit without overflow.
bool FitsWithin(std::uint64_t a, std::uint64_t b, std::uint64_t limit) {
  // With limit 100 and a = 10, b may be at most 90. Adding first would let a huge b wrap round to
  // a small sum and pass.
  return a <= limit && b <= limit - a;
}

// Returns false so that a bool function can report and leave in one statement; a null `error` is
// allowed.
bool Fail(std::string* error, const char* text) {
  if (error != nullptr) *error = text;
  return false;
}

// What Open needs to find the directory, taken from the end record or, where that overflowed, from
// the ZIP64 one.
struct EndInfo {
  std::uint64_t entries = 0;
  std::uint64_t centralSize = 0;
  std::uint64_t centralOffset = 0;
  std::uint64_t recordsStart = 0;  // where the end records begin: the central directory ends here
};

// Finds the end of central directory record, searching back over a comment of any length, and
// the ZIP64 end record when a field says so.
bool ReadEndRecords(ByteSource& source, EndInfo* info, std::string* error) {
  const std::uint64_t size = source.Size();
  if (size < static_cast<std::uint64_t>(kEndRecordSize)) return Fail(error, "not a ZIP archive (too short)");
  // For a file of 100000 bytes and the 22-byte record the search starts at 100000 - 22 - 65535 =
  // 34443; a shorter file is searched from its start.
  const std::uint64_t searchStart =
      size > kEndRecordSize + kMaxCommentBytes ? size - kEndRecordSize - kMaxCommentBytes : 0;
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(size - searchStart));
  if (!source.ReadAt(searchStart, tail.data(), tail.size())) return Fail(error, "cannot read the archive");
  // Starts at the last position where a whole record fits and walks backwards, so the match
  // nearest the end of the file is taken.
  std::size_t at = tail.size() - kEndRecordSize;
  for (;;) {
    const std::uint8_t* p = tail.data() + at;
    // The signature may also turn up by chance inside a comment, so the comment length found there
    // must fit into the bytes that are left.
    if (Get32(p) == kEndRecordSignature &&
        at + kEndRecordSize + Get16(p + kEndRecordCommentLengthOffset) <= tail.size())
      break;
    // `at` is unsigned: zero has to be caught before the decrement.
    if (at == 0) return Fail(error, "not a ZIP archive (no end of central directory record)");
    --at;
  }
  const std::uint8_t* end = tail.data() + at;
  const std::uint64_t endPosition = searchStart + at;
  const std::uint16_t disk = Get16(end + kEndDiskOffset);
  const std::uint16_t centralDisk = Get16(end + kEndCentralDiskOffset);
  const std::uint16_t diskEntries = Get16(end + kEndDiskEntriesOffset);
  info->entries = Get16(end + kEndTotalEntriesOffset);
  info->centralSize = Get32(end + kEndCentralSizeOffset);
  info->centralOffset = Get32(end + kEndCentralOffsetOffset);
  info->recordsStart = endPosition;
  // A field filled with ones means that the real value did not fit and stands in the ZIP64 record.
  const bool zip64 = info->entries == kMax16 || diskEntries == kMax16 || info->centralSize == kMax32 ||
                     info->centralOffset == kMax32 || disk == kMax16 || centralDisk == kMax16;
  if (!zip64) {
    // Everything must be on disk 0, and the count for this disk must equal the total.
    if (disk != 0 || centralDisk != 0 || diskEntries != info->entries)
      return Fail(error, "archives spread over several disks are not supported");
    return true;
  }
  // Keeps the subtraction in the next read from wrapping below zero.
  if (endPosition < static_cast<std::uint64_t>(kZip64LocatorSize))
    return Fail(error, "the ZIP64 end record locator is missing");
  std::uint8_t locator[kZip64LocatorSize];
  if (!source.ReadAt(endPosition - kZip64LocatorSize, locator, sizeof locator) ||
      Get32(locator) != kZip64LocatorSignature)
    return Fail(error, "the ZIP64 end record locator is missing");
  // A total of 0 or 1 disks is accepted.
  if (Get32(locator + kLocatorDiskOffset) != 0 || Get32(locator + kLocatorTotalDisksOffset) > 1)
    return Fail(error, "archives spread over several disks are not supported");
  const std::uint64_t zip64End = Get64(locator + kLocatorEndOffsetOffset);
  // The ZIP64 record has to end at or before the locator that points to it.
  if (!FitsWithin(zip64End, kZip64EndRecordSize, endPosition - kZip64LocatorSize))
    return Fail(error, "the ZIP64 end record lies outside the archive");
  std::uint8_t record[kZip64EndRecordSize];
  if (!source.ReadAt(zip64End, record, sizeof record) || Get32(record) != kZip64EndRecordSignature)
    return Fail(error, "the ZIP64 end record is damaged");
  if (Get32(record + kZip64EndDiskOffset) != 0 || Get32(record + kZip64EndCentralDiskOffset) != 0 ||
      Get64(record + kZip64EndDiskEntriesOffset) != Get64(record + kZip64EndTotalEntriesOffset))
    return Fail(error, "archives spread over several disks are not supported");
  // All three values are replaced, even if just one had overflowed, since the ZIP64 record holds
  // the complete set.
  info->entries = Get64(record + kZip64EndTotalEntriesOffset);
  info->centralSize = Get64(record + kZip64EndCentralSizeOffset);
  info->centralOffset = Get64(record + kZip64EndCentralOffsetOffset);
  // The directory has to end before the first of the end records, which is now the ZIP64 one.
  info->recordsStart = zip64End;
  return true;
}

// Reads the extra fields of a central header: the ZIP64 values of the fields that overflowed and
// the modification time. False when a field is cut or a needed ZIP64 value is missing.
bool ReadCentralExtra(const std::uint8_t* p, std::size_t size, bool needUncompressed, bool needCompressed,
                      bool needOffset, Entry* e) {
  bool zip64Found = false;
  // Leftover bytes too few for another field header are ignored.
  while (size >= static_cast<std::size_t>(kExtraHeaderSize)) {
    const std::uint16_t id = Get16(p);
    const std::size_t length = Get16(p + 2);
    // A field that claims more than is left would send the reads below past the buffer.
    if (length > size - kExtraHeaderSize) return false;
    const std::uint8_t* data = p + kExtraHeaderSize;
    if (id == kExtraZip64 && !zip64Found) {
      zip64Found = true;
      // The ZIP64 field has no tags: it lists the overflowed values alone, in a fixed order. If
      // just the offset overflowed it sits at byte 0; if both sizes did too, it sits at byte 16.
      std::size_t at = 0;
      const auto take = [&](std::uint64_t* value) {
        if (at + 8 > length) return false;
        *value = Get64(data + at);
        at += 8;
        return true;
      };
      // The order of these three lines is the order of the format and must not change.
      if (needUncompressed && !take(&e->uncompressedSize)) return false;
      if (needCompressed && !take(&e->compressedSize)) return false;
      if (needOffset && !take(&e->localHeaderOffset)) return false;
    } else if (id == kExtraExtendedTimestamp && length >= 5 && (data[0] & kTimestampHasModified)) {
      // The stored time is a signed 32-bit number, so the cast keeps dates before 1970 negative.
      e->modified = static_cast<std::int32_t>(Get32(data + 1));
      e->hasModified = true;
    }
    p += kExtraHeaderSize + length;
    size -= kExtraHeaderSize + length;
  }
  // Without a ZIP64 field the entry is acceptable only if none of its values needed one.
  return zip64Found || !(needUncompressed || needCompressed || needOffset);
}

// The MS-DOS date and time read as UTC (the archive writer stores UTC fields); false for a date
// that is not one.
bool DosTimeToUnix(std::uint16_t date, std::uint16_t time, std::int64_t* seconds) {
  // Seven bits of year since 1980, four of month, five of day: 0x5A21 gives 45, 1 and 1, that is
  // 2025-01-01.
  const int year = kDosEpochYear + (date >> 9);
  const unsigned month = (date >> 5) & 0x0F;
  const unsigned day = date & 0x1F;
  // A date of 0 has month 0 and fails here, which leaves the entry without a time.
  if (month < 1 || month > 12 || day < 1) return false;
  // Days from 1970-01-01 to the civil date (H. Hinnant's algorithm).
  const int y = year - (month <= 2 ? 1 : 0);
  // Years are counted from March, which puts the leap day last. For 2025-01-01, y is 2024, era 5
  // and yearOfEra 24.
  const int era = y / 400;
  const unsigned yearOfEra = static_cast<unsigned>(y - era * 400);
  // March becomes month 0 and February month 11. January 1 gives (153 * 10 + 2) / 5 + 1 - 1 = 306.
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // The example ends as 5 * 146097 + 9072 - 719468 = 20089 days. The seconds of the time field are
  // stored halved, hence the factor 2 below.
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + dayOfEra - 719468;
  *seconds = days * 86400 + (time >> 11) * 3600 + ((time >> 5) & 0x3F) * 60 + (time & 0x1F) * 2;
  return true;
}

// Reads uncompressedSize, so it has to run after the ZIP64 values are in place.
EntryKind KindOf(const Entry& e) {
  const std::uint32_t type = (e.externalAttributes >> kUnixModeShift) & kUnixTypeMask;
  // Tested before the name, so a link stays a link even if its name ends in "/".
  if (type == kUnixLink) return EntryKind::Link;
  if ((!e.name.empty() && e.name.back() == '/') || type == kUnixDirectory) return EntryKind::Folder;
  // Without a Unix type the DOS directory bit decides, but only for an entry that claims no data.
  if (type == 0 && (e.externalAttributes & kDosDirectory) && e.uncompressedSize == 0)
    return EntryKind::Folder;
  if (type == 0 || type == kUnixRegularFile) return EntryKind::File;
  return EntryKind::Other;
}

// Checks the local header of an entry and finds where its data begins.
void CheckLocalHeader(ByteSource& source, std::uint64_t centralOffset, Entry* e) {
  std::uint8_t header[kLocalHeaderSize];
  // The central directory's offset is the upper limit throughout this function: headers and data
  // have to lie wholly before it.
  if (!FitsWithin(e->localHeaderOffset, kLocalHeaderSize, centralOffset) ||
      !source.ReadAt(e->localHeaderOffset, header, sizeof header) || Get32(header) != kLocalHeaderSignature) {
    e->problem = "its local header is missing or damaged";
    return;
  }
  const std::uint16_t nameLength = Get16(header + kLocalNameLengthOffset);
  const std::uint16_t extraLength = Get16(header + kLocalExtraLengthOffset);
  const std::uint64_t nameStart = e->localHeaderOffset + kLocalHeaderSize;
  if (!FitsWithin(nameStart, std::uint64_t(nameLength) + extraLength, centralOffset)) {
    e->problem = "its local header runs into the central directory";
    return;
  }
  std::string localName(nameLength, '\0');
  if (nameLength > 0 && !source.ReadAt(nameStart, localName.data(), nameLength)) {
    e->problem = "its local header cannot be read";
    return;
  }
  // The rest of the program goes by the central name; a reader going by local headers would unpack
  // such an entry under another one.
  if (localName != e->name) {
    e->problem = "its local and central names differ";
    return;
  }
  // The local extra fields may differ in length from the central ones, so the start of the data
  // can be computed only from this header. It stays unset for an entry that failed above.
  e->dataOffset = nameStart + nameLength + extraLength;
  if (!FitsWithin(e->dataOffset, e->compressedSize, centralOffset)) {
    e->problem = "its data would run past the end of the archive's data";
    return;
  }
  // The local sizes and CRC are not compared, because they may be zero when a data descriptor
  // follows the data.
  if (Get16(header + kLocalMethodOffset) != e->method) e->problem = "its local and central methods differ";
}

// Entries whose bytes overlap another's are marked: one range of the file would be unpacked twice,
// the way archives that expand without bound are built.
void MarkOverlaps(std::vector<Entry>& entries) {
  // Pointers into `entries`: the vector must not grow or be reordered while they are in use.
  std::vector<Entry*> order;
  // Entries with a problem are left out, as their data offset may never have been set.
  for (Entry& e : entries)
    if (e.problem.empty()) order.push_back(&e);
  std::sort(order.begin(), order.end(),
            [](const Entry* a, const Entry* b) { return a->localHeaderOffset < b->localHeaderOffset; });
  for (std::size_t i = 1; i < order.size(); ++i) {
    Entry* previous = order[i - 1];
    // An entry's range runs from its local header to the end of its data. If the previous one ends
    // at 100, a header at 100 passes and one at 99 marks both. The sum cannot wrap, since
    // CheckLocalHeader held it within the archive.
    if (order[i]->localHeaderOffset < previous->dataOffset + previous->compressedSize) {
      order[i]->problem = "its data overlaps another entry's";
      previous->problem = "its data overlaps another entry's";
    }
  }
}

void CheckMethod(Entry* e) {
  // The first problem found is kept, since it explains the entry best.
  if (!e->problem.empty()) return;
  if ((e->flags & kFlagStrongEncryption) != 0) {
    e->problem = "it uses an encryption this tool does not know";
    // Separates a format this tool cannot read from damage; ReadData turns it into Unsupported
    // instead of Damaged.
    e->unsupported = true;
  } else if (e->method != kMethodStored && e->method != kMethodDeflated) {
    e->problem = "it uses a compression method this tool does not know (" + std::to_string(e->method) + ")";
    e->unsupported = true;
  } else if (e->Encrypted() && e->compressedSize < static_cast<std::uint64_t>(kEncryptionHeaderSize)) {
    // This test also protects the subtractions of the encryption header's size in the next
    // condition and in ReadData.
    e->problem = "its encrypted data is shorter than the encryption header";
  } else if (e->method == kMethodStored &&
             e->compressedSize - (e->Encrypted() ? kEncryptionHeaderSize : 0) != e->uncompressedSize) {
    // Stored data is a plain copy apart from the encryption header: 100 bytes take 112 when
    // encrypted.
    e->problem = "its stored and original sizes differ";
  }
}

// Reads and decrypts the encryption header, leaving `cipher` ready for the data.
DataResult DecryptHeader(ByteSource& source, const Entry& entry, PkwareCipher& cipher, std::string* error) {
  // The cipher's state moves on with every byte, so the header has to be decrypted once, in full
  // and before any data, although its content is used for the check byte alone.
  std::uint8_t header[kEncryptionHeaderSize];
  if (!source.ReadAt(entry.dataOffset, header, sizeof header)) {
    Fail(error, "cannot read the archive");
    return DataResult::ReadFailed;
  }
  cipher.Decrypt(header, sizeof header);
  // With the sizes in a data descriptor the check byte is the time's high byte, else the CRC's.
  const std::uint8_t expected = (entry.flags & kFlagDataDescriptor)
                                    ? static_cast<std::uint8_t>(entry.dosTime >> 8)
                                    : static_cast<std::uint8_t>(entry.crc >> 24);
  // A single byte lets about one wrong password in 256 through; the rest shows up in ReadData as
  // damaged data or a CRC that does not match.
  if (header[kEncryptionCheckByteIndex] != expected) {
    Fail(error, "wrong password");
    return DataResult::WrongPassword;
  }
  return DataResult::Ok;
}

}  // namespace

bool MemorySource::ReadAt(std::uint64_t offset, void* data, std::size_t size) {
  // All or nothing: a range that is partly outside copies no bytes.
  if (!FitsWithin(offset, size, size_)) return false;
  // memcpy must not be given a null pointer even for zero bytes, and an empty buffer may have one.
  if (size > 0) std::memcpy(data, data_ + offset, size);
  return true;
}

bool Entry::Encrypted() const { return (flags & kFlagEncrypted) != 0; }

// The file type bits are masked off; the set-user-ID, set-group-ID and sticky bits stay in the
// value.
std::uint32_t Entry::UnixPermissions() const {
  return (externalAttributes >> kUnixModeShift) & kUnixPermissionMask;
}

std::unique_ptr<Archive> Archive::Open(ByteSource& source, std::string* error) {
  EndInfo end;
  if (!ReadEndRecords(source, &end, error)) return nullptr;
  // Also bounds the allocation below: the directory cannot be larger than the part of the file
  // before the end records.
  if (!FitsWithin(end.centralOffset, end.centralSize, end.recordsStart)) {
    Fail(error, "the archive is truncated: its central directory lies outside the file");
    return nullptr;
  }
  // Each entry takes at least one fixed header, so a directory of 460 bytes holds at most 10
  // entries of 46. This keeps a made-up count from driving the reserve below.
  if (end.entries > end.centralSize / kCentralHeaderSize) {
    Fail(error, "the central directory is too small for the entries it counts");
    return nullptr;
  }
  std::vector<std::uint8_t> central(static_cast<std::size_t>(end.centralSize));
  if (!source.ReadAt(end.centralOffset, central.data(), central.size())) {
    Fail(error, "cannot read the central directory");
    return nullptr;
  }
  std::unique_ptr<Archive> archive(new Archive(source));
  archive->entries_.reserve(static_cast<std::size_t>(end.entries));
  // Start of the current header; the checks in the loop keep it at or below central.size(), so the
  // subtractions do not wrap.
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < end.entries; ++i) {
    if (central.size() - at < static_cast<std::size_t>(kCentralHeaderSize) ||
        Get32(central.data() + at) != kCentralHeaderSignature) {
      Fail(error, "the central directory is damaged");
      return nullptr;
    }
    const std::uint8_t* p = central.data() + at;
    const std::size_t nameLength = Get16(p + kCentralNameLengthOffset);
    const std::size_t extraLength = Get16(p + kCentralExtraLengthOffset);
    const std::size_t commentLength = Get16(p + kCentralCommentLengthOffset);
    // The three lengths are at most 65535 each and are checked together before the name or the
    // extra fields are touched.
    if (central.size() - at - kCentralHeaderSize < nameLength + extraLength + commentLength) {
      Fail(error, "the central directory is damaged");
      return nullptr;
    }
    Entry e;
    e.flags = Get16(p + kCentralFlagsOffset);
    e.method = Get16(p + kCentralMethodOffset);
    e.dosTime = Get16(p + kCentralTimeOffset);
    e.dosDate = Get16(p + kCentralDateOffset);
    e.crc = Get32(p + kCentralCrcOffset);
    e.compressedSize = Get32(p + kCentralCompressedOffset);
    e.uncompressedSize = Get32(p + kCentralUncompressedOffset);
    e.externalAttributes = Get32(p + kCentralExternalOffset);
    e.localHeaderOffset = Get32(p + kCentralLocalOffsetOffset);
    const std::uint16_t diskStart = Get16(p + kCentralDiskStartOffset);
    e.name.assign(reinterpret_cast<const char*>(p + kCentralHeaderSize), nameLength);
    // The three comparisons are made before the call, which then overwrites exactly the fields
    // that held the overflow mark.
    const bool extraOk =
        ReadCentralExtra(p + kCentralHeaderSize + nameLength, extraLength, e.uncompressedSize == kMax32,
                         e.compressedSize == kMax32, e.localHeaderOffset == kMax32, &e);
    at += kCentralHeaderSize + nameLength + extraLength + commentLength;
    e.kind = KindOf(e);
    // The extended timestamp takes precedence; the coarser DOS time is used when there is none.
    if (!e.hasModified) e.hasModified = DosTimeToUnix(e.dosDate, e.dosTime, &e.modified);
    // With damaged extra fields the sizes and the offset may still be overflow marks, so the local
    // header is not looked up.
    if (!extraOk) {
      e.problem = "its extra fields are damaged";
    } else if (diskStart != 0 && diskStart != kMax16) {
      e.problem = "it lies on another disk";
    } else {
      CheckLocalHeader(source, end.centralOffset, &e);
    }
    CheckMethod(&e);
    archive->entries_.push_back(std::move(e));
  }
  // Runs once the list is complete, because it compares neighbours and keeps pointers into the
  // vector.
  MarkOverlaps(archive->entries_);
  return archive;
}

// Reads at the entry's data offset, so it is meant for entries without a problem; CheckPassword
// skips the others. An unencrypted entry is Ok without any read.
DataResult Archive::CheckHeader(const Entry& entry, std::string_view password, std::string* error) {
  if (!entry.Encrypted()) return DataResult::Ok;
  PkwareCipher cipher(password);
  return DecryptHeader(source_, entry, cipher, error);
}

// `limit` counts decoded bytes, not compressed ones. The sink gets data before the CRC is known,
// so the caller must not treat it as good until Ok comes back.
DataResult Archive::ReadData(const Entry& entry, std::string_view password, const DataSink& sink,
                             std::string* error, std::uint64_t limit) {
  if (!entry.problem.empty()) {
    Fail(error, entry.problem.c_str());
    return entry.unsupported ? DataResult::Unsupported : DataResult::Damaged;
  }
  std::uint64_t offset = entry.dataOffset;
  std::uint64_t remaining = entry.compressedSize;
  // Stays null for an unencrypted entry, which the loop uses as the test.
  std::unique_ptr<PkwareCipher> cipher;
  if (entry.Encrypted()) {
    cipher = std::make_unique<PkwareCipher>(password);
    if (DataResult r = DecryptHeader(source_, entry, *cipher, error); r != DataResult::Ok) return r;
    // The encryption header counts towards the compressed size but is not part of the data;
    // CheckMethod made sure that `remaining` is large enough.
    offset += kEncryptionHeaderSize;
    remaining -= kEncryptionHeaderSize;
  }

  const bool deflated = entry.method == kMethodDeflated;
  z_stream z{};
  if (deflated && inflateInit2(&z, kRawDeflateWindowBits) != Z_OK) {
    Fail(error, "out of memory");
    return DataResult::Damaged;
  }
  // Frees zlib's state on each of the many returns below; inactive for stored entries, where
  // inflateInit2 was not called.
  struct InflateEnd {
    z_stream* z;
    bool active;
    ~InflateEnd() {
      if (active) inflateEnd(z);
    }
  } ender{&z, deflated};

  std::vector<std::uint8_t> input(kReadChunk);
  std::vector<std::uint8_t> output(deflated ? kReadChunk : 0);
  std::uint64_t produced = 0;
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  // Stored data has no end marker of its own, so it counts as ended from the start and its length
  // is judged by the size alone.
  bool ended = !deflated;
  const auto deliver = [&](const std::uint8_t* data, std::size_t size) -> DataResult {
    // Tested before anything is passed on, so the sink never gets more than the declared size
    // however far the data expands. `produced` stays at or below that size, so the subtraction
    // cannot wrap.
    if (size > entry.uncompressedSize - produced) {
      Fail(error, "it holds more data than its size says");
      return DataResult::Damaged;
    }
    std::size_t take = size;
    // Cuts the last piece to the limit: with 65536 allowed and 60000 delivered, a block of 10000
    // is cut to 5536.
    if (limit - produced < take) take = static_cast<std::size_t>(limit - produced);
    crc = static_cast<std::uint32_t>(crc32_z(crc, data, take));
    produced += take;
    // inflate may yield nothing for a block of input; the sink is not called with an empty piece.
    if (take > 0 && !sink(data, take)) {
      Fail(error, "the data could not be written");
      return DataResult::SinkFailed;
    }
    return DataResult::Ok;
  };

  // An empty stored entry skips the loop and is still held to its size and CRC below.
  while (remaining > 0 && produced < limit) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, input.size()));
    if (!source_.ReadAt(offset, input.data(), n)) {
      Fail(error, "cannot read the archive");
      return DataResult::ReadFailed;
    }
    offset += n;
    remaining -= n;
    // Decrypted in place and strictly in file order, since each byte depends on the cipher state
    // left by the ones before.
    if (cipher) cipher->Decrypt(input.data(), n);
    if (!deflated) {
      if (DataResult r = deliver(input.data(), n); r != DataResult::Ok) return r;
      continue;
    }
    if (ended) {
      Fail(error, "its compressed data goes on after the end of the stream");
      return DataResult::Damaged;
    }
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(n);
    // Input used up does not mean that the output is complete: a full output buffer can leave more
    // waiting inside zlib, so the loop goes on until a pass yields nothing.
    while ((z.avail_in > 0 || !ended) && produced < limit) {
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      const int r = inflate(&z, Z_NO_FLUSH);
      const std::size_t got = output.size() - z.avail_out;
      // Z_BUF_ERROR without output just means that inflate needs more input and is not damage.
      if (r != Z_OK && r != Z_STREAM_END && !(r == Z_BUF_ERROR && got == 0)) {
        Fail(error, "its compressed data is damaged");
        return DataResult::Damaged;
      }
      if (DataResult d = deliver(output.data(), got); d != DataResult::Ok) return d;
      if (r == Z_STREAM_END) {
        ended = true;
        // The deflate stream has to end exactly with the entry's data; bytes left over in this
        // chunk or still unread are damage.
        if (z.avail_in > 0 || remaining > 0) {
          Fail(error, "its compressed data goes on after the end of the stream");
          return DataResult::Damaged;
        }
        break;
      }
      // Nothing produced and no input left: fetch the next chunk.
      if (got == 0 && z.avail_in == 0) break;
    }
  }
  // A read stopped by its limit saw part of the data, so size and CRC are not judged. UINT64_MAX
  // stands for no limit.
  if (produced >= limit && limit != UINT64_MAX) return DataResult::Ok;
  if (!ended) {
    Fail(error, "its compressed data ends early");
    return DataResult::Damaged;
  }
  // Only too little can show up here, since `deliver` already refused too much.
  if (produced != entry.uncompressedSize) {
    Fail(error, "it holds less data than its size says");
    return DataResult::Damaged;
  }
  if (crc != entry.crc) {
    Fail(error, "its CRC-32 does not match its data");
    return DataResult::Damaged;
  }
  return DataResult::Ok;
}

}  // namespace zipread
