/*
 * Reads the archive and writes unpacked files through POSIX descriptors. Prepare must run first,
 * as it opens the root folder from which the other calls descend, one component at a time and
 * without following links. StartFile writes to a temporary name in the target folder, and the
 * returned file replaces the final name only in Commit; destroyed without that, it removes its
 * temporary. Fd owns each descriptor and closes it on every path.
 */
#include "tools/zelunzip/PosixDestination.h"

#include "tools/zelunzip/EntryNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr mode_t kFolderMode = 0777;       // narrowed by the umask
constexpr mode_t kDefaultFileMode = 0644;  // for entries that carry no permissions
constexpr mode_t kPermissionBits = 0777;
// Private to the owner while the content is being written; Commit sets the final mode.
constexpr mode_t kTemporaryMode = 0600;
constexpr unsigned kTemporaryAttempts = 1000;
constexpr std::uint32_t kDosReadOnly = 0x01;
constexpr std::size_t kCompareBlock = 256 * 1024;

std::string ErrorText(int error) { return std::strerror(error); }

// Sole owner of one descriptor, with -1 meaning none. Moving leaves -1 behind, so no descriptor is
// closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  int get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

class PosixSource : public zipread::ByteSource {
 public:
  PosixSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  // Loops because pread may return fewer bytes than asked. Returns false on an error, or if the
  // file ends before `size` bytes are read; `data` may then be partly filled.
  bool ReadAt(std::uint64_t offset, void* data, std::size_t size) override {
    auto* out = static_cast<char*>(data);
    while (size > 0) {
      const ssize_t n = ::pread(fd_.get(), out, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      out += n;
      offset += static_cast<std::uint64_t>(n);
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  Fd fd_;
  std::uint64_t size_;
};

// Holds its own descriptor of the folder, so the temporary is created, renamed and removed in the
// same folder even if its path changes meanwhile.
class PosixFile : public OutputFile {
 public:
  PosixFile(Fd folder, Fd file, std::string temporary, std::string leaf, mode_t umaskBits)
      : folder_(std::move(folder)),
        file_(std::move(file)),
        temporary_(std::move(temporary)),
        leaf_(std::move(leaf)),
        umask_(umaskBits) {}
  ~PosixFile() override {
    if (!committed_) {
      file_.Reset();
      ::unlinkat(folder_.get(), temporary_.c_str(), 0);
    }
  }

  // Continues after partial writes and interrupted calls. A write that returns 0 sets no errno, so
  // it is reported as a full disk.
  bool Write(const std::uint8_t* data, std::size_t size, std::string* error) override {
    while (size > 0) {
      const ssize_t n = ::write(file_.get(), data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *error = ErrorText(n < 0 ? errno : ENOSPC);
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool Commit(const UnpackedFileInfo& info, std::string* error) override {
    // Drops set-user-ID, set-group-ID and sticky bits, keeping just the rwx bits.
    mode_t mode = info.permissions & kPermissionBits;
    // An entry without permissions gets 0644, or 0444 if its DOS read-only bit is set. fchmod
    // ignores the umask, so it is applied by hand below: 0666 under umask 022 becomes 0644.
    if (mode == 0) mode = (info.dosAttributes & kDosReadOnly) ? (kDefaultFileMode & ~0222) : kDefaultFileMode;
    ::fchmod(file_.get(), mode & ~umask_);
    // Set after the last write, because writing would move the modification time again.
    if (info.hasModified) {
      const struct timespec times[2] = {{info.modified, 0}, {info.modified, 0}};
      ::futimens(file_.get(), times);
    }
    // Closed before the rename because close can still report a write error. Release gives up the
    // descriptor first, so the destructor does not close it a second time.
    if (::close(file_.Release()) != 0) {
      *error = ErrorText(errno);
      return false;
    }
    // Replaces a file already at leaf_ in one step; if leaf_ is a link, the link itself is
    // replaced and its target left alone. On failure committed_ stays false and the destructor
    // removes the temporary.
    if (::renameat(folder_.get(), temporary_.c_str(), folder_.get(), leaf_.c_str()) != 0) {
      *error = ErrorText(errno);
      return false;
    }
    committed_ = true;
    return true;
  }

 private:
  Fd folder_;
  Fd file_;
  std::string temporary_;
  std::string leaf_;
  mode_t umask_;
  bool committed_ = false;
};

class PosixDestination : public Destination {
 public:
  explicit PosixDestination(std::string path) : path_(std::move(path)) {
    // The umask can only be read by setting it, so it is set to 0 and put straight back.
    umask_ = ::umask(0);
    ::umask(umask_);
  }

  bool Prepare(std::string* error) override {
    // Creates each prefix in turn: "/a/b" gives "/a", then "/a/b". Starting at 1 skips the empty
    // prefix before a leading slash.
    for (std::size_t i = 1; i <= path_.size(); ++i) {
      if (i != path_.size() && path_[i] != '/') continue;
      const std::string part = path_.substr(0, i);
      // EEXIST also covers a plain file of that name; opening the root with O_DIRECTORY below
      // catches that.
      if (::mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        *error = part + ": " + ErrorText(errno);
        return false;
      }
    }
    root_.Reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root_.get() < 0) {
      *error = path_ + ": " + ErrorText(errno);
      return false;
    }
    return true;
  }

  // The "/" after each component keeps {"a", "b"} ("a/b/") apart from {"ab"} ("ab/"). Split admits
  // no component that decodes to a name with "/", so the boundaries are unambiguous.
  std::string Key(const std::vector<std::string>& parts, std::size_t count) const override {
    std::string key;
    for (std::size_t i = 0; i < count; ++i) key += entrynames::LinuxName(parts[i]) + '/';
    return key;
  }

  bool MakeFolders(const std::vector<std::string>& parts, std::size_t count, std::string* error) override {
    Fd fd = OpenFolders(parts, count, error);
    return fd.get() >= 0;
  }

  // `parts` needs at least one component, since the last one is the file name and the rest are
  // folders.
  std::unique_ptr<OutputFile> StartFile(const std::vector<std::string>& parts, std::string* error) override {
    Fd folder = OpenFolders(parts, parts.size() - 1, error);
    if (folder.get() < 0) return nullptr;
    for (unsigned attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
      std::string temporary = ".ZelUnZip." + std::to_string(::getpid()) + "." + std::to_string(attempt);
      // O_EXCL makes a taken name fail with EEXIST, which moves on to the next number; any other
      // error ends the search.
      const int fd = ::openat(folder.get(), temporary.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kTemporaryMode);
      if (fd >= 0)
        return std::make_unique<PosixFile>(std::move(folder), Fd(fd), std::move(temporary),
                                           entrynames::LinuxName(parts.back()), umask_);
      if (errno != EEXIST) break;
    }
    *error = ErrorText(errno);
    return nullptr;
  }

  // Compares cheapest first: type and size from fstatat, then the CRC-32 of the content. SameFile
  // therefore means equal size and checksum, not a byte-by-byte match.
  Occupant Find(const std::vector<std::string>& parts, std::uint64_t size, std::uint32_t crc) override {
    Fd folder(::dup(root_.get()));
    for (std::size_t i = 0; i + 1 < parts.size() && folder.get() >= 0; ++i)
      folder.Reset(::openat(folder.get(), entrynames::LinuxName(parts[i]).c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // No folder to hold a file yet (or none that can be entered): writing it says why.
    if (folder.get() < 0) return Occupant::None;
    const std::string leaf = entrynames::LinuxName(parts.back());
    struct stat st;
    if (::fstatat(folder.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? Occupant::None : Occupant::Other;
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != size) return Occupant::Other;
    // O_NONBLOCK keeps the open from hanging should the name have become a FIFO since fstatat.
    Fd file(::openat(folder.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return Occupant::Other;
    std::vector<unsigned char> block(kCompareBlock);
    uLong sum = ::crc32(0L, Z_NULL, 0);
    for (;;) {
      const ssize_t n = ::read(file.get(), block.data(), block.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Occupant::Other;
      if (n == 0) break;
      sum = ::crc32(sum, block.data(), static_cast<uInt>(n));
    }
    return sum == crc ? Occupant::SameFile : Occupant::Other;
  }

 private:
  // Opens (creating where missing) the folders parts[0, count) below the root, never through a
  // link.
  Fd OpenFolders(const std::vector<std::string>& parts, std::size_t count, std::string* error) {
    // Works on a duplicate, so closing it while descending leaves root_ open for later calls.
    Fd fd(::dup(root_.get()));
    for (std::size_t i = 0; i < count && fd.get() >= 0; ++i) {
      const std::string name = entrynames::LinuxName(parts[i]);
      int next = ::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT) {
        // EEXIST means something else created the name in between, so it is opened like an
        // existing folder.
        if (::mkdirat(fd.get(), name.c_str(), kFolderMode) == 0 || errno == EEXIST)
          next = ::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      // Saved before Reset, whose close could change errno. A link reported as ELOOP is shown as
      // "not a directory".
      const int failure = errno;
      fd.Reset(next);
      if (fd.get() < 0) *error = ErrorText(failure == ELOOP ? ENOTDIR : failure);
    }
    return fd;
  }

  std::string path_;
  Fd root_;
  mode_t umask_ = 022;
};

}  // namespace

std::unique_ptr<Destination> MakePosixDestination(const std::string& path) {
  return std::make_unique<PosixDestination>(path);
}

std::unique_ptr<zipread::ByteSource> OpenPosixSource(const std::string& path, std::string* error) {
  // With O_NONBLOCK, opening a FIFO returns at once instead of waiting for a writer, and the type
  // check below then refuses it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
    *error = path + ": " + ErrorText(errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = path + ": not a regular file";
    return nullptr;
  }
  // Release passes ownership to the source, which closes the descriptor. The size is fixed here
  // and not read again.
  return std::make_unique<PosixSource>(fd.Release(), static_cast<std::uint64_t>(st.st_size));
}
