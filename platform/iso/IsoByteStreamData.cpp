#include "platform/iso/IsoByteStreamData.h"

#include <utility>

namespace zel {

ByteStreamData::ByteStreamData(std::shared_ptr<IByteStream> stream, std::int64_t size)
    : FileData(size), stream_(std::move(stream)) {
  static_assert(sizeof(ByteStreamData) <= 64, "one per file of the image");
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  if (Succeeded(stream_->GetFileIdentity(&device, &inode))) {
    device_ = device < kAskDevice - 1 ? std::uint32_t(device + 1) : kAskDevice;
    inode_ = ino_t(inode);
  } else {
    inode_ = ++serialCounter_;  // a stream of its own, never taken for another
  }
}

void ByteStreamData::Id(unsigned int* fsId, dev_t* devId, ino_t* inoId) const {
  // A file on disk is identified as the tree's own files are, so one file is stored once.
  *fsId = device_ != kNotOnDisk ? kLocalFileFsId : kByteStreamFsId;
  *devId = device_ != kNotOnDisk ? dev_t(device_ - 1) : 0;
  *inoId = inode_;
  if (device_ == kAskDevice) {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    *devId = Succeeded(stream_->GetFileIdentity(&device, &inode)) ? dev_t(device) : 0;
  }
}

int ByteStreamData::OpenSource() { return Succeeded(stream_->Rewind()) ? ISO_SUCCESS : int(ISO_FILE_ERROR); }

// Lets the source release what it holds open.
void ByteStreamData::CloseSource() { stream_->Rewind(); }

std::int64_t ByteStreamData::ReadSource(char* into, std::int64_t max) {
  std::int64_t got = 0;
  return Failed(stream_->Read(into, max, &got)) ? std::int64_t(int(ISO_FILE_READ_ERROR)) : got;
}

}  // namespace zel
