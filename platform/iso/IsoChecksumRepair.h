#pragma once
// libisofs records MD5 checksums of a session as it generates it: the first entry of its checksum
// array (the session up to the array) and its tags (superblock, tree and session tag, each the
// session up to the tag, with a checksum of the tag's own text). The hidden flags change the
// root's records after that, so for such a session these are computed again over the bytes as
// they are written.
// The array's place comes from the root's "isofs.ca" attribute (AAIP), in the records the
// hidden-flag patcher holds back.

#include <cstdint>

namespace zel {

class ChecksumRepair {
 public:
  // `sessionStart` is the sector the stream's first byte is written at.
  explicit ChecksumRepair(std::int64_t sessionStart);
  ~ChecksumRepair();
  ChecksumRepair(const ChecksumRepair&) = delete;
  ChecksumRepair& operator=(const ChecksumRepair&) = delete;

  // Finds the checksum array's place in the root directory and its continuation areas.
  void Learn(const std::uint8_t* sectors, std::int64_t count);
  // Every sector of the stream in order, after the hidden flags are set: fed into the running
  // checksum, with the array's first entry and the session tag put right on the way.
  void Repair(std::uint8_t* sectors, std::int64_t firstSector, std::int64_t count);

 private:
  void RepairArray(char* sector, std::int64_t offset);
  bool IsTagCoveringSessionUpTo(char* sector, std::int64_t lba) const;
  void RewriteTag(char* sector);
  void Digest(char out[16]);

  std::int64_t start_;
  void* md5_ = nullptr;
  std::int64_t fed_ = 0;        // sectors fed, from the stream's start
  std::int64_t arrayLba_ = -1;  // absolute; -1 until learned
  std::int64_t arrayEntries_ = 0;
  void* arrayMd5_ = nullptr;  // the entries before the last one
};

}  // namespace zel
