/*
 * Gives the unpacker its Windows file access: random reads of the archive, and a destination that
 * makes folders, compares files already there and writes new ones. Destination paths grow from one
 * absolute root, and each part of an entry's name goes through entrynames::WindowsName first. A
 * new file passes from StartFile through Write to Commit: its data lands in a temporary file
 * beside the target and takes the target's name only at Commit, so a failed or abandoned file
 * leaves the old contents in place. Prepare comes first, because the other calls make folders only
 * below the root.
 */
#include "tools/zelunzip/windows/WinDestination.h"

#include "tools/zelunzip/EntryNames.h"
#include "tools/zelunzip/windows/WinText.h"

#include <windows.h>
#include <zlib.h>

#include <vector>

namespace {

constexpr std::uint32_t kDosReadOnly = 0x01;
constexpr std::uint32_t kDosHidden = 0x02;
constexpr unsigned kTemporaryAttempts = 1000;
constexpr DWORD kCompareBlock = 256 * 1024;
// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000LL;
constexpr std::int64_t kFileTimeUnitsPerSecond = 10000000LL;
constexpr std::wstring_view kLongPathPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";

std::string LastError() { return WindowsErrorText(GetLastError()); }

// The absolute form of `path` with the "\\?\" prefix.
std::wstring LongPath(const std::wstring& path) {
  if (path.rfind(kLongPathPrefix, 0) == 0) return path;
  // Called with no buffer, GetFullPathNameW returns the length with the terminator; the second
  // call's count leaves it out, so the resize below drops it.
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  // Trailing backslashes go, except that a drive root keeps its own: "C:\out\" becomes "C:\out",
  // while "C:\" stays at three characters.
  full.resize(got);
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  // A network path loses its two leading backslashes to the prefix: "\\server\share" becomes
  // "\\?\UNC\server\share".
  if (full.rfind(L"\\\\", 0) == 0) return std::wstring(kLongUncPrefix) + full.substr(2);
  return std::wstring(kLongPathPrefix) + full;
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  // The folder must not be empty. A drive root already ends in a backslash, and the long form does
  // not tolerate a doubled one.
  return folder.back() == L'\\' ? folder + name : folder + L'\\' + name;
}

// Owns the file handle and closes it when destroyed.
class WindowsSource : public zipread::ByteSource {
 public:
  WindowsSource(HANDLE file, std::uint64_t size) : file_(file), size_(size) {}
  ~WindowsSource() override { CloseHandle(file_); }
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, void* data, std::size_t size) override {
    auto* out = static_cast<char*>(data);
    while (size > 0) {
      OVERLAPPED at{};
      // Each read names its own 64-bit offset in two halves, so the order of reads does not
      // matter. Offset 0x100000010 gives OffsetHigh 1 and Offset 0x10.
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      // ReadFile counts in 32 bits, so a larger request is split into pieces of at most 1 GiB.
      const DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
      DWORD got = 0;
      // Zero bytes means the end of the file; without this test the loop would never finish.
      if (!ReadFile(file_, out, want, &got, &at) || got == 0) return false;
      out += got;
      offset += got;
      size -= got;
    }
    return true;
  }

 private:
  HANDLE file_;
  std::uint64_t size_;
};

