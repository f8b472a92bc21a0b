#pragma once
// The destination folder on Linux: names as bytes (entrynames::LinuxName), every folder opened
// relative to the one above it without following links, files written under a temporary name and
// renamed into place, permissions narrowed by the umask.

#include "tools/zelunzip/Unpack.h"
#include "tools/zelunzip/ZipReader.h"

#include <memory>
#include <string>

std::unique_ptr<Destination> MakePosixDestination(const std::string& path);

// The archive file, read with pread.
std::unique_ptr<zipread::ByteSource> OpenPosixSource(const std::string& path, std::string* error);
