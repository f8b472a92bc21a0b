#include "secure/ZipRecords.h"

#include "secure/ZipFormat.h"

#include <algorithm>
#include <limits>

namespace zel {

using namespace zipfmt;

namespace {

// Only the low 16 bits are kept and the low byte goes first: 0x1234 is written as 34 12.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The time stamp field holds signed 32-bit Unix times.
std::uint32_t UnixTime32(std::int64_t t) {
  const std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  const std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  // 2147483648 is clamped to 2147483647; a time before 1970 keeps its two's complement bits, so -1
  // is written as FF FF FF FF.
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::clamp(t, lo, hi)));
}

// A value equal to kMax32 counts as overflowing too, because Field32 writes that number as the
// marker for "see the ZIP64 field".
bool Overflows32(std::uint64_t v) { return v >= kMax32; }

std::uint64_t Field32(std::uint64_t v) { return Overflows32(v) ? kMax32 : v; }

int CentralZip64DataSize(const ZipEntryRecord& e) {
  // Each comparison adds 0 or 1: an entry whose uncompressed size and header offset overflow, but
  // not its compressed size, needs 16 bytes.
  return 8 *
         (Overflows32(e.uncompressedSize) + Overflows32(e.compressedSize) + Overflows32(e.localHeaderOffset));
}

int LocalExtraSize(const ZipEntryRecord& e) {
  return kLocalTimestampExtraSize + (e.zip64Local ? kZip64LocalExtraSize : 0);
}

std::uint16_t VersionNeeded(const ZipEntryRecord& e) {
  return NeedsZip64(e) ? kVersionNeededZip64 : kVersionNeeded;
}

std::uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<std::uint16_t>((hour << kDosHourShift) | (minute << kDosMinuteShift) |
                                    (second / kDosSecondsPerUnit));
}

std::uint16_t DosDate(int year, int month, int day) {
  return static_cast<std::uint16_t>(((year - kDosEpochYear) << kDosYearShift) | (month << kDosMonthShift) |
                                    day);
}

}  // namespace

DosDateTime ToDosDateTime(const std::tm& f) {
  const int year = f.tm_year + 1900;
  if (year < kDosEpochYear) return {DosTime(0, 0, 0), DosDate(kDosEpochYear, 1, 1)};
  if (year > kDosLastYear) return {DosTime(23, 59, 58), DosDate(kDosLastYear, 12, 31)};
  // A leap second (60) counts as the minute's last.
  return {DosTime(f.tm_hour, f.tm_min, std::min(f.tm_sec, 59)), DosDate(year, f.tm_mon + 1, f.tm_mday)};
}

bool NeedsZip64(const ZipEntryRecord& e) { return e.zip64Local || CentralZip64DataSize(e) > 0; }

// The length depends only on the name and zip64Local, not on the CRC or sizes, so a header
// appended again with final values covers exactly the same bytes as long as those two stay
// unchanged.
std::uint64_t LocalHeaderSize(const ZipEntryRecord& e) {
  return kLocalHeaderSize + static_cast<std::uint64_t>(e.name.size()) + LocalExtraSize(e);
}

void AppendLocalHeader(const ZipEntryRecord& e, std::vector<std::uint8_t>& out) {
  Put32(out, kLocalHeaderSignature);
  Put16(out, VersionNeeded(e));
  Put16(out, e.flags);
  Put16(out, e.method);
  Put16(out, e.dosTime);
  Put16(out, e.dosDate);
  Put32(out, e.crc);
  // The local header follows zip64Local alone, not the sizes; without the flag Put32 keeps just
  // the low 32 bits of each size.
  Put32(out, e.zip64Local ? kMax32 : e.compressedSize);
  Put32(out, e.zip64Local ? kMax32 : e.uncompressedSize);
  Put16(out, static_cast<std::uint32_t>(e.name.size()));
  Put16(out, static_cast<std::uint32_t>(LocalExtraSize(e)));
  out.insert(out.end(), e.name.begin(), e.name.end());
  if (e.zip64Local) {
    Put16(out, kExtraZip64);
    Put16(out, kZip64LocalExtraSize - kExtraHeaderSize);
    // The ZIP64 field puts the uncompressed size first, the reverse of the fixed header fields
    // above.
    Put64(out, e.uncompressedSize);
    Put64(out, e.compressedSize);
  }
  Put16(out, kExtraExtendedTimestamp);
  Put16(out, kLocalTimestampDataSize);
  out.push_back(kTimestampFlags);
  Put32(out, UnixTime32(e.modifiedTime));
  Put32(out, UnixTime32(e.accessTime));
  Put32(out, UnixTime32(e.creationTime));
}

