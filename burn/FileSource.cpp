#include "burn/FileSource.h"

#include "core/FsWalk.h"
#include "layout/CapacityLedger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace {

// The data of one file. The image reserves room for the size the file had when it was opened;
// a file whose size has changed since, or that has been replaced by something that is not a
// regular file, fails the read rather than being cut or padded on the disc.
class FileStream : public IByteStream {
 public:
  FileStream(std::string path, std::int64_t size, std::int64_t modified, std::uint32_t permissions)
      : path_(std::move(path)), size_(size), modified_(modified), permissions_(permissions) {}
  ~FileStream() override { CloseFile(); }

  HRESULT GetSize(std::int64_t* bytes) override {
    if (bytes == nullptr) return E_POINTER;
    *bytes = size_;
    return S_OK;
  }

  HRESULT Read(void* buffer, std::int64_t max, std::int64_t* read) override {
    if (buffer == nullptr || read == nullptr || max < 0) return E_POINTER;
    *read = 0;
    if (position_ >= size_) {
      CloseFile();
      return S_OK;
    }
    if (fd_ < 0) {
      const HRESULT hr = OpenFile();
      if (Failed(hr)) return hr;
    }
    auto* out = static_cast<char*>(buffer);
    std::int64_t want = std::min(max, size_ - position_);
    while (want > 0) {
      const ssize_t got = ::read(fd_, out, std::size_t(want));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return HResultFromErrno(errno, kReadFault);
      if (got == 0) return HResultFromErrno(EIO);  // shorter than when it was opened
      out += got;
      want -= got;
      position_ += got;
      *read += got;
    }
    return S_OK;
  }

  HRESULT Rewind() override {
    CloseFile();
    position_ = 0;
    return S_OK;
  }

  HRESULT GetModificationTime(std::int64_t* seconds) override {
    if (seconds == nullptr) return E_POINTER;
    *seconds = modified_;
    return S_OK;
  }

  HRESULT GetPermissions(std::uint32_t* mode) override {
    if (mode == nullptr) return E_POINTER;
    *mode = permissions_;
    return S_OK;
  }

 private:
  HRESULT OpenFile() {
    // Non-blocking so that a FIFO put in the file's place cannot hang the write.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return HResultFromErrno(errno, kReadFault);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::int64_t(st.st_size) != size_) {
      ::close(fd);
      return HResultFromErrno(EIO);
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (position_ > 0 && ::lseek(fd, position_, SEEK_SET) != position_) {
      ::close(fd);
      return HResultFromErrno(EIO);
    }
    fd_ = fd;
    return S_OK;
  }

  void CloseFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::string path_;
  std::int64_t size_;
  std::int64_t modified_;
  std::uint32_t permissions_;
  std::int64_t position_ = 0;
  int fd_ = -1;
};

}  // namespace

bool FileSource::Open(const QByteArray& nativePath, QString* error) {
  stream_.reset();
  const std::string path = nativePath.toStdString();
  struct stat st;
  if (fswalk::CheckReadableFile(path) != 0 || fswalk::StatPath(path, st) != 0 || !S_ISREG(st.st_mode)) {
    if (error != nullptr) *error = QString::fromLatin1(kOpenFileFailed);
    return false;
  }
  stream_ = std::make_shared<FileStream>(path, std::int64_t(st.st_size), std::int64_t(st.st_mtime),
                                         std::uint32_t(st.st_mode & 07777));
  return true;
}
