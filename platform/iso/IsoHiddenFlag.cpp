/*
 * Sets the hidden flag on chosen entries of an image's root directories while its sectors pass by,
 * and reads such flags back from an earlier session. HiddenFlagPatcher learns from the volume
 * descriptors where the ISO 9660 and Joliet roots lie, patches the first by Rock Ridge name and
 * the second by Joliet name or by the extents of files already hidden. It depends on the sectors
 * coming in order; PlainSectors, RegionStartsAt and RegionEnd tell how to cut them, so that the
 * ISO root arrives together with its continuation areas. ReadHiddenRootNames walks the same
 * structures through a sector reader.
 */
#include "platform/iso/IsoHiddenFlag.h"

#include <QString>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

namespace zel {

using namespace iso9660;

namespace {

// ISO 9660 and SUSP record these numbers in both byte orders, little-endian first, so reading from
// the field's start is enough. The bytes 00 08 00 00 give 2048.
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

bool IsStandardDescriptor(const std::uint8_t* sector) {
  return std::memcmp(sector + kVdStandardId, kVdStandardIdText, kVdStandardIdLength) == 0;
}

// Supplementary descriptors serve other character sets too; only the escape sequence tells that
// this one is Joliet.
bool IsJolietDescriptor(const std::uint8_t* sector) {
  for (const char* escape : kJolietEscapes) {
    if (std::memcmp(sector + kVdEscapeSequences, escape, kVdEscapeSequencesLength) == 0) return true;
  }
  return false;
}

// Calls visit(record, length) for each directory record of one sector; records never cross a
// sector boundary, and a zero length byte starts the padding at the end of a sector.
template <typename Byte, typename Visit>
void ForEachRecord(Byte* sector, Visit visit) {
  int pos = 0;
  // The fixed fields must fit in the rest of the sector before any of them is read.
  while (pos + kDrName <= kSectorBytes) {
    const int length = sector[pos + kDrLength];
    if (length == 0) break;
    // A length too small or too large ends the walk, so `pos` moves forward on each round and a
    // visitor can read the fixed fields and, after the next check, the whole name.
    if (length < kDrName || pos + length > kSectorBytes) break;
    if (kDrName + sector[pos + kDrNameLength] > length) break;
    visit(sector + pos, length);
    pos += length;
  }
}

// The records for the directory itself and its parent have one-byte names, 0 and 1.
bool IsSelfOrParent(const std::uint8_t* record) {
  return record[kDrNameLength] == 1 && (record[kDrName] == 0 || record[kDrName] == 1);
}

// Offset of a record's system use area.
int SystemUseOffset(const std::uint8_t* record, int skip) {
  // A name of even length is followed by a padding byte. With the name at byte 33, lengths 4 and 5
  // both give offset 38, to which `skip` is added.
  const int nameLength = record[kDrNameLength];
  return kDrName + nameLength + (nameLength % 2 == 0 ? 1 : 0) + skip;
}

// Gives the bytes of a continuation area (absolute sector, offset in it, length), or null when
// they are not at hand.
using ContinuationFetch =
    std::function<const std::uint8_t*(std::uint32_t lba, std::uint32_t offset, std::uint32_t length)>;

// Calls visit(entry, length) for each entry of a system use area; stops when visit returns false.
template <typename Visit>
void ForEachSuspEntry(const std::uint8_t* area, int length, Visit visit) {
  int pos = 0;
  while (pos + kSuspHeaderSize <= length) {
    const std::uint8_t* entry = area + pos;
    const int entryLength = entry[kSuspLength];
    // An entry shorter than its own header would keep the loop in place, and one running past the
    // area would be read beyond its end.
    if (entryLength < kSuspHeaderSize || pos + entryLength > length) return;
    // ST marks the end of the area; what follows it is not an entry.
    if (entry[kSuspSignature] == 'S' && entry[kSuspSignature + 1] == 'T') return;
    if (!visit(entry, entryLength)) return;
    pos += entryLength;
  }
}

bool IsEntry(const std::uint8_t* entry, char a, char b) {
  return entry[kSuspSignature] == a && entry[kSuspSignature + 1] == b;
}

struct Continuation {
  std::uint32_t lba;
  std::uint32_t offset;
  std::uint32_t length;
};

Continuation ContinuationOf(const std::uint8_t* entry) {
  return {Le32(entry + kCeBlock), Le32(entry + kCeOffset), Le32(entry + kCeLength)};
}

// The Rock Ridge name of a record, from its NM entries, following continuation areas through
// `fetch`; false when it has none or part of it is not at hand.
bool RockRidgeName(const std::uint8_t* record, int length, int skip, const ContinuationFetch& fetch,
                   QByteArray* name) {
  name->clear();
  const int offset = SystemUseOffset(record, skip);
  const std::uint8_t* area = record + offset;
  int areaLength = length - offset;
  // Hop 0 is the area in the record itself. The limit ends the search when continuation areas
  // point at each other in a circle.
  for (int hop = 0; area != nullptr && hop <= kMaxContinuations; ++hop) {
    bool complete = false;
    std::optional<Continuation> next;
    ForEachSuspEntry(area, areaLength, [&](const std::uint8_t* entry, int entryLength) {
      if (IsEntry(entry, 'N', 'M') && entryLength >= kNmName) {
        name->append(reinterpret_cast<const char*>(entry + kNmName), entryLength - kNmName);
        // A long name is spread over several NM entries, each but the last carrying the continue
        // flag, so parts are appended until one comes without it.
        complete = !(entry[kNmFlags] & kNmContinue);
        return !complete;
      }
      // Only noted here: entries after CE in the same area still count, and the continuation is
      // read once this area is finished.
      if (IsEntry(entry, 'C', 'E') && entryLength >= kCeEntryLength) next = ContinuationOf(entry);
      return true;
    });
    if (complete) return true;
    // A name left incomplete counts as not found, so that a part of it is never compared with a
    // full name.
    if (!next || !fetch) return false;
    area = fetch(next->lba, next->offset, next->length);
    areaLength = int(next->length);
  }
  return false;
}

// The bytes the SP entry of the root's "." record says to skip in every system use area.
int SuspSkip(const std::uint8_t* record, int length) {
  const int pos = SystemUseOffset(record, 0);
  // A record without room for SP, or with another entry in its place, means that nothing is to be
  // skipped.
  if (pos + kSpMinimumLength > length) return 0;
  const std::uint8_t* entry = record + pos;
  if (entry[kSuspSignature] != 'S' || entry[kSuspSignature + 1] != 'P' ||
      entry[kSuspLength] < kSpMinimumLength)
    return 0;
  return entry[kSpSkipLength];
}

QString JolietName(const std::uint8_t* record) {
  const int bytes = record[kDrNameLength];
  QString name;
  name.reserve(bytes / 2);
  // Joliet names are 16-bit units, high byte first: 00 41 gives "A". An odd last byte is ignored.
  for (int i = 0; i + 1 < bytes; i += 2) {
    name.append(QChar(char16_t(record[kDrName + i] << 8 | record[kDrName + i + 1])));
  }
  const QString suffix = QString::fromUtf16(kJolietVersionSuffix);
  // The names to compare with come without the version suffix.
  if (name.endsWith(suffix)) name.chop(suffix.size());
  return name;
}

// Rounds up: with 2048-byte sectors, 2048 bytes take one sector and 2049 take two. The sum is done
// in 64 bits, so a size near the 32-bit limit does not wrap.
std::int64_t SectorsOf(std::uint32_t bytes) {
  return (std::int64_t(bytes) + kSectorBytes - 1) / kSectorBytes;
}

}  // namespace

// Extents in the image are absolute sectors of the medium, while the sectors handed to the patcher
// count from the start of the session; `sessionStart` links the two.
HiddenFlagPatcher::HiddenFlagPatcher(std::int64_t sessionStart, std::vector<QByteArray> names,
                                     std::vector<QString> jolietNames)
    : sessionStart_(sessionStart), names_(std::move(names)), jolietNames_(std::move(jolietNames)) {}

// Tells how many sectors from `sector` on can be handled before the question must be asked again.
std::int64_t HiddenFlagPatcher::PlainSectors(std::int64_t sector) const {
  constexpr std::int64_t kUnlimited = std::numeric_limits<std::int64_t>::max();
  if (!Active()) return kUnlimited;
  if (!descriptorsDone_) {
    // With the first descriptor at sector 16, a stream at sector 0 gets 17: everything up to and
    // including that descriptor. After that it goes one by one, since each descriptor may change
    // the answer.
    return sector < kFirstVolumeDescriptorSector ? kFirstVolumeDescriptorSector + 1 - sector : 1;
  }
  const std::int64_t root = Relative(iso_.first);
  // Stops right before the ISO root, which has to be held together as a region. The Joliet root
  // needs no such stop, as its names lie within the records.
  if (iso_.first >= 0 && !isoRootDone_ && sector < root) return root - sector;
  return kUnlimited;
}

// True only for the first sector of an ISO root that has not been patched yet; an image without a
// primary descriptor has no region.
bool HiddenFlagPatcher::RegionStartsAt(std::int64_t sector) const {
  return Active() && descriptorsDone_ && iso_.first >= 0 && iso_.count > 0 && !isoRootDone_ &&
         sector == Relative(iso_.first);
}

// Takes the sectors of the ISO root and returns the sector after the last one needed to read its
// Rock Ridge names. Continuation areas usually lie behind the directory, so Patch can find them
// only if the piece reaches that far.
std::int64_t HiddenFlagPatcher::RegionEnd(const std::uint8_t* sectors, std::int64_t first,
                                          std::int64_t count) const {
  std::int64_t end = first + count;
  int skip = suspSkip_;
  for (std::int64_t i = 0; i < count; ++i) {
    ForEachRecord(sectors + i * kSectorBytes, [&](const std::uint8_t* record, int length) {
      // The "." record opens the first sector and sets the skip for the records after it. A local
      // copy serves here, as suspSkip_ is set only later, in PatchIsoRoot.
      if (i == 0 && IsSelfOrParent(record) && record[kDrName] == 0) skip = SuspSkip(record, length);
      // The "." record's own area is read without a skip, because its SP entry stands at the very
      // start.
      const int offset = SystemUseOffset(record, IsSelfOrParent(record) && record[kDrName] == 0 ? 0 : skip);
      if (offset > length) return;
      ForEachSuspEntry(record + offset, length - offset, [&](const std::uint8_t* entry, int entryLength) {
        if (IsEntry(entry, 'C', 'E') && entryLength >= kCeEntryLength) {
          const Continuation ce = ContinuationOf(entry);
          // For an area at relative sector 30 with offset 100 and length 200, this gives 31, the
          // sector after it.
          const std::int64_t last =
              Relative(ce.lba) + (std::int64_t(ce.offset) + ce.length + kSectorBytes - 1) / kSectorBytes;
          // An area too far away does not extend the region. Patch then can't fetch it, and a
          // record whose name continues there keeps its flags.
          if (last > end && last - first <= kMaxHeldSectors) end = last;
        }
        return true;
      });
    });
  }
  return end;
}

// Works in place on `count` sectors starting at `firstSector` of the session. What a sector means
// depends on the descriptors seen before it, so the sectors must come in order.
void HiddenFlagPatcher::Patch(std::uint8_t* sectors, std::int64_t firstSector, std::int64_t count) {
  if (!Active()) return;
  for (std::int64_t i = 0; i < count; ++i) {
    std::uint8_t* sector = sectors + i * kSectorBytes;
    const std::int64_t index = firstSector + i;
    const std::int64_t lba = sessionStart_ + index;
    // Each sector from the first descriptor on is taken as a descriptor until ReadDescriptor meets
    // the end of the set.
    if (!descriptorsDone_ && index >= kFirstVolumeDescriptorSector) {
      ReadDescriptor(sector);
      continue;
    }
    if (iso_.first >= 0 && lba >= iso_.first && lba < iso_.first + iso_.count) {
      // The whole piece goes along with the sector, since a name may continue in a later sector of
      // it.
      PatchIsoRoot(sector, sectors, firstSector, count);
      // Only the last sector of the root ends the region; from then on PlainSectors sets no more
      // limits.
      if (lba == iso_.first + iso_.count - 1) isoRootDone_ = true;
    } else if (joliet_.first >= 0 && lba >= joliet_.first && lba < joliet_.first + joliet_.count) {
      // Matching by extent uses what PatchIsoRoot has collected, so it works only for an ISO root
      // that came earlier in the stream.
      PatchJolietRoot(sector);
    }
  }
}

void HiddenFlagPatcher::ReadDescriptor(const std::uint8_t* sector) {
  const std::uint8_t type = sector[kVdType];
  // A sector without the standard identifier ends the set just as the terminator does, so the
  // search can't run on into the file data.
  if (!IsStandardDescriptor(sector) || type == kVdTypeTerminator) {
    descriptorsDone_ = true;
    return;
  }
  const std::uint8_t* root = sector + kVdRootDirectoryRecord;
  // Each descriptor holds a copy of its root directory's record, which gives the first sector and
  // the size in bytes.
  Tree tree{Le32(root + kDrExtentLba), SectorsOf(Le32(root + kDrDataLength))};
  if (type == kVdTypePrimary) {
    iso_ = tree;
  } else if (type == kVdTypeSupplementary && IsJolietDescriptor(sector)) {
    joliet_ = tree;
  }
}

void HiddenFlagPatcher::PatchIsoRoot(std::uint8_t* sector, const std::uint8_t* piece, std::int64_t pieceFirst,
                                     std::int64_t pieceCount) {
  const ContinuationFetch fetch = [&](std::uint32_t lba, std::uint32_t offset,
                                      std::uint32_t length) -> const std::uint8_t* {
    const std::int64_t index = Relative(lba) - pieceFirst;
    const std::int64_t begin = index * kSectorBytes + offset;
    // Only areas wholly within the piece can be served; for others the name is given up and the
    // record stays unchanged.
    if (index < 0 || begin + length > pieceCount * kSectorBytes) return nullptr;
    return piece + begin;
  };
  QByteArray name;
  ForEachRecord(sector, [&](std::uint8_t* record, int length) {
    if (IsSelfOrParent(record)) {
      // Kept in a member because only the first sector of the root has a "." record, while the
      // skip holds for the later sectors as well.
      if (record[kDrName] == 0) suspSkip_ = SuspSkip(record, length);
      return;
    }
    if (!RockRidgeName(record, length, suspSkip_, fetch, &name)) return;
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) return;
    record[kDrFlags] |= kFlagHidden;
    // The data of a file is shared by both trees, so its extent finds the file again in the Joliet
    // root. A folder has separate records in each tree and is matched there by name only.
    if (!(record[kDrFlags] & kFlagDirectory)) {
      hiddenExtents_.push_back({Le32(record + kDrExtentLba), Le32(record + kDrDataLength)});
    }
  });
}

