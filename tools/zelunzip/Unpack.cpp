#include "tools/zelunzip/Unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t kReadBlockBytes = 64 * 1024;
// How much of the first encrypted entry is decoded to prove the password: enough for the
// decompressor to fail on data decrypted with a wrong key that passed the one-byte check.
constexpr std::size_t kPasswordProbeBytes = 64 * 1024;
constexpr mode_t kFolderMode = 0777;       // narrowed by the umask
constexpr mode_t kDefaultFileMode = 0644;  // for entries that carry no permissions
constexpr mode_t kPermissionBits = 0777;
constexpr mode_t kTemporaryMode = 0600;
// The error numbers libarchive gives its own failures (not declared in its public headers):
// -1 for miscellaneous ones such as a failed decompression, EILSEQ for malformed data.
constexpr int kArchiveMiscError = -1;
constexpr int kArchiveFormatError = EILSEQ;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

struct FdCloser {
  int fd = -1;
  explicit FdCloser(int f) : fd(f) {}
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
};

const char* ErrorText(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown error";
}

// libarchive's own texts for a missing or wrong passphrase.
bool IsPassphraseError(archive* a) {
  const char* text = archive_error_string(a);
  if (text == nullptr) return false;
  return std::strcmp(text, "Incorrect passphrase") == 0 ||
         std::strcmp(text, "Passphrase required for this entry") == 0 ||
         std::strcmp(text, "Too many incorrect passphrases") == 0;
}

// A decoding failure of an encrypted entry is what a wrong key gives; an operating-system error
// (a read error of the medium) is not.
bool IsDecodingError(archive* a) {
  const int error = archive_errno(a);
  return error == kArchiveMiscError || error == kArchiveFormatError || error == 0;
}

ArchivePtr OpenArchive(const std::string& path, const char* password, FILE* messages) {
  ArchivePtr a(archive_read_new());
  if (!a) {
    std::fprintf(messages, "ZelUnZip: 内存不足 (out of memory)\n");
    return nullptr;
  }
  archive_read_support_format_zip_seekable(a.get());
  if (password != nullptr && *password != '\0') archive_read_add_passphrase(a.get(), password);
  if (archive_read_open_filename(a.get(), path.c_str(), kReadBlockBytes) != ARCHIVE_OK) {
    std::fprintf(messages, "ZelUnZip: 无法打开压缩包 (cannot open the archive) %s: %s\n", path.c_str(),
                 ErrorText(a.get()));
    return nullptr;
  }
  return a;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::vector<std::string> Components(const std::string& relative) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t end = relative.find('/', start);
    const std::size_t stop = end == std::string::npos ? relative.size() : end;
    if (stop > start) parts.push_back(relative.substr(start, stop - start));
    start = stop + 1;
  }
  return parts;
}

// Opens (creating where missing) the folders parts[0, count) below `root`, never through a link.
// Returns the open folder, or -1 with a message.
int OpenFolders(int root, const std::vector<std::string>& parts, std::size_t count, const std::string& shown,
                FILE* messages) {
  int fd = ::dup(root);
  for (std::size_t i = 0; i < count && fd >= 0; ++i) {
    const char* name = parts[i].c_str();
    int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(fd, name, kFolderMode) != 0 && errno != EEXIST) {
        next = -1;
      } else {
        next = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
    }
    const int error = errno;
    ::close(fd);
    fd = next;
    if (fd < 0) {
      std::fprintf(messages, "ZelUnZip: 无法创建文件夹 (cannot create the folder) for %s: %s\n",
                   shown.c_str(), std::strerror(error == ELOOP ? ENOTDIR : error));
    }
  }
  return fd;
}

enum class EntryResult { Ok, WrongPassword, Failed };

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the current entry's data to a fresh file beside its final name and moves it there.
EntryResult WriteFileEntry(archive* a, archive_entry* entry, int folder, const std::string& leaf,
                           const std::string& shown, mode_t umaskBits, FILE* messages) {
  std::string temporary;
  int fd = -1;
  for (unsigned attempt = 0; fd < 0; ++attempt) {
    temporary = ".ZelUnZip." + std::to_string(::getpid()) + "." + std::to_string(attempt);
    fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  kTemporaryMode);
    if (fd < 0 && (errno != EEXIST || attempt > 1000)) {
      std::fprintf(messages, "ZelUnZip: 无法写入 (cannot write) %s: %s\n", shown.c_str(),
                   std::strerror(errno));
      return EntryResult::Failed;
    }
  }
  EntryResult result = EntryResult::Ok;
  std::vector<char> buffer(kReadBlockBytes);
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      const bool encrypted = archive_entry_is_data_encrypted(entry) > 0;
      if (IsPassphraseError(a) || (encrypted && IsDecodingError(a))) {
        result = EntryResult::WrongPassword;
      } else {
        std::fprintf(messages, "ZelUnZip: 无法解开 (cannot unpack) %s: %s\n", shown.c_str(), ErrorText(a));
        result = EntryResult::Failed;
      }
      break;
    }
    if (!WriteAll(fd, buffer.data(), static_cast<std::size_t>(n))) {
      std::fprintf(messages, "ZelUnZip: 无法写入 (cannot write) %s: %s\n", shown.c_str(),
                   std::strerror(errno));
      result = EntryResult::Failed;
      break;
    }
  }
  if (result == EntryResult::Ok) {
    mode_t mode = archive_entry_perm(entry) & kPermissionBits;
    if (mode == 0) mode = kDefaultFileMode;
    ::fchmod(fd, mode & ~umaskBits);
    if (archive_entry_mtime_is_set(entry)) {
      const struct timespec times[2] = {{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)},
                                        {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
      ::futimens(fd, times);
    }
  }
  if (::close(fd) != 0 && result == EntryResult::Ok) {
    std::fprintf(messages, "ZelUnZip: 无法写入 (cannot write) %s: %s\n", shown.c_str(), std::strerror(errno));
    result = EntryResult::Failed;
  }
  if (result == EntryResult::Ok && ::renameat(folder, temporary.c_str(), folder, leaf.c_str()) != 0) {
    std::fprintf(messages, "ZelUnZip: 无法写入 (cannot write) %s: %s\n", shown.c_str(), std::strerror(errno));
    result = EntryResult::Failed;
  }
  if (result != EntryResult::Ok) ::unlinkat(folder, temporary.c_str(), 0);
  return result;
}

