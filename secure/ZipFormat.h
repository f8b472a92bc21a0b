#pragma once
// Record layouts and field values of the ZIP container as this writer produces it (PKWARE
// application note, Info-ZIP extended time stamp). Every signature, size, offset and flag the
// writer uses is named here.

#include <cstdint>

namespace zel {

namespace zipfmt {

// Signatures.
inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;
inline constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndRecordSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;

// Versions: made by "11.23"; 2.0 is enough for Deflate and traditional encryption, 4.5 is
// what ZIP64 fields require.
inline constexpr std::uint16_t kVersionMadeBy = 0x0B17;
inline constexpr std::uint16_t kVersionNeeded = 20;
inline constexpr std::uint16_t kVersionNeededZip64 = 45;

// General purpose flags.
inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr std::uint16_t kFlagsEncryptedEntry = kFlagEncrypted | kFlagDataDescriptor;

// Compression methods.
inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;
inline constexpr int kDeflateLevel = 8;

// Local file header: fixed part and field offsets.
inline constexpr int kLocalHeaderSize = 30;
inline constexpr int kLocalVersionNeededOffset = 4;
inline constexpr int kLocalFlagsOffset = 6;
inline constexpr int kLocalMethodOffset = 8;
inline constexpr int kLocalTimeOffset = 10;
inline constexpr int kLocalDateOffset = 12;
inline constexpr int kLocalCrcOffset = 14;
inline constexpr int kLocalCompressedSizeOffset = 18;
inline constexpr int kLocalUncompressedSizeOffset = 22;
inline constexpr int kLocalNameLengthOffset = 26;
inline constexpr int kLocalExtraLengthOffset = 28;

// Central directory header: fixed part.
inline constexpr int kCentralHeaderSize = 46;

// Data descriptor: signature, CRC-32, compressed size, uncompressed size (4 or 8 bytes each).
inline constexpr int kDataDescriptorSize = 16;
inline constexpr int kZip64DataDescriptorSize = 24;

// End of central directory record, ZIP64 end record (its size field counts the bytes after the
// first 12) and ZIP64 locator.
inline constexpr int kEndRecordSize = 22;
inline constexpr int kZip64EndRecordSize = 56;
inline constexpr std::uint64_t kZip64EndRecordSizeField = kZip64EndRecordSize - 12;
inline constexpr int kZip64LocatorSize = 20;

// Traditional PKWARE encryption header in front of the data.
inline constexpr int kEncryptionHeaderSize = 12;
inline constexpr int kEncryptionCheckByteIndex = kEncryptionHeaderSize - 1;

// Info-ZIP extended time stamp ("UT"): local form holds modification, access and creation time,
// central form the modification time only; both say flags 7.
inline constexpr std::uint16_t kExtraExtendedTimestamp = 0x5455;
inline constexpr std::uint8_t kTimestampFlags = 0x07;
inline constexpr std::uint16_t kLocalTimestampDataSize = 13;
inline constexpr std::uint16_t kCentralTimestampDataSize = 5;
inline constexpr int kExtraHeaderSize = 4;
inline constexpr int kLocalTimestampExtraSize = kExtraHeaderSize + kLocalTimestampDataSize;      // 17
inline constexpr int kCentralTimestampExtraSize = kExtraHeaderSize + kCentralTimestampDataSize;  // 9

// ZIP64 extended information: in the local header always both sizes, in the central header only
// the fields whose 32-bit slot overflowed, in the order uncompressed, compressed, offset.
inline constexpr std::uint16_t kExtraZip64 = 0x0001;
inline constexpr int kZip64LocalExtraSize = kExtraHeaderSize + 16;

// Values from which a 32-bit or 16-bit field no longer holds the real value; the all-ones value
// itself marks a ZIP64 field, so it counts as overflowing.
inline constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
inline constexpr std::uint32_t kMax16 = 0xFFFFu;

// External attributes.
inline constexpr std::uint32_t kDosReadOnly = 0x01;
inline constexpr std::uint32_t kDosHidden = 0x02;
inline constexpr std::uint32_t kDosSystem = 0x04;
inline constexpr std::uint32_t kDosDirectory = 0x10;
inline constexpr std::uint32_t kDosArchive = 0x20;
inline constexpr std::uint32_t kDosKeptAttributes =
    kDosReadOnly | kDosHidden | kDosSystem | kDosDirectory | kDosArchive;
inline constexpr std::uint32_t kUnixRegularFile = 0100000;
inline constexpr std::uint32_t kUnixOwnerRead = 0400;
inline constexpr std::uint32_t kUnixOwnerWrite = 0200;
inline constexpr int kUnixModeShift = 16;
// Unix directory with owner read, write and execute, plus the MS-DOS directory bit.
inline constexpr std::uint32_t kFolderExternalAttributes = 0x41C00010;

// MS-DOS date and time fields: time = hour << 11 | minute << 5 | seconds / 2, date = (year -
// 1980) << 9 | month << 5 | day; 1980..2107 the years they can hold.
inline constexpr int kDosEpochYear = 1980;
inline constexpr int kDosLastYear = 2107;
inline constexpr int kDosHourShift = 11;
inline constexpr int kDosMinuteShift = 5;
inline constexpr int kDosSecondsPerUnit = 2;
inline constexpr int kDosYearShift = 9;
inline constexpr int kDosMonthShift = 5;

// Entry names: the name length field has 16 bits.
inline constexpr int kMaxNameBytes = 0xFFFF;

// Stored entries are copied in blocks of this size.
inline constexpr int kStoredCopyBlock = 16384;

}  // namespace zipfmt

}  // namespace zel
