#include "platform/iso/IsoByteStreamData.h"

#include <utility>

namespace zel {

ByteStreamData::ByteStreamData(std::shared_ptr<IByteStream> stream, std::int64_t size)
    : FileData(size), stream_(std::move(stream)) {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  onDisk_ = Succeeded(stream_->GetFileIdentity(&device, &inode));
  if (!onDisk_) serialInode_ = ++serial_;  // a stream of its own, never taken for another
}

void ByteStreamData::Id(unsigned int* fsId, dev_t* devId, ino_t* inoId) const {
  // A file on disk is identified as the tree's own files are, so one file is stored once.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  if (onDisk_ && Succeeded(stream_->GetFileIdentity(&device, &inode))) {
    *fsId = kLocalFileFsId;
    *devId = dev_t(device);
    *inoId = ino_t(inode);
    return;
  }
  *fsId = kByteStreamFsId;
  *devId = 0;
  *inoId = serialInode_;
}

int ByteStreamData::OpenSource() { return Succeeded(stream_->Rewind()) ? ISO_SUCCESS : int(ISO_FILE_ERROR); }

// Lets the source release what it holds open.
void ByteStreamData::CloseSource() { stream_->Rewind(); }

std::int64_t ByteStreamData::ReadSource(char* into, std::int64_t max) {
  std::int64_t got = 0;
  return Failed(stream_->Read(into, max, &got)) ? std::int64_t(int(ISO_FILE_READ_ERROR)) : got;
}

}  // namespace zel
