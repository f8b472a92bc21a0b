#pragma once
// The command line's course, the same in both builds: open the archive, ask for the password until
// it fits or the tries run out, unpack, and report. Each build brings how it reads the password,
// opens its files and writes its output; the texts and exit codes are these.

#include "secure/PasswordCode.h"
#include "tools/zelunzip/Unpack.h"
#include "tools/zelunzip/ZipReader.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

using namespace zel;

inline constexpr int kExitOk = 0;
inline constexpr int kExitWrongPassword = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitFailed = 3;   // the archive could not be read or the destination not written
inline constexpr int kExitRefused = 4;  // entries were refused; the rest is unpacked
inline constexpr int kExitKept = 5;     // files already there were kept in place of some entries

// Where a build's reading puts the archive password.
using ArchivePasswordBuffer = char[kArchivePasswordBufferBytes];

// What reading one password gave.
enum class PasswordEntry {
  Given,        // the archive password is in the buffer
  NotGiven,     // nothing was typed
  Underivable,  // the password's digest could not be computed
};

struct ConsoleFlow {
  // The archive's and the destination's paths as the messages show them (UTF-8).
  std::string archiveShown;
  std::string destinationShown;
  // Tries at the password: more than one only where someone types it.
  int attempts = 1;
  // Files already at an entry's place are replaced (else kept and named).
  bool overwrite = false;
  std::function<std::unique_ptr<zipread::ByteSource>(std::string* error)> openArchive;
  // Reads one password and writes the archive password it stands for into `password`.
  std::function<PasswordEntry(ArchivePasswordBuffer& password, std::size_t* length)> readPassword;
  std::function<std::unique_ptr<Destination>()> makeDestination;
  std::function<void(const std::string& text)> out;  // standard output
  std::function<void(const std::string& text)> err;  // standard error, also every unpacking message
};

// Runs the course and returns the exit code. The archive password is wiped before it returns.
int RunConsoleFlow(const ConsoleFlow& flow);