// One file being unpacked. It owns the open handle and the temporary file, and the destructor
// deletes the latter unless Commit has moved it into place.
class WindowsFile : public OutputFile {
 public:
  WindowsFile(HANDLE file, std::wstring temporary, std::wstring target)
      : file_(file), temporary_(std::move(temporary)), target_(std::move(target)) {}
  ~WindowsFile() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    if (!committed_) DeleteFileW(temporary_.c_str());
  }

  bool Write(const std::uint8_t* data, std::size_t size, std::string* error) override {
    while (size > 0) {
      const DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
      DWORD written = 0;
      if (!WriteFile(file_, data, want, &written, nullptr) || written == 0) {
        *error = LastError();
        return false;
      }
      data += written;
      size -= written;
    }
    return true;
  }

  bool Commit(const UnpackedFileInfo& info, std::string* error) override {
    if (info.hasModified) {
      // Unix seconds become 100-nanosecond units since 1601: a time of 1 gives 10000000 +
      // 116444736000000000 = 116444736010000000.
      const std::int64_t units = info.modified * kFileTimeUnitsPerSecond + kUnixEpochInFileTime;
      FILETIME when;
      when.dwLowDateTime = static_cast<DWORD>(units);
      when.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(units) >> 32);
      SetFileTime(file_, nullptr, nullptr, &when);
    }
    // The handle was opened without sharing, so it has to be closed before the file can be
    // renamed. The time stamp needs the open handle and is therefore set earlier.
    const bool closed = CloseHandle(file_) != 0;
    // Keeps the destructor from closing the handle a second time.
    file_ = INVALID_HANDLE_VALUE;
    if (!closed) {
      *error = LastError();
      return false;
    }
    // A read-only file from an earlier run would refuse to be replaced.
    const DWORD existing = GetFileAttributesW(target_.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesW(target_.c_str(), existing & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (!MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      *error = LastError();
      return false;
    }
    committed_ = true;
    DWORD attributes = 0;
    if (info.dosAttributes & kDosReadOnly) attributes |= FILE_ATTRIBUTE_READONLY;
    if (info.dosAttributes & kDosHidden) attributes |= FILE_ATTRIBUTE_HIDDEN;
    // Attributes are set only after the move, since a read-only temporary file could not be
    // deleted if the move failed. A failure here does not undo the commit.
    if (attributes != 0) SetFileAttributesW(target_.c_str(), attributes);
    return true;
  }

 private:
  HANDLE file_;
  std::wstring temporary_;
  std::wstring target_;
  bool committed_ = false;
};

class WindowsDestination : public Destination {
 public:
  explicit WindowsDestination(const std::wstring& path) : given_(path), root_(LongPath(path)) {}

  bool Prepare(std::string* error) override {
    // Every folder from the drive down, as "mkdir -p" does; only the last one has to work.
    const std::size_t start =
        root_.rfind(kLongUncPrefix, 0) == 0 ? kLongUncPrefix.size() : kLongPathPrefix.size();
    DWORD failure = ERROR_SUCCESS;
    // For "\\?\C:\a\b" the search starts after the prefix and tries "\\?\C:", "\\?\C:\a" and then
    // the whole path. The drive itself cannot be created, so errors on the way are only
    // remembered, and the last one is reported if the final folder is missing.
    for (std::size_t i = root_.find(L'\\', start);; i = root_.find(L'\\', i + 1)) {
      const std::wstring part = i == std::wstring::npos ? root_ : root_.substr(0, i);
      if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        failure = GetLastError();
      if (i == std::wstring::npos) break;
    }
    const DWORD attributes = GetFileAttributesW(root_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      *error =
          Narrow(given_) + ": " +
          (attributes == INVALID_FILE_ATTRIBUTES ? WindowsErrorText(failure) : std::string("not a folder"));
      return false;
    }
    return true;
  }

  // Builds a key for comparing names, not a path to open: names differing only in case share one
  // key. The parts "Docs" and "a.txt" become "DOCS\A.TXT\" if WindowsName leaves them as they are.
  // The string holds the raw UTF-16 bytes, zero bytes included.
  std::string Key(const std::vector<std::string>& parts, std::size_t count) const override {
    std::wstring key;
    for (std::size_t i = 0; i < count; ++i) {
      const std::u16string name = entrynames::WindowsName(parts[i]);
      key.append(name.begin(), name.end());
      key.push_back(L'\\');
    }
    if (!key.empty()) CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
    return std::string(reinterpret_cast<const char*>(key.data()), key.size() * sizeof(wchar_t));
  }

  bool MakeFolders(const std::vector<std::string>& parts, std::size_t count, std::string* error) override {
    std::wstring folder;
    return OpenFolders(parts, count, &folder, error);
  }

