#pragma once
// The destination folder on Windows: names as UTF-16 (entrynames::WindowsName) through the wide
// file functions with "\\?\" paths (no length limit, no reinterpretation of names), a folder that
// is a link (reparse point) is never entered, files are written under a temporary name and moved
// into place; duplicates are found without regard to letter case, as NTFS compares names.

#include "tools/zelunzip/Unpack.h"
#include "tools/zelunzip/ZipReader.h"

#include <memory>
#include <string>

std::unique_ptr<Destination> MakeWindowsDestination(const std::wstring& path);

// The archive file, shared with other readers.
std::unique_ptr<zipread::ByteSource> OpenWindowsSource(const std::wstring& path, std::string* error);

// The text of a Windows error code.
std::string WindowsErrorText(unsigned long code);
