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
  static inline std::atomic<ino_t> serial_{0};
  // First, so that it takes the padding at the end of FileData's members.
  bool onDisk_ = false;
  std::shared_ptr<IByteStream> stream_;
  // A stream not on disk: a number of its own. One on disk is asked each time (it keeps its
  // identity anyway, and a large image has one of these per file).
  ino_t serialInode_ = 0;
};

}  // namespace zel
