#pragma once
// The hidden (existence) flag of ISO 9660 and Joliet directory records. libisofs can only leave a
// file out of a tree, so a file marked hidden is written as usual and its directory records in the
// root of both trees get the flag while the image streams past: the ISO 9660 record is found by
// its Rock Ridge name, the Joliet record by its name or, when Joliet had to shorten the name, by
// the data extent of the ISO 9660 record.
//
// Only the root directory is looked at: items are marked hidden through the root.

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <vector>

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
constexpr int kDrExtentLba = 2;       // 32-bit little-endian half of the both-byte-order field
constexpr int kDrDataLength = 10;     // same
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
constexpr int kSpSkipLength = 6;
constexpr int kSpMinimumLength = 7;

// Joliet escape sequences (UCS-2 levels 1 to 3) and the version suffix of file names.
constexpr char kJolietEscapes[3][4] = {"%/@", "%/C", "%/E"};
constexpr char16_t kJolietVersionSuffix[] = u";1";

}  // namespace iso9660

// Sets the hidden flag on the root records of the named items in a streaming image.
class HiddenFlagPatcher {
 public:
  // `names` are file-system names (the Rock Ridge names) of items in the root; `sessionStart` is
  // the sector the stream's first byte is written at (extents in records are absolute).
  HiddenFlagPatcher(std::int64_t sessionStart, std::vector<QByteArray> names);

  // Patches whole sectors of the stream in place; `firstSector` is the index (from the stream's
  // start) of the first one. Sectors must be handed over in stream order.
  void Patch(std::uint8_t* sectors, std::int64_t firstSector, std::int64_t count);

  bool Active() const { return !names_.empty(); }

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
  void PatchIsoRoot(std::uint8_t* sector);
  void PatchJolietRoot(std::uint8_t* sector);

  std::int64_t sessionStart_;
  std::vector<QByteArray> names_;
  std::vector<QString> jolietNames_;
  bool descriptorsDone_ = false;
  Tree iso_;
  Tree joliet_;
  int suspSkip_ = 0;
  std::vector<Extent> hiddenExtents_;
};

// Reads one 2048-byte sector at an absolute address; false when it cannot be read.
using SectorRead = std::function<bool(std::int64_t lba, std::uint8_t* sector)>;

// The Rock Ridge names of the root items that carry the hidden flag in the session starting at
// `sessionStart`; empty when the session cannot be read or has none.
std::vector<QByteArray> ReadHiddenRootNames(const SectorRead& read, std::int64_t sessionStart);
