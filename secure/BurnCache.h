#pragma once
// The burn cache: "<application folder>/Data/BurnCanche", where a secure burn packs "File.dat".

#include <QString>

// The cache folder's path, without a trailing "/"; empty when the application folder is unknown.
QString GetBurnCachePath();

// The package archive inside the cache ("<cache>/File.dat"); empty when the cache path is.
QString BurnCacheArchivePath();
