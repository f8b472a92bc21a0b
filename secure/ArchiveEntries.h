#pragma once
// The record of an entry as the archive writer starts it: method, flags, times, attributes and
// the sizes known before its data is read (the CRC and the coded size follow once it is written).

#include "secure/ZipRecords.h"

#include <QByteArray>

#include <sys/stat.h>

#include <ctime>

namespace zel {

namespace zipwrite {

// A file's record from its status: stored for names of archives, deflated otherwise; traditional
// encryption with the sizes in a data descriptor when `encrypted`; the modification time in MS-DOS
// form as UTC; read-only from the owner's write bit, hidden for a name that starts with ".".
// The local header gets ZIP64 sizes when the data or its coding may reach 4 GiB.
ZipEntryRecord FileRecord(const QByteArray& storedName, const struct statx& status, bool hidden,
                          bool encrypted);

// A folder's record: stored, no data, the folder attributes, and the local wall-clock time `now`,
// also read as UTC for the Unix times.
ZipEntryRecord FolderRecord(const QByteArray& storedName, std::time_t now);

}  // namespace zipwrite

}  // namespace zel
