#pragma once
// The window of ZelUnZip.exe for a reader who starts it from the disc: the archive beside the
// program, a masked password field, the destination folder (a new folder named after the disc in
// the user's Documents, or one chosen with "浏览..."), a progress bar and the result in words. A
// wrong password clears the field and asks again. A file already in the destination with other
// contents is not replaced unasked: a question window offers replace, keep both or skip, with
// "apply to all". Returns the same exit codes as the command line.

#include <windows.h>

int RunDialog(HINSTANCE instance);

// Control ids, for whoever drives the window (the tests).
inline constexpr int kIdArchive = 101;
inline constexpr int kIdPassword = 102;
inline constexpr int kIdDestination = 103;
inline constexpr int kIdBrowse = 104;
inline constexpr int kIdProgress = 105;
inline constexpr int kIdStatus = 106;
inline constexpr wchar_t kWindowClass[] = L"ZelUnZipWindow";
// The question about a file already there.
inline constexpr int kIdAskText = 301;
inline constexpr int kIdAskReplace = 302;
inline constexpr int kIdAskKeepBoth = 303;
inline constexpr int kIdAskSkip = 304;
inline constexpr int kIdAskAll = 305;
inline constexpr wchar_t kAskWindowClass[] = L"ZelUnZipExistingFile";
