#pragma once
// Adding file and directory nodes to an image with the attributes they keep on the disc.

#include "platform/iso/IsoFileData.h"
#include "platform/iso/IsoLibrary.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <memory>

namespace zel {

// Adds a file node with the data of `stream` (NewIsoStream; null: out of memory) under `name`
// and the given attributes. The node takes the stream, also when adding it fails.
int AddFileNode(IsoImage* image, IsoDir* parent, const char* name, IsoStream* stream, mode_t mode, uid_t uid,
                gid_t gid, time_t atime, time_t mtime, time_t ctime, IsoNode** added = nullptr);

// Adds a directory node under `name` with the attributes of `st`.
int AddDirectoryNode(IsoImage* image, IsoDir* parent, const char* name, const struct stat& st, IsoDir** dir);

}  // namespace zel
