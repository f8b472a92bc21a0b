#include "burn/FileSource.h"

#include "core/FsWalk.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace zel {

namespace {

// Used when the descriptor limit is unlimited or cannot be read.
constexpr rlim_t kDefaultDescriptorLimit = 1024;
// Descriptors left to everything else of the process (the folder walk, the read-ahead, the
// medium, the run log, Qt) when streams keep theirs.
constexpr long kReservedDescriptors = 32;

// Descriptors held open by streams whose data has not been read yet, across every burn.
std::atomic<long> heldDescriptors{0};

// Read at every open, so a limit raised or lowered meanwhile counts.
long DescriptorLimit() {
  rlimit limit{};
  rlim_t soft = kDefaultDescriptorLimit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) soft = limit.rlim_cur;
  return static_cast<long>(soft);
}

// A new descriptor is the lowest free number, so every one below `fd` is in use: one that high
// leaves too few to the rest of the process, whatever the streams hold.
bool TakeDescriptorSlot(int fd) {
  const long limit = DescriptorLimit();
  if (fd >= limit - kReservedDescriptors) return false;
  if (heldDescriptors.fetch_add(1) < limit / 2) return true;
  heldDescriptors.fetch_sub(1);
  return false;
}

// An open that waits a while for a descriptor another thread may close (fswalk::WaitForDescriptor).
int OpenForReading(const char* path) {
  int fd = -1;
  int waited = 0;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && fswalk::WaitForDescriptor(errno, &waited));
  return fd;
}

void AdviseSequential(int fd, std::int64_t size) {
  if (size > fswalk::kSequentialAdviceBytes) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

QString ErrnoReason(const QString& what, int error) {
  return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// The file a stream reads, as it was when it went into the image. The nanoseconds of its
// modification time are kept beside it in the stream, so a stream (a large burn keeps one per
// file) has no padding.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
};

Identity IdentityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, std::int64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec)};
}

class FileStream : public IByteStream {
 public:
  FileStream(const SharedPath& path, const struct stat& st, int fd, std::shared_ptr<SourceWatch> watch)
      : path_(path),
        identity_(IdentityOf(st)),
        watch_(std::move(watch)),
        modifiedNanoseconds_(std::int32_t(st.st_mtim.tv_nsec)),
        fd_(fd),
        permissions_(std::uint16_t(st.st_mode & 07777)),
        held_(fd >= 0) {}
  ~FileStream() override { CloseFile(); }

  HRESULT GetSize(std::int64_t* bytes) override {
    if (bytes == nullptr) return E_POINTER;
    *bytes = identity_.size;
    return S_OK;
  }

  HRESULT Read(void* buffer, std::int64_t max, std::int64_t* read) override {
    if (buffer == nullptr || read == nullptr || max < 0) return E_POINTER;
    *read = 0;
    if (Failed(failure_)) return failure_;
    if (verified_) return S_OK;
    if (fd_ < 0) {
      const HRESULT hr = OpenAgain();
      if (Failed(hr)) return hr;
    }
    auto* out = static_cast<char*>(buffer);
    std::int64_t want = std::min(max, identity_.size - position_);
    while (want > 0) {
      const ssize_t got = ::read(fd_, out, std::size_t(want));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0)
        return Fail(HResultFromErrno(errno, kReadFault), ErrnoReason(sourcetexts::kReadFailed, errno));
      if (got == 0) return Fail(kReadFault, sourcetexts::kChanged);  // shorter than when it went in
      out += got;
      want -= got;
      position_ += got;
      *read += got;
    }
    if (position_ == identity_.size) return Verify();
    return S_OK;
  }

  HRESULT Rewind() override {
    if (Failed(failure_)) return failure_;
    position_ = 0;
    verified_ = false;
    if (fd_ >= 0 && ::lseek(fd_, 0, SEEK_SET) != 0) CloseFile();
    return S_OK;
  }

  HRESULT GetModificationTime(std::int64_t* seconds) override {
    if (seconds == nullptr) return E_POINTER;
    *seconds = identity_.modifiedSeconds;
    return S_OK;
  }

  HRESULT GetFileIdentity(std::uint64_t* device, std::uint64_t* inode) override {
    if (device == nullptr || inode == nullptr) return E_POINTER;
    *device = std::uint64_t(identity_.dev);
    *inode = std::uint64_t(identity_.ino);
    return S_OK;
  }

  HRESULT GetPermissions(std::uint32_t* mode) override {
    if (mode == nullptr) return E_POINTER;
    *mode = permissions_;
    return S_OK;
  }

 private:
  // A file that was not kept open, or is read a second time: it must still be the same file.
  HRESULT OpenAgain() {
    // Non-blocking so that a FIFO put in the file's place cannot hang the write.
    // Most files of a large burn are opened here, on the image's few reading threads: each keeps
    // one buffer for the path.
    thread_local std::string path;
    path_.AssignTo(&path);
    const int fd = OpenForReading(path.c_str());
    if (fd < 0)
      return Fail(HResultFromErrno(errno, kReadFault), ErrnoReason(sourcetexts::kReadFailed, errno));
    struct stat st;
    const bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == identity_.dev &&
                      st.st_ino == identity_.ino && Unchanged(st);
    if (!same || (position_ > 0 && ::lseek(fd, position_, SEEK_SET) != position_)) {
      ::close(fd);
      return Fail(kReadFault, sourcetexts::kChanged);
    }
    AdviseSequential(fd, identity_.size);
    fd_ = fd;
    return S_OK;
  }

  // The whole size has been read: the file must not have changed meanwhile, nor grown.
  HRESULT Verify() {
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !Unchanged(st)) {
      return Fail(kReadFault, sourcetexts::kChanged);
    }
    verified_ = true;
    CloseFile();
    return S_OK;
  }

  HRESULT Fail(HRESULT hr, const QString& reason) {
    failure_ = hr;
    CloseFile();
    if (watch_) watch_->Report(path_.Bytes(), reason);
    return hr;
  }

  void CloseFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (held_) heldDescriptors.fetch_sub(1);
    held_ = false;
  }

  bool Unchanged(const struct stat& st) const {
    return std::int64_t(st.st_size) == identity_.size &&
           std::int64_t(st.st_mtim.tv_sec) == identity_.modifiedSeconds &&
           std::int32_t(st.st_mtim.tv_nsec) == modifiedNanoseconds_;
  }

  // Shared with the manifest's entry, its folder with the folder's other files.
  SharedPath path_;
  Identity identity_;
  std::shared_ptr<SourceWatch> watch_;
  std::int64_t position_ = 0;
  std::int32_t modifiedNanoseconds_;
  int fd_;
  HRESULT failure_ = S_OK;
  std::uint16_t permissions_;
  bool held_;  // fd_ counts against the descriptor budget
  bool verified_ = false;
};

