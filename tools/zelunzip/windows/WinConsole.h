#pragma once
// The command line of ZelUnZip.exe, as the Linux tool has it:
//
//   ZelUnZip.exe [/overwrite | --overwrite] [ARCHIVE] DESTINATION
//
// ARCHIVE defaults to "File.dat" beside the program. The password is read from the console
// without echo (three tries), or as one line of UTF-8 from standard input when that is not a
// console. A file already in the destination with other contents is kept and named unless the
// overwrite switch is given. Exit codes: 0 unpacked; 1 wrong password; 2 bad usage; 3 the archive
// could not be read or the destination not written; 4 entries were refused (the rest is
// unpacked); 5 files already there were kept in place of some entries.

#include <string>
#include <vector>

int RunConsole(const std::vector<std::wstring>& args);

// The folder of this program, with a trailing "\".
std::wstring ProgramFolder();
