#include "secure/ZipOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zel {

namespace {
constexpr std::size_t kBufferSize = 1 << 20;
constexpr mode_t kCreateMode = 0666;
}  // namespace

ZipOutput::~ZipOutput() {
  // The buffer is not written here: bytes still in it are lost unless Close ran first.
  if (fd_ >= 0) ::close(fd_);
}

bool ZipOutput::Open(const QByteArray& nativePath, QString* error) {
  // O_NONBLOCK keeps the open of a pipe from waiting for a reader; it is refused below.
  fd_ = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, kCreateMode);
  if (fd_ < 0) {
    if (error)
      *error =
          QStringLiteral("cannot create the archive: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Headers are rewritten in place: only a regular file will do.
    if (error) *error = QStringLiteral("cannot create the archive: not a regular file");
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  ::fcntl(fd_, F_SETFL, 0);
  buffer_.reserve(kBufferSize);
  return true;
}

void ZipOutput::Fail(const char* what, int err) {
  if (failed_) return;
  failed_ = true;
  error_ = QStringLiteral("%1 the archive failed: %2")
               .arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(err)));
}

bool ZipOutput::WriteAll(const std::uint8_t* data, std::size_t size, std::uint64_t at) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(at));
    if (n < 0) {
      // A signal that arrived before anything was written is no failure; the same range is tried
      // again.
      if (errno == EINTR) continue;
      Fail("writing", errno);
      return false;
    }
    if (n == 0) {
      Fail("writing", ENOSPC);
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

void ZipOutput::Flush() {
  if (failed_ || buffer_.empty()) return;
  if (WriteAll(buffer_.data(), buffer_.size(), flushed_)) flushed_ += buffer_.size();
  buffer_.clear();
}

void ZipOutput::Write(const std::uint8_t* data, std::size_t size) {
  if (failed_ || size == 0) return;
  if (buffer_.size() + size > kBufferSize) {
    Flush();
    if (failed_) return;
  }
  if (size >= kBufferSize) {
    // The buffer is empty here, flushed above if it held anything, so writing straight at flushed_
    // keeps the bytes in order.
    if (!WriteAll(data, size, flushed_)) return;
    flushed_ += size;
  } else {
    buffer_.insert(buffer_.end(), data, data + size);
  }
  offset_ += size;
}

void ZipOutput::Patch(std::uint64_t at, const std::vector<std::uint8_t>& bytes) {
  if (failed_) return;
  std::size_t done = 0;
  // The part that is already in the file.
  if (at < flushed_) {
    // With flushed_ at 100, ten bytes patched at 96 split into 4 for the file and 6 for the start
    // of the buffer.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), flushed_ - at));
    if (!WriteAll(bytes.data(), n, at)) return;
    done = n;
  }
  // The part still in the buffer.
  if (done < bytes.size()) {
    const std::uint64_t from = at + done - flushed_;
    std::memcpy(buffer_.data() + from, bytes.data() + done, bytes.size() - done);
  }
}

void ZipOutput::TruncateTo(std::uint64_t at) {
  if (failed_ || at >= offset_) return;
  if (at >= flushed_) {
    buffer_.resize(static_cast<std::size_t>(at - flushed_));
  } else {
    // The cut lies inside the file, so all buffered bytes are beyond it.
    buffer_.clear();
    if (::ftruncate(fd_, static_cast<off_t>(at)) != 0) {
      Fail("cutting back", errno);
      return;
    }
    flushed_ = at;
  }
  offset_ = at;
}

void ZipOutput::Close() {
  if (fd_ < 0) return;
  Flush();
  if (::close(fd_) != 0) Fail("closing", errno);
  fd_ = -1;
}

}  // namespace zel