  std::unique_ptr<OutputFile> StartFile(const std::vector<std::string>& parts, std::string* error) override {
    std::wstring folder;
    // The last part is the file name and the parts before it are folders, so parts must hold at
    // least one element.
    if (!OpenFolders(parts, parts.size() - 1, &folder, error)) return nullptr;
    const std::wstring target = Join(folder, WideName(parts.back()));
    for (unsigned attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
      const std::wstring temporary = Join(
          folder, L".ZelUnZip." + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(attempt));
      // CREATE_NEW refuses an existing name, so a leftover temporary file is never overwritten;
      // the next attempt number is tried instead. Other errors end the loop at once.
      HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
      if (file != INVALID_HANDLE_VALUE) return std::make_unique<WindowsFile>(file, temporary, target);
      if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    *error = LastError();
    return nullptr;
  }

  Occupant Find(const std::vector<std::string>& parts, std::uint64_t size, std::uint32_t crc) override {
    std::wstring path = root_;
    for (const std::string& part : parts) path = Join(path, WideName(part));
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // Only a missing file or folder counts as free. If the attributes cannot be read for another
    // reason, the place is treated as taken.
    if (attributes == INVALID_FILE_ATTRIBUTES)
      return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND
                 ? Occupant::None
                 : Occupant::Other;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return Occupant::Other;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Occupant::Other;
    LARGE_INTEGER length;
    // A different length settles the answer without reading the contents.
    bool same = GetFileSizeEx(file, &length) && static_cast<std::uint64_t>(length.QuadPart) == size;
    std::vector<unsigned char> block(kCompareBlock);
    uLong sum = crc32(0L, Z_NULL, 0);
    while (same) {
      DWORD got = 0;
      // A failed read clears the flag and leaves the count at 0, so the loop ends and the file
      // counts as different. At the end of the file the count is 0 with the flag still set, and
      // the CRC decides.
      if (!ReadFile(file, block.data(), kCompareBlock, &got, nullptr)) same = false;
      if (got == 0) break;
      sum = crc32(sum, block.data(), got);
    }
    CloseHandle(file);
    return same && sum == crc ? Occupant::SameFile : Occupant::Other;
  }

 private:
  static std::wstring WideName(const std::string& part) {
    const std::u16string name = entrynames::WindowsName(part);
    return std::wstring(name.begin(), name.end());
  }

  // Makes the folders parts[0, count) where missing; an existing one that is a link or not a
  // folder stops the walk.
  bool OpenFolders(const std::vector<std::string>& parts, std::size_t count, std::wstring* folder,
                   std::string* error) {
    *folder = root_;
    for (std::size_t i = 0; i < count; ++i) {
      *folder = Join(*folder, WideName(parts[i]));
      DWORD attributes = GetFileAttributesW(folder->c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        // The folder may have appeared since the attributes were read, so "already exists" is
        // accepted and the attributes are read again to see what is there.
        if (!CreateDirectoryW(folder->c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
          *error = LastError();
          return false;
        }
        attributes = GetFileAttributesW(folder->c_str());
      }
      // A junction or symbolic link could lead the walk out of the destination, so it is refused
      // even when it points to a folder.
      if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
          (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        *error = "Not a directory";
        return false;
      }
    }
    return true;
  }

  // The path as given, kept for messages; system calls use root_.
  std::wstring given_;
  std::wstring root_;
};

}  // namespace

std::string WindowsErrorText(unsigned long code) {
  wchar_t* text = nullptr;
  // The system allocates the text, which is why it is released with LocalFree. Inserts are ignored
  // because no arguments are passed to fill them.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  // System messages end in a line break, which would split the line they are put into.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  if (message.empty()) return "error " + std::to_string(code);
  return Narrow(message);
}

std::unique_ptr<Destination> MakeWindowsDestination(const std::wstring& path) {
  return std::make_unique<WindowsDestination>(path);
}

std::unique_ptr<zipread::ByteSource> OpenWindowsSource(const std::wstring& path, std::string* error) {
  // Sharing only for reading keeps others from opening the archive for writing while it is in use,
  // so the size taken below stays valid.
  HANDLE file = CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = Narrow(path) + ": " + LastError();
    return nullptr;
  }
  LARGE_INTEGER size;
  // Pipes and devices are refused, because the reader needs a fixed size and reads at arbitrary
  // offsets.
  if (!GetFileSizeEx(file, &size) || GetFileType(file) != FILE_TYPE_DISK) {
    *error = Narrow(path) + ": not a regular file";
    CloseHandle(file);
    return nullptr;
  }
  return std::make_unique<WindowsSource>(file, static_cast<std::uint64_t>(size.QuadPart));
}
