/*
 * Sets the hidden flag on chosen root items while an image streams past, and reads such flags back
 * from a written session. Patch first learns from the volume descriptors where the two root
 * directories lie, then hands their sectors to PatchIsoRoot or PatchJolietRoot. The ISO 9660 root
 * has to pass before the Joliet root, because it fills hiddenExtents_, by which shortened Joliet
 * names are recognised. ReadHiddenRootNames follows the same route through a read callback, but
 * for the ISO 9660 tree only.
 */
#include "burn/platform/IsoHiddenFlag.h"

#include <QString>

#include <algorithm>
#include <cstring>

using namespace iso9660;

namespace {

std::uint32_t Le32(const std::uint8_t* p) {
  // Built byte by byte, because the fields are not aligned; each byte is widened first so that the
  // top one can be shifted without signed overflow. Bytes 10 00 00 80 (hex) give 0x80000010.
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

bool IsStandardDescriptor(const std::uint8_t* sector) {
  return std::memcmp(sector + kVdStandardId, kVdStandardIdText, kVdStandardIdLength) == 0;
}

bool IsJolietDescriptor(const std::uint8_t* sector) {
  for (const char* escape : kJolietEscapes) {
    // A supplementary descriptor need not be Joliet; only the escape sequence shows that it is.
    if (std::memcmp(sector + kVdEscapeSequences, escape, kVdEscapeSequencesLength) == 0) return true;
  }
  return false;
}

// Calls visit(record, length) for each directory record of one sector; records never cross a
// sector boundary, and a zero length byte starts the padding at the end of a sector.
template <typename Visit>
void ForEachRecord(std::uint8_t* sector, Visit visit) {
  int pos = 0;
  while (pos + kDrName <= kSectorBytes) {
    const int length = sector[pos + kDrLength];
    if (length == 0) break;
    // A length that is too short or leaves the sector ends the walk, so visitors can read the
    // fixed fields without bounds checks of their own.
    if (length < kDrName || pos + length > kSectorBytes) break;
    // The name must fit into the record too: a 34-byte record holds a name of 1 byte (33 + 1), and
    // a name length of 2 ends the walk.
    if (kDrName + sector[pos + kDrNameLength] > length) break;
    visit(sector + pos, length);
    pos += length;
  }
}

bool IsSelfOrParent(const std::uint8_t* record) {
  // The "." and ".." records have a one-byte name with the value 0 or 1.
  return record[kDrNameLength] == 1 && (record[kDrName] == 0 || record[kDrName] == 1);
}

// Offset of a record's system use area.
int SystemUseOffset(const std::uint8_t* record, int skip) {
  const int nameLength = record[kDrNameLength];
  // A name of even length is followed by one padding byte, so that the area starts at an even
  // offset: length 1 gives 33 + 1 = 34, length 4 gives 33 + 4 + 1 = 38, each before the skip is
  // added.
  return kDrName + nameLength + (nameLength % 2 == 0 ? 1 : 0) + skip;
}

// The Rock Ridge name of a record, from its NM entries; false when it has none or the name goes
// on in a continuation area.
bool RockRidgeName(const std::uint8_t* record, int length, int skip, QByteArray* name) {
  name->clear();
  bool open = false;
  int pos = SystemUseOffset(record, skip);
  while (pos + kSuspHeaderSize <= length) {
    const std::uint8_t* entry = record + pos;
    const int entryLength = entry[kSuspLength];
    // A length below the header size could keep the loop on the same entry, and one past the
    // record would read foreign bytes.
    if (entryLength < kSuspHeaderSize || pos + entryLength > length) break;
    if (entry[kSuspSignature] == 'N' && entry[kSuspSignature + 1] == 'M' && entryLength >= kNmName) {
      // A long name may be split over several NM entries; the pieces are joined until one comes
      // without the continue flag. An entry of length 9 adds 9 - 5 = 4 bytes.
      name->append(reinterpret_cast<const char*>(entry + kNmName), entryLength - kNmName);
      open = (entry[kNmFlags] & kNmContinue) != 0;
      if (!open) return true;
    } else if (entry[kSuspSignature] == 'S' && entry[kSuspSignature + 1] == 'T') {
      // ST ends the system use area, so bytes after it are not entries.
      break;
    }
    pos += entryLength;
  }
  // The output may hold the first part of a name here, so callers use it only after a true result.
  return false;
}

// The bytes the SP entry of the root's "." record says to skip in every system use area.
int SuspSkip(const std::uint8_t* record, int length) {
  // The skip does not apply to the record that announces it, hence 0. Without a valid SP entry
  // nothing is skipped.
  const int pos = SystemUseOffset(record, 0);
  if (pos + kSpMinimumLength > length) return 0;
  const std::uint8_t* entry = record + pos;
  if (entry[kSuspSignature] != 'S' || entry[kSuspSignature + 1] != 'P' || entry[kSuspLength] < kSpMinimumLength) return 0;
  return entry[kSpSkipLength];
}

QString JolietName(const std::uint8_t* record) {
  const int bytes = record[kDrNameLength];
  QString name;
  name.reserve(bytes / 2);
  for (int i = 0; i + 1 < bytes; i += 2) {
    // Joliet names are stored with the high byte first: 00 41 (hex) is "A". A lone last byte is
    // ignored by the loop condition.
    name.append(QChar(char16_t(record[kDrName + i] << 8 | record[kDrName + i + 1])));
  }
  const QString suffix = QString::fromUtf16(kJolietVersionSuffix);
  // "A.TXT;1" becomes "A.TXT", the form in which the wanted names are given.
  if (name.endsWith(suffix)) name.chop(suffix.size());
  return name;
}

// Rounds up to whole sectors: 2048 bytes give 1, 2049 give 2 and 0 gives 0. The sum is done in 64
// bits, so the largest length does not overflow.
std::int64_t SectorsOf(std::uint32_t bytes) { return (std::int64_t(bytes) + kSectorBytes - 1) / kSectorBytes; }

}  // namespace

HiddenFlagPatcher::HiddenFlagPatcher(std::int64_t sessionStart, std::vector<QByteArray> names)
    : sessionStart_(sessionStart), names_(std::move(names)) {
  // Rock Ridge names are compared as bytes but Joliet names as text, so a decoded copy is kept.
  // The loop reads the member, since the parameter has been moved from.
  for (const QByteArray& name : names_) jolietNames_.push_back(QString::fromUtf8(name));
}

void HiddenFlagPatcher::Patch(std::uint8_t* sectors, std::int64_t firstSector, std::int64_t count) {
  if (!Active()) return;
  for (std::int64_t i = 0; i < count; ++i) {
    std::uint8_t* sector = sectors + i * kSectorBytes;
    const std::int64_t index = firstSector + i;
    // Extents in the records are absolute, while the stream counts from 0: in a session starting
    // at 1000, a root at 1020 arrives as index 20.
    const std::int64_t lba = sessionStart_ + index;
    // Sectors before the first descriptor fall through unchanged, because both trees are still
    // unknown.
    if (!descriptorsDone_ && index >= kFirstVolumeDescriptorSector) {
      ReadDescriptor(sector);
      continue;
    }
    if (iso_.first >= 0 && lba >= iso_.first && lba < iso_.first + iso_.count) {
      PatchIsoRoot(sector);
    } else if (joliet_.first >= 0 && lba >= joliet_.first && lba < joliet_.first + joliet_.count) {
      PatchJolietRoot(sector);
    }
  }
}

void HiddenFlagPatcher::ReadDescriptor(const std::uint8_t* sector) {
  const std::uint8_t type = sector[kVdType];
  // A sector without the standard identifier ends the set just as the terminator does, so later
  // data is not taken for a descriptor.
  if (!IsStandardDescriptor(sector) || type == kVdTypeTerminator) {
    descriptorsDone_ = true;
    return;
  }
  const std::uint8_t* root = sector + kVdRootDirectoryRecord;
  Tree tree{Le32(root + kDrExtentLba), SectorsOf(Le32(root + kDrDataLength))};
  if (type == kVdTypePrimary) {
    iso_ = tree;
  } else if (type == kVdTypeSupplementary && IsJolietDescriptor(sector)) {
    joliet_ = tree;
  }
}

void HiddenFlagPatcher::PatchIsoRoot(std::uint8_t* sector) {
  QByteArray name;
  ForEachRecord(sector, [&](std::uint8_t* record, int length) {
    if (IsSelfOrParent(record)) {
      // The "." record comes first in the directory, so the skip is known before other names are
      // read. It is a member because the root may span several sectors.
      if (record[kDrName] == 0) suspSkip_ = SuspSkip(record, length);
      return;
    }
    if (!RockRidgeName(record, length, suspSkip_, &name)) return;
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) return;
    record[kDrFlags] |= kFlagHidden;
    // Only files are remembered, since the Joliet pass matches only files by extent.
    if (!(record[kDrFlags] & kFlagDirectory)) {
      hiddenExtents_.push_back({Le32(record + kDrExtentLba), Le32(record + kDrDataLength)});
    }
  });
}

