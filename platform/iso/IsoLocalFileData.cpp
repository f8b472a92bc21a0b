#include "platform/iso/IsoLocalFileData.h"

#include "core/FsWalk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace zel {

LocalFileData::LocalFileData(std::string path, const struct stat& st)
    : FileData(std::int64_t(st.st_size)), path_(std::move(path)), dev_(st.st_dev), ino_(st.st_ino) {}

void LocalFileData::Id(unsigned int* fsId, dev_t* devId, ino_t* inoId) const {
  // The same file reached twice (a hard link, a link to it) gets one copy of its data.
  *fsId = kLocalFileFsId;
  *devId = dev_;
  *inoId = ino_;
}

int LocalFileData::OpenSource() {
  // Non-blocking so that a FIFO put in the file's place cannot hang the image.
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) {
    if (errno == EACCES || errno == EPERM) return int(ISO_FILE_ACCESS_DENIED);
    if (errno == ENOENT) return int(ISO_FILE_DOESNT_EXIST);
    return int(ISO_FILE_ERROR);
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    CloseSource();
    return int(ISO_FILE_ERROR);
  }
  if (Size() > fswalk::kSequentialAdviceBytes) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  left_ = Size();
  if (std::int64_t(st.st_size) > Size()) return 2;
  if (std::int64_t(st.st_size) < Size()) return 3;
  return ISO_SUCCESS;
}

void LocalFileData::CloseSource() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::int64_t LocalFileData::ReadSource(char* into, std::int64_t max) {
  const std::int64_t want = std::min(max, left_);
  if (want <= 0) return 0;
  ssize_t got;
  do {
    got = ::read(fd_, into, std::size_t(want));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return int(ISO_FILE_READ_ERROR);
  left_ -= got;
  return got;
}

}  // namespace zel
