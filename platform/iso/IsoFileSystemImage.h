#pragma once
// The file-system image over libisofs: ISO 9660 level 3 with Joliet and Rock Ridge, continuing
// the previous session of an appendable medium.

#include "platform/BurnPlatform.h"

#include <memory>

namespace zel {

std::unique_ptr<IFileSystemImage> CreateIsoFileSystemImage();

// Whether the images made from now on carry libisofs's MD5 checksum tags (of the session and of
// each file; xorriso -check_md5 checks a disc with them any time later). Off by default: libisofs
// computes them in its generator thread, which slows a burn of large files several times over,
// and the write is verified without them. Thread-safe.
void SetRecordChecksumTags(bool record);

}  // namespace zel