void HiddenFlagPatcher::PatchJolietRoot(std::uint8_t* sector) {
  ForEachRecord(sector, [&](std::uint8_t* record, int) {
    if (IsSelfOrParent(record)) return;
    // The Joliet name is tried first; the extent helps when the name in the records differs from
    // the expected one.
    bool hide = std::find(jolietNames_.begin(), jolietNames_.end(), JolietName(record)) != jolietNames_.end();
    if (!hide && !(record[kDrFlags] & kFlagDirectory)) {
      // Empty files share one extent, so only files with data can be told apart by it.
      const Extent extent{Le32(record + kDrExtentLba), Le32(record + kDrDataLength)};
      // Start and length must both agree with a file hidden in the ISO root.
      hide = extent.length > 0 &&
             std::any_of(hiddenExtents_.begin(), hiddenExtents_.end(),
                         [&](const Extent& e) { return e.lba == extent.lba && e.length == extent.length; });
    }
    if (hide) record[kDrFlags] |= kFlagHidden;
  });
}

// Returns what could be found: a failed read or a missing descriptor shortens the list or leaves
// it empty, and no error is reported.
std::vector<QByteArray> ReadHiddenRootNames(const SectorRead& read, std::int64_t sessionStart) {
  std::vector<QByteArray> names;
  std::vector<std::uint8_t> sector(kSectorBytes);
  std::int64_t rootFirst = -1;
  std::int64_t rootCount = 0;
  // The limit ends the search on a medium where neither a primary descriptor nor a terminator
  // turns up.
  for (int i = 0; i < kMaxVolumeDescriptors; ++i) {
    if (!read(sessionStart + kFirstVolumeDescriptorSector + i, sector.data())) return names;
    if (!IsStandardDescriptor(sector.data()) || sector[kVdType] == kVdTypeTerminator) return names;
    if (sector[kVdType] == kVdTypePrimary) {
      const std::uint8_t* root = sector.data() + kVdRootDirectoryRecord;
      rootFirst = Le32(root + kDrExtentLba);
      rootCount = SectorsOf(Le32(root + kDrDataLength));
      break;
    }
  }
  if (rootFirst < 0) return names;
  int skip = 0;
  QByteArray name;
  // Many records continue in the same sector, so each one is read once. Adding to a map does not
  // move its other elements, so pointers handed out by `fetch` stay valid.
  std::map<std::int64_t, std::vector<std::uint8_t>> continuations;
  const ContinuationFetch fetch = [&](std::uint32_t lba, std::uint32_t offset,
                                      std::uint32_t length) -> const std::uint8_t* {
    // Only one sector is read per area, so an area that crosses into the next one is not at hand.
    if (std::int64_t(offset) + length > kSectorBytes) return nullptr;
    auto it = continuations.find(lba);
    if (it == continuations.end()) {
      std::vector<std::uint8_t> bytes(kSectorBytes);
      if (!read(lba, bytes.data())) return nullptr;
      it = continuations.emplace(lba, std::move(bytes)).first;
    }
    return it->second.data() + offset;
  };
  for (std::int64_t s = 0; s < rootCount; ++s) {
    // The names from the sectors read so far are kept.
    if (!read(rootFirst + s, sector.data())) break;
    ForEachRecord(sector.data(), [&](std::uint8_t* record, int length) {
      if (IsSelfOrParent(record)) {
        if (record[kDrName] == 0) skip = SuspSkip(record, length);
        return;
      }
      // The flag is checked first, so that continuation sectors are read from the medium only for
      // hidden entries. A file of several extents has a record for each, all with the same name,
      // which is listed once.
      if ((record[kDrFlags] & kFlagHidden) && RockRidgeName(record, length, skip, fetch, &name) &&
          std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(name);
      }
    });
  }
  return names;
}

}  // namespace zel
