#pragma once
// Byte images of the ZIP records the archive writer emits: local header, data descriptor,
// central directory header and the end records, with ZIP64 fields only where a value overflows.

#include <QByteArray>

#include <cstdint>
#include <ctime>
#include <vector>

namespace zel {

struct ZipEntryRecord {
  QByteArray name;  // UTF-8, "/" separators
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dosTime = 0;
  std::uint16_t dosDate = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint64_t localHeaderOffset = 0;
  std::uint32_t externalAttributes = 0;
  std::int64_t modifiedTime = 0;  // Unix seconds
  std::int64_t accessTime = 0;
  std::int64_t creationTime = 0;
  // The local header carries a ZIP64 field with both sizes (the entry may reach 4 GiB).
  bool zip64Local = false;
};

struct DosDateTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};

// MS-DOS time and date from broken-down fields; years outside 1980..2107 are clamped to the
// nearest representable moment.
DosDateTime ToDosDateTime(const std::tm& fields);

// True when the entry needs ZIP64 fields anywhere (and so version 4.5 to extract).
bool NeedsZip64(const ZipEntryRecord& entry);

// Size of the local header, name and extra field included.
std::uint64_t LocalHeaderSize(const ZipEntryRecord& entry);

// Appends the local header with the record's current CRC, sizes and flags.
void AppendLocalHeader(const ZipEntryRecord& entry, std::vector<std::uint8_t>& out);

// Appends the data descriptor (sizes as 8 bytes when the local header has ZIP64 sizes).
void AppendDataDescriptor(const ZipEntryRecord& entry, std::vector<std::uint8_t>& out);

// Appends the central directory header.
void AppendCentralHeader(const ZipEntryRecord& entry, std::vector<std::uint8_t>& out);

// Appends the end records: the ZIP64 end record and locator when a count, size or offset
// overflows, then the end of central directory record.
void AppendEndRecords(std::uint64_t entryCount, std::uint64_t centralOffset, std::uint64_t centralSize,
                      std::vector<std::uint8_t>& out);

}  // namespace zel
