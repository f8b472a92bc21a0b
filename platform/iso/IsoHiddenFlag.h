#pragma once
// The hidden (existence) flag of ISO 9660 and Joliet directory records. libisofs can only leave a
// file out of a tree, so a file marked hidden is written as usual and its directory records in the
// root of both trees get the flag while the image streams past: the ISO 9660 record is found by
// its Rock Ridge name, the Joliet record by its Joliet name (IsoJolietNames.h) or else by the data
// extent of the ISO 9660 record. A long Rock Ridge name goes on in a continuation area that
// libisofs writes right after the directory, so the stream holds back the root directory and its
// continuation areas until both have been generated.
//
// Only the root directory is looked at: items are marked hidden through the root.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace zel {

namespace iso9660 {

constexpr std::int64_t kSectorBytes = 2048;
constexpr std::int64_t kFirstVolumeDescriptorSector = 16;

// Volume descriptor.
constexpr int kVdType = 0;
constexpr int kVdStandardId = 1;
constexpr int kVdStandardIdLength = 5;
constexpr char kVdStandardIdText[] = "CD001";
constexpr int kVdEscapeSequences = 88;
constexpr int kVdEscapeSequencesLength = 3;
constexpr int kVdRootDirectoryRecord = 156;
constexpr std::uint8_t kVdTypePrimary = 1;
constexpr std::uint8_t kVdTypeSupplementary = 2;
constexpr std::uint8_t kVdTypeTerminator = 255;
// A volume descriptor set ends by this many descriptors at the latest.
constexpr int kMaxVolumeDescriptors = 64;

// Directory record.
constexpr int kDrLength = 0;
constexpr int kDrExtentLba = 2;    // 32-bit little-endian half of the both-byte-order field
constexpr int kDrDataLength = 10;  // same
constexpr int kDrFlags = 25;
constexpr int kDrNameLength = 32;
constexpr int kDrName = 33;
constexpr std::uint8_t kFlagHidden = 0x01;
constexpr std::uint8_t kFlagDirectory = 0x02;

// System use sharing protocol and Rock Ridge entries in a record's system use area.
constexpr int kSuspSignature = 0;
constexpr int kSuspLength = 2;
constexpr int kSuspHeaderSize = 4;
constexpr int kNmFlags = 4;
constexpr int kNmName = 5;
constexpr std::uint8_t kNmContinue = 0x01;
constexpr int kCeBlock = 4;  // each a 32-bit little-endian half of a both-byte-order field
constexpr int kCeOffset = 12;
constexpr int kCeLength = 20;
constexpr int kCeEntryLength = 28;
// Continuation areas followed for one name at most, and the most sectors held back for the root.
constexpr int kMaxContinuations = 16;
constexpr std::int64_t kMaxHeldSectors = 16384;
constexpr int kSpSkipLength = 6;
constexpr int kSpMinimumLength = 7;

// Joliet escape sequences (UCS-2 levels 1 to 3) and the version suffix of file names.
constexpr char kJolietEscapes[3][4] = {"%/@", "%/C", "%/E"};
constexpr char16_t kJolietVersionSuffix[] = u";1";

}  // namespace iso9660

// Sets the hidden flag on the root records of the named items in a streaming image. The stream
// asks where its pieces must end so that each volume descriptor is seen before the sectors it
// locates, and generates the ISO 9660 root with its continuation areas as one piece.
class HiddenFlagPatcher {
 public:
  // `names` are file-system names (the Rock Ridge names) of items in the root, `jolietNames`
  // their names in the Joliet tree; `sessionStart` is the sector the stream's first byte is
  // written at (extents in records are absolute).
  HiddenFlagPatcher(std::int64_t sessionStart, std::vector<QByteArray> names,
                    std::vector<QString> jolietNames);

  bool Active() const { return !names_.empty(); }

  // How many sectors from `sector` (an index from the stream's start) may be generated as one
  // piece before Patch must see them.
  std::int64_t PlainSectors(std::int64_t sector) const;
  // True when the ISO 9660 root starts at `sector`: generate its `RootSectors()`, then extend the
  // piece to `RegionEnd` and patch it whole.
  bool RegionStartsAt(std::int64_t sector) const;
  std::int64_t RootSectors() const { return iso_.count; }
  // The sector index after the last continuation area referenced from the root's records in
  // `sectors` (the root, starting at `first`), at least the end of those sectors.
  std::int64_t RegionEnd(const std::uint8_t* sectors, std::int64_t first, std::int64_t count) const;

  // Patches whole sectors in place; `firstSector` is the index (from the stream's start) of the
  // first one. Sectors must be handed over in stream order.
  void Patch(std::uint8_t* sectors, std::int64_t firstSector, std::int64_t count);

 private:
  struct Extent {
    std::uint32_t lba;
    std::uint32_t length;
  };
  struct Tree {
    std::int64_t first = -1;  // absolute sectors of the root directory, unknown until its descriptor
    std::int64_t count = 0;
  };

  void ReadDescriptor(const std::uint8_t* sector);
  void PatchIsoRoot(std::uint8_t* sector, const std::uint8_t* piece, std::int64_t pieceFirst,
                    std::int64_t pieceCount);
  void PatchJolietRoot(std::uint8_t* sector);
  std::int64_t Relative(std::int64_t lba) const { return lba - sessionStart_; }

  std::int64_t sessionStart_;
  std::vector<QByteArray> names_;
  std::vector<QString> jolietNames_;
  bool descriptorsDone_ = false;
  Tree iso_;
  Tree joliet_;
  bool isoRootDone_ = false;
  int suspSkip_ = 0;
  std::vector<Extent> hiddenExtents_;
};

// Reads one 2048-byte sector at an absolute address; false when it cannot be read.
using SectorRead = std::function<bool(std::int64_t lba, std::uint8_t* sector)>;

// The Rock Ridge names of the root items that carry the hidden flag in the session starting at
// `sessionStart`; empty when the session cannot be read or has none.
std::vector<QByteArray> ReadHiddenRootNames(const SectorRead& read, std::int64_t sessionStart);

}  // namespace zel