void AppendDataDescriptor(const ZipEntryRecord& e, std::vector<std::uint8_t>& out) {
  Put32(out, kDataDescriptorSignature);
  Put32(out, e.crc);
  if (e.zip64Local) {
    Put64(out, e.compressedSize);
    Put64(out, e.uncompressedSize);
  } else {
    Put32(out, e.compressedSize);
    Put32(out, e.uncompressedSize);
  }
}

void AppendCentralHeader(const ZipEntryRecord& e, std::vector<std::uint8_t>& out) {
  const int zip64Data = CentralZip64DataSize(e);
  const int extraSize = kCentralTimestampExtraSize + (zip64Data > 0 ? kExtraHeaderSize + zip64Data : 0);
  Put32(out, kCentralHeaderSignature);
  Put16(out, kVersionMadeBy);
  Put16(out, VersionNeeded(e));
  Put16(out, e.flags);
  Put16(out, e.method);
  Put16(out, e.dosTime);
  Put16(out, e.dosDate);
  Put32(out, e.crc);
  Put32(out, Field32(e.compressedSize));
  Put32(out, Field32(e.uncompressedSize));
  Put16(out, static_cast<std::uint32_t>(e.name.size()));
  Put16(out, static_cast<std::uint32_t>(extraSize));
  Put16(out, 0);  // comment length
  Put16(out, 0);  // disk number start
  Put16(out, 0);  // internal attributes
  Put32(out, e.externalAttributes);
  Put32(out, Field32(e.localHeaderOffset));
  out.insert(out.end(), e.name.begin(), e.name.end());
  if (zip64Data > 0) {
    Put16(out, kExtraZip64);
    Put16(out, static_cast<std::uint32_t>(zip64Data));
    // Only values whose 32-bit field holds the marker appear here, in this fixed order. A reader
    // finds them by that rule, so these conditions must match Field32 and CentralZip64DataSize.
    if (Overflows32(e.uncompressedSize)) Put64(out, e.uncompressedSize);
    if (Overflows32(e.compressedSize)) Put64(out, e.compressedSize);
    if (Overflows32(e.localHeaderOffset)) Put64(out, e.localHeaderOffset);
  }
  Put16(out, kExtraExtendedTimestamp);
  Put16(out, kCentralTimestampDataSize);
  // The flags byte is the same as in the local header, although only the modification time follows
  // in the central directory.
  out.push_back(kTimestampFlags);
  Put32(out, UnixTime32(e.modifiedTime));
}

void AppendEndRecords(std::uint64_t count, std::uint64_t centralOffset, std::uint64_t centralSize,
                      std::vector<std::uint8_t>& out) {
  const bool countOverflows = count >= kMax16;
  const bool zip64 = countOverflows || Overflows32(centralOffset) || Overflows32(centralSize);
  if (zip64) {
    // The ZIP64 end record is expected right behind the central directory: offset 5000000000 and
    // size 1000 put it at 5000001000. The caller must therefore write these bytes directly after
    // the directory.
    const std::uint64_t zip64EndOffset = centralOffset + centralSize;
    Put32(out, kZip64EndRecordSignature);
    Put64(out, kZip64EndRecordSizeField);
    Put16(out, kVersionMadeBy);
    Put16(out, kVersionNeededZip64);
    Put32(out, 0);  // this disk
    Put32(out, 0);  // disk with the central directory
    Put64(out, count);
    Put64(out, count);
    Put64(out, centralSize);
    Put64(out, centralOffset);
    Put32(out, kZip64LocatorSignature);
    Put32(out, 0);  // disk with the ZIP64 end record
    Put64(out, zip64EndOffset);
    Put32(out, 1);  // total disks
  }
  const std::uint32_t count16 = countOverflows ? kMax16 : static_cast<std::uint32_t>(count);
  Put32(out, kEndRecordSignature);
  Put16(out, 0);  // this disk
  Put16(out, 0);  // disk with the central directory
  Put16(out, count16);
  Put16(out, count16);
  Put32(out, Field32(centralSize));
  Put32(out, Field32(centralOffset));
  Put16(out, 0);  // comment length
}

}  // namespace zel
