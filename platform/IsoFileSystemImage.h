#pragma once
// The file-system image over libisofs: ISO 9660 level 3 with Joliet and Rock Ridge, continuing
// the previous session of an appendable medium.

#include "platform/BurnPlatform.h"

#include <memory>

std::unique_ptr<IFileSystemImage> CreateIsoFileSystemImage();
