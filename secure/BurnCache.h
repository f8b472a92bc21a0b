#pragma once
// The burn cache: "<application folder>/Data/BurnCanche", where a secure burn packs "File.dat".

#include <QByteArray>
#include <QString>

namespace zel {

// The cache folder's path, without a trailing "/"; empty when the application folder is unknown.
QString GetBurnCachePath();
// The same as file-system bytes, which every file operation uses (the application folder's name
// need not be valid UTF-8).
QByteArray BurnCacheNativePath();

// The package archive inside the cache ("<cache>/File.dat"); empty when the cache path is.
QByteArray BurnCacheArchiveNativePath();

}  // namespace zel
