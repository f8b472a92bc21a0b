#pragma once
// The data of a file added by name from a stream (IFsiDirectory::AddFile, a tree file opener).

#include "platform/BurnPlatform.h"
#include "platform/iso/IsoFileData.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace zel {

class ByteStreamData : public FileData {
 public:
  ByteStreamData(std::shared_ptr<IByteStream> stream, std::int64_t size);
  void Id(unsigned int* fsId, dev_t* devId, ino_t* inoId) const override;

 protected:
  int OpenSource() override;
  void CloseSource() override;
  std::int64_t ReadSource(char* into, std::int64_t max) override;

 private:
  // The device as kept: none (not on disk), one too large to keep here (asked again each time),
  // or the device plus one. Linux's devices take 32 bits.
  static constexpr std::uint32_t kNotOnDisk = 0;
  static constexpr std::uint32_t kAskDevice = 0xffffffff;

  static inline std::atomic<ino_t> serialCounter_{0};
  // First, so that it takes the padding at the end of FileData's members: a large image has one
  // per file, and libisofs compares them too often to ask the source each time.
  std::uint32_t device_ = kNotOnDisk;
  std::shared_ptr<IByteStream> stream_;
  ino_t inode_ = 0;  // the file's on disk, else a serial number
};

}  // namespace zel