bool MakeDestination(const std::string& path, FILE* messages) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    const std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST) {
      std::fprintf(messages, "ZelUnZip: 无法创建文件夹 (cannot create the folder) %s: %s\n", part.c_str(),
                   std::strerror(errno));
      return false;
    }
  }
  return true;
}

void PrintWrongPassword(const std::string& archivePath, FILE* messages) {
  std::fprintf(messages, "ZelUnZip: 口令错误 (wrong password): 无法解开 %s\n", archivePath.c_str());
}

}  // namespace

bool SafeEntryName(const std::string& name, std::string* relative) {
  relative->clear();
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t stop = name.find_first_of("/\\", start);
    if (stop == std::string::npos) stop = name.size();
    const std::string part = name.substr(start, stop - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") {
      if (!relative->empty()) relative->push_back('/');
      relative->append(part);
    }
    start = stop + 1;
  }
  return true;
}

UnpackStatus CheckPassword(const std::string& archivePath, const char* password, FILE* messages) {
  ArchivePtr a = OpenArchive(archivePath, password, messages);
  if (!a) return UnpackStatus::Failed;
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) return UnpackStatus::Ok;
    if (r < ARCHIVE_WARN) {
      std::fprintf(messages, "ZelUnZip: 无法读取压缩包 (cannot read the archive) %s: %s\n",
                   archivePath.c_str(), ErrorText(a.get()));
      return UnpackStatus::Failed;
    }
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_is_data_encrypted(entry) <= 0) continue;
    std::vector<char> buffer(kReadBlockBytes);
    std::size_t probed = 0;
    while (probed < kPasswordProbeBytes) {
      const la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        if (IsPassphraseError(a.get()) || IsDecodingError(a.get())) {
          PrintWrongPassword(archivePath, messages);
          return UnpackStatus::WrongPassword;
        }
        std::fprintf(messages, "ZelUnZip: 无法读取压缩包 (cannot read the archive) %s: %s\n",
                     archivePath.c_str(), ErrorText(a.get()));
        return UnpackStatus::Failed;
      }
      probed += static_cast<std::size_t>(n);
    }
    return UnpackStatus::Ok;
  }
}

UnpackReport Unpack(const std::string& archivePath, const std::string& destination, const char* password,
                    FILE* messages) {
  UnpackReport report;
  ArchivePtr a = OpenArchive(archivePath, password, messages);
  if (!a || !MakeDestination(destination, messages)) {
    report.status = UnpackStatus::Failed;
    return report;
  }
  const int rootFd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) {
    std::fprintf(messages, "ZelUnZip: 无法打开文件夹 (cannot open the folder) %s: %s\n", destination.c_str(),
                 std::strerror(errno));
    report.status = UnpackStatus::Failed;
    return report;
  }
  FdCloser root(rootFd);
  const mode_t umaskBits = CurrentUmask();
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      std::fprintf(messages, "ZelUnZip: 无法读取压缩包 (cannot read the archive) %s: %s\n",
                   archivePath.c_str(), ErrorText(a.get()));
      report.status = UnpackStatus::Failed;
      return report;
    }
    const char* rawName = archive_entry_pathname(entry);
    const std::string name = rawName != nullptr ? rawName : "";
    std::string relative;
    const unsigned type = archive_entry_filetype(entry);
    if (!SafeEntryName(name, &relative) || (type == AE_IFREG && relative.empty())) {
      std::fprintf(messages, "ZelUnZip: 拒绝不安全的条目名 (unsafe name refused): %s\n", name.c_str());
      report.status = UnpackStatus::Refused;
      continue;
    }
    if (type != AE_IFREG && type != AE_IFDIR) {
      std::fprintf(messages, "ZelUnZip: 拒绝不支持的条目 (not a file or folder, refused): %s\n",
                   name.c_str());
      report.status = UnpackStatus::Refused;
      continue;
    }
    const std::vector<std::string> parts = Components(relative);
    if (type == AE_IFDIR) {
      const int fd = OpenFolders(root.fd, parts, parts.size(), name, messages);
      if (fd < 0) {
        report.status = UnpackStatus::Failed;
        return report;
      }
      ::close(fd);
      ++report.folders;
      continue;
    }
    const int folderFd = OpenFolders(root.fd, parts, parts.size() - 1, name, messages);
    if (folderFd < 0) {
      report.status = UnpackStatus::Failed;
      return report;
    }
    FdCloser folder(folderFd);
    switch (WriteFileEntry(a.get(), entry, folder.fd, parts.back(), name, umaskBits, messages)) {
      case EntryResult::Ok:
        ++report.files;
        break;
      case EntryResult::WrongPassword:
        PrintWrongPassword(archivePath, messages);
        report.status = UnpackStatus::WrongPassword;
        return report;
      case EntryResult::Failed:
        report.status = UnpackStatus::Failed;
        return report;
    }
  }
  return report;
}
