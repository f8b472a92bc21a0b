#pragma once
// Unpacking the package archive below one destination folder, the same on Linux and on Windows.
// Nothing is written outside that folder: names that are absolute (a leading "/" or "\", or a
// drive letter) or hold a ".." component are refused, as are entries that are neither files nor
// folders, a second entry of a name already unpacked, and entries whose data does not match
// their sizes or CRC; existing links inside the destination are never followed. A file appears
// under its name only once it is complete. Every refusal is reported, and the rest is unpacked.
// A file already at an entry's place is never replaced unasked: the same bytes are left as they
// are, other ones are kept unless the caller's answer says otherwise. Where the destination's
// file system folds case, an entry whose name differs from an earlier one only in case is
// written as "name (2).ext" and reported.

#include "tools/zelunzip/ZipReader.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum class UnpackStatus {
  Ok,
  WrongPassword,  // the password does not open the archive's encrypted entries
  Refused,        // some entries were refused; the others were unpacked
  Kept,           // files already in the destination were kept in place of some entries
  Failed,         // the archive could not be read or the destination not written
  Cancelled,      // stopped on request; what was unpacked stays
};

struct UnpackReport {
  UnpackStatus status = UnpackStatus::Ok;
  unsigned files = 0;
  unsigned folders = 0;
  unsigned refused = 0;
  unsigned kept = 0;     // files already there with other contents, kept as they were
  unsigned renamed = 0;  // case twins written under a distinct name
};

// What is at a file's place in the destination.
enum class Occupant {
  None,
  SameFile,  // a file with the entry's size and CRC-32
  Other,     // another file, a folder or anything else
};

// What to do with a file whose place holds something else.
enum class ExistingChoice {
  Keep,      // leave it; the entry is not unpacked
  Replace,   // the entry takes its place
  KeepBoth,  // the entry is written as "name (2).ext"
};

// What a file keeps from its entry.
struct UnpackedFileInfo {
  std::uint32_t permissions = 0;  // Unix permission bits; 0 when the entry has none
  std::int64_t modified = 0;      // Unix seconds
  bool hasModified = false;
  std::uint32_t dosAttributes = 0;
};

// A file being written under a temporary name beside its final one; dropped without Commit, the
// temporary file is removed.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual bool Write(const std::uint8_t* data, std::size_t size, std::string* error) = 0;
  // Applies the entry's permissions and time, closes the file and moves it to its name.
  virtual bool Commit(const UnpackedFileInfo& info, std::string* error) = 0;
};

// The destination folder on one platform. `parts` are the components of an entry's stored name
// (entrynames::Split); the destination turns them into its own names.
class Destination {
 public:
  virtual ~Destination() = default;
  // Creates the destination folder (and the folders above it).
  virtual bool Prepare(std::string* error) = 0;
  // What identifies the path on this platform's file system (two names with the same key would
  // be one file).
  virtual std::string Key(const std::vector<std::string>& parts, std::size_t count) const = 0;
  // Creates the folders parts[0, count) where missing, never through a link.
  virtual bool MakeFolders(const std::vector<std::string>& parts, std::size_t count, std::string* error) = 0;
  // Starts the file named by all of `parts` (its folders made as MakeFolders does).
  virtual std::unique_ptr<OutputFile> StartFile(const std::vector<std::string>& parts,
                                                std::string* error) = 0;
  // What is at the place of `parts`; links are not followed.
  virtual Occupant Find(const std::vector<std::string>& parts, std::uint64_t size, std::uint32_t crc) = 0;
};

struct UnpackCallbacks {
  std::function<void(const std::string& line)> message;  // UTF-8, without a line end
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  std::function<bool()> cancelled;
  // Asked for each file whose place holds something else (the entry's name as text); without it
  // the existing file is kept.
  std::function<ExistingChoice(const std::string& shown)> existing;
};

// Proves the password on the archive: the check byte of every encrypted entry, then the first
// bytes of the first encrypted file decoded. Ok when it fits or nothing is encrypted.
UnpackStatus CheckPassword(zipread::Archive& archive, std::string_view password,
                           const UnpackCallbacks& callbacks);

// Unpacks every entry into `destination`.
UnpackReport Unpack(zipread::Archive& archive, Destination& destination, std::string_view password,
                    const UnpackCallbacks& callbacks);
