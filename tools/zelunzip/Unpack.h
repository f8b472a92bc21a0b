#pragma once
// Reading the package archive with libarchive and writing its entries below one destination
// folder. Nothing is written outside that folder: names that are absolute (a leading "/" or "\",
// or a drive letter) or hold a ".." component are refused, as are entries that are neither files
// nor folders, and existing links inside the destination are never followed. A file appears under
// its name only once it is complete.

#include <cstdio>
#include <string>

enum class UnpackStatus {
  Ok,
  WrongPassword,  // the password does not open the archive's encrypted entries
  Refused,        // some entries were refused; the others were unpacked
  Failed,         // the archive could not be read or the destination not written
};

struct UnpackReport {
  UnpackStatus status = UnpackStatus::Ok;
  unsigned files = 0;
  unsigned folders = 0;
};

// A name check: true when `name` may be unpacked; `*relative` is the name with "/" separators and
// without empty or "." components (empty for a name that names nothing, such as "./").
bool SafeEntryName(const std::string& name, std::string* relative);

// Opens the archive with `password` (the archive password text) and reads the start of its first
// encrypted file entry. Ok when the password fits or nothing is encrypted.
UnpackStatus CheckPassword(const std::string& archive, const char* password, FILE* messages);

// Unpacks every entry below `destination` (created when missing). Messages go to `messages`.
UnpackReport Unpack(const std::string& archive, const std::string& destination, const char* password,
                    FILE* messages);
