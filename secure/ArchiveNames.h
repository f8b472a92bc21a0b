#pragma once
// Names in the archive: the text of a Linux file name, the stored form of an entry name and the
// names whose data is stored rather than deflated.

#include "secure/ArchiveWriter.h"

#include <QByteArray>
#include <QString>

namespace zel {

// The archive text of one Linux file-name component (bytes): UTF-8 decoded, and every byte that
// the text cannot carry as itself written as U+F000 + byte, as the audit writes names: a "\"
// (U+F05C), a byte that is not part of valid UTF-8, and each byte of a character that is
// already in U+F000..U+F0FF (core/NativeName.h). Different names give different texts, and the
// unpacking tool maps them back to the same bytes on Linux.
QString ArchiveNameOfNative(const QByteArray& nativeName);

namespace zipwrite {

// The stored name (UTF-8, "/" separators, a folder's with a trailing "/"), or the reason it is
// refused: only names that no reader could use.
ZipResult StoredEntryName(const QString& input, bool folder, QByteArray* encoded);

// Names of files that are archives already: their data is stored, not deflated again.
bool IsStoredName(const QByteArray& utf8Name);

}  // namespace zipwrite

}  // namespace zel