// Opened without blocking, so a FIFO put in the file's place cannot hang the burn, waiting a while
// for a descriptor another thread may close (fswalk::WaitForDescriptor); the status is the opened
// file's own. Returns the descriptor, or -1 with `*failure` set.
int OpenChecked(int folderFd, const char* name, struct stat& st, int* failure) {
  int fd = -1;
  int waited = 0;
  do {
    fd = ::openat(folderFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && fswalk::WaitForDescriptor(errno, &waited));
  *failure = fd < 0 ? errno : 0;
  if (fd >= 0 && ::fstat(fd, &st) != 0) *failure = errno;
  if (fd >= 0 && *failure == 0 && !S_ISREG(st.st_mode)) *failure = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (*failure != 0 && fd >= 0) ::close(fd);
  return *failure == 0 ? fd : -1;
}

// Whether a stream may keep one more descriptor (TakeDescriptorSlot still decides).
bool DescriptorBudgetLeft() { return heldDescriptors.load() < DescriptorLimit() / 2; }

}  // namespace

void SourceWatch::Report(const QByteArray& nativePath, const QString& reason) {
  std::lock_guard<std::mutex> hold(lock_);
  if (failed_) return;
  failed_ = true;
  path_ = nativePath;
  reason_ = reason;
}

bool SourceWatch::HasFailure() const {
  std::lock_guard<std::mutex> hold(lock_);
  return failed_;
}

QByteArray SourceWatch::FailedPath() const {
  std::lock_guard<std::mutex> hold(lock_);
  return path_;
}

QString SourceWatch::Reason() const {
  std::lock_guard<std::mutex> hold(lock_);
  return reason_;
}

bool FileSource::Fail(int error, QString* text) {
  error_ = error;
  if (text != nullptr) *text = QString::fromLatin1(kOpenFileFailed);
  return false;
}

void FileSource::Take(const SharedPath& nativePath, const struct stat& st, int fd,
                      std::shared_ptr<SourceWatch> watch) {
  if (fd >= 0) AdviseSequential(fd, std::int64_t(st.st_size));
  size_ = std::int64_t(st.st_size);
  stream_ = std::make_shared<FileStream>(nativePath, st, fd, std::move(watch));
}

bool FileSource::Open(const QByteArray& nativePath, QString* error, std::shared_ptr<SourceWatch> watch) {
  stream_.reset();
  size_ = 0;
  error_ = 0;
  // A path holding a NUL byte would name another file.
  if (nativePath.contains('\0')) return Fail(EINVAL, error);
  struct stat st;
  int failure = 0;
  int fd = OpenChecked(AT_FDCWD, nativePath.constData(), st, &failure);
  if (fd < 0) return Fail(failure, error);
  if (!TakeDescriptorSlot(fd)) {
    ::close(fd);
    fd = -1;
  }
  Take(SharedPath(nativePath), st, fd, std::move(watch));
  return true;
}

bool FileSource::OpenInFolder(int folderFd, const char* name, const struct stat& walked,
                              const QByteArray& nativePath, QString* error,
                              std::shared_ptr<SourceWatch> watch) {
  return OpenInFolder(folderFd, name, walked, SharedPath(nativePath), error, std::move(watch));
}

bool FileSource::OpenInFolder(int folderFd, const char* name, const struct stat& walked,
                              const SharedPath& nativePath, QString* error,
                              std::shared_ptr<SourceWatch> watch) {
  stream_.reset();
  size_ = 0;
  error_ = 0;
  if (!DescriptorBudgetLeft()) {
    // Opened and closed again now, it would only be opened once more for its data; the check
    // takes no descriptor.
    if (::faccessat(folderFd, name, R_OK, AT_EACCESS) != 0) return Fail(errno, error);
    Take(nativePath, walked, -1, std::move(watch));
    return true;
  }
  struct stat st;
  int failure = 0;
  int fd = OpenChecked(folderFd, name, st, &failure);
  if (fd < 0) return Fail(failure, error);
  if (!TakeDescriptorSlot(fd)) {
    ::close(fd);
    fd = -1;
  }
  Take(nativePath, st, fd, std::move(watch));
  return true;
}

}  // namespace zel
