/*
 * Builds both cache paths by appending to the application folder's bytes; an unknown folder gives
 * empty results throughout, not a path that starts at the root.
 */
#include "secure/BurnCache.h"

#include "core/AppFolder.h"

#include <QFile>

namespace zel {

QByteArray BurnCacheNativePath() {
  const QByteArray app = QByteArray::fromStdString(ApplicationFolderNative());
  if (app.isEmpty()) return {};
  return app + "/Data/BurnCanche";
}

QString GetBurnCachePath() { return QFile::decodeName(BurnCacheNativePath()); }

QByteArray BurnCacheArchiveNativePath() {
  const QByteArray cache = BurnCacheNativePath();
  if (cache.isEmpty()) return {};
  return cache + "/File.dat";
}

}  // namespace zel
