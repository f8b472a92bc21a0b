/*
 * Builds the ZipEntryRecord that the writing stages start from, out of a file's statx result or a
 * folder's name and a clock reading. No source data is read here: a file's method follows from its
 * name, and its flags, times, attributes and sizes from its status and from whether it is
 * encrypted. The method is settled early because both the size bound and the ZIP64 choice depend
 * on it.
 */
#include "secure/ArchiveEntries.h"

#include "secure/ArchiveCompression.h"
#include "secure/ArchiveNames.h"
#include "secure/ParallelDeflate.h"
#include "secure/ZipFormat.h"

namespace zel {

namespace zipwrite {

using namespace zipfmt;

namespace {

std::int64_t Seconds(const statx_timestamp& t) { return t.tv_sec; }

std::uint32_t FileAttributes(const struct statx& status, bool hidden) {
  const bool readOnly = (status.stx_mode & S_IWUSR) == 0;
  const std::uint32_t unixMode = kUnixRegularFile | kUnixOwnerRead | (readOnly ? 0 : kUnixOwnerWrite);
  const std::uint32_t dosAttributes =
      ((readOnly ? kDosReadOnly : 0) | (hidden ? kDosHidden : 0)) & kDosKeptAttributes;
  return (unixMode << kUnixModeShift) | dosAttributes;
}

}  // namespace

ZipEntryRecord FileRecord(const QByteArray& storedName, const struct statx& status, bool hidden,
                          bool encrypted) {
  ZipEntryRecord rec;
  rec.name = storedName;
  rec.method = IsStoredName(rec.name) ? kMethodStored : kMethodDeflated;
  rec.flags = encrypted ? kFlagsEncryptedEntry : kFlagDataDescriptor;
  rec.modifiedTime = Seconds(status.stx_mtime);
  rec.accessTime = Seconds(status.stx_atime);
  // Not every file system keeps a birth time; without the mask bit stx_btime holds nothing usable
  // and the modification time stands in.
  rec.creationTime = (status.stx_mask & STATX_BTIME) ? Seconds(status.stx_btime) : rec.modifiedTime;
  const time_t mtime = static_cast<time_t>(rec.modifiedTime);
  std::tm utc{};
  gmtime_r(&mtime, &utc);
  const DosDateTime dos = ToDosDateTime(utc);
  rec.dosTime = dos.time;
  rec.dosDate = dos.date;
  rec.externalAttributes = FileAttributes(status, hidden);

  const std::uint64_t size = status.stx_size;
  const std::uint64_t headerBytes = encrypted ? kEncryptionHeaderSize : 0;
  // An upper bound, since the header goes out before the data and is later patched in place, so
  // its length cannot change. A stored file just below the limit may still cross it through the
  // encryption header.
  const std::uint64_t codedBound =
      headerBytes + (rec.method == kMethodStored ? size : deflate_pieces::CodedSizeBound(size, kPieceSize));
  rec.uncompressedSize = size;
  rec.compressedSize = rec.method == kMethodStored ? size + headerBytes : 0;
  rec.zip64Local = size >= kMax32 || codedBound >= kMax32;
  return rec;
}

ZipEntryRecord FolderRecord(const QByteArray& storedName, std::time_t now) {
  ZipEntryRecord rec;
  rec.name = storedName;
  rec.method = kMethodStored;
  rec.externalAttributes = kFolderExternalAttributes;
  std::tm local{};
  localtime_r(&now, &local);
  const DosDateTime dos = ToDosDateTime(local);
  rec.dosTime = dos.time;
  rec.dosDate = dos.date;
  // timegm takes the local fields as UTC: 14:00 in a UTC+2 zone is recorded as 14:00 UTC, not
  // 12:00.
  std::tm fields = local;
  const std::int64_t wallClock = timegm(&fields);
  rec.modifiedTime = rec.accessTime = rec.creationTime = wallClock;
  return rec;
}

}  // namespace zipwrite

}  // namespace zel
