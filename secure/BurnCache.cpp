#include "secure/BurnCache.h"

#include "plugin/AppFolder.h"

QString GetBurnCachePath() {
  const QString app = ApplicationFolder();
  if (app.isEmpty()) return {};
  return app + QStringLiteral("/Data/BurnCanche");
}

QString BurnCacheArchivePath() {
  const QString cache = GetBurnCachePath();
  if (cache.isEmpty()) return {};
  return cache + QStringLiteral("/File.dat");
}