void HiddenFlagPatcher::PatchJolietRoot(std::uint8_t* sector) {
  ForEachRecord(sector, [&](std::uint8_t* record, int) {
    if (IsSelfOrParent(record)) return;
    bool hide = std::find(jolietNames_.begin(), jolietNames_.end(), JolietName(record)) != jolietNames_.end();
    // A directory can be recognised by its name alone.
    if (!hide && !(record[kDrFlags] & kFlagDirectory)) {
      // Empty files share one extent, so only files with data can be told apart by it.
      const Extent extent{Le32(record + kDrExtentLba), Le32(record + kDrDataLength)};
      hide = extent.length > 0 && std::any_of(hiddenExtents_.begin(), hiddenExtents_.end(), [&](const Extent& e) {
               return e.lba == extent.lba && e.length == extent.length;
             });
    }
    if (hide) record[kDrFlags] |= kFlagHidden;
  });
}

std::vector<QByteArray> ReadHiddenRootNames(const SectorRead& read, std::int64_t sessionStart) {
  std::vector<QByteArray> names;
  std::vector<std::uint8_t> sector(kSectorBytes);
  std::int64_t rootFirst = -1;
  std::int64_t rootCount = 0;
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
  // No primary descriptor turned up within the allowed number of sectors.
  if (rootFirst < 0) return names;
  int skip = 0;
  QByteArray name;
  for (std::int64_t s = 0; s < rootCount; ++s) {
    // A failed read ends the search but keeps the names found so far.
    if (!read(rootFirst + s, sector.data())) break;
    ForEachRecord(sector.data(), [&](std::uint8_t* record, int length) {
      if (IsSelfOrParent(record)) {
        if (record[kDrName] == 0) skip = SuspSkip(record, length);
        return;
      }
      // A flagged record without a complete Rock Ridge name is left out, and a repeated name is
      // stored once.
      if ((record[kDrFlags] & kFlagHidden) && RockRidgeName(record, length, skip, &name) &&
          std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(name);
      }
    });
  }
  return names;
}
