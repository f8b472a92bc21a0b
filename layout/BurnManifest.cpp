#include "layout/BurnManifest.h"

#include "layout/FileInfo.h"

#include <QFile>

namespace zel {

QByteArray ManifestFile::Name() const {
  QByteArray path = sourcePath;
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  const qsizetype slash = path.lastIndexOf('/');
  return slash < 0 ? path : path.mid(slash + 1);
}

QString ManifestFile::TypeText() const { return TypeTextFor(QFile::decodeName(Name()), isFolder); }

QString ManifestFile::SizeText() const { return isFolder ? QString() : SizeTextFor(size); }

void BurnManifest::AddWritten(const QByteArray& nameOnDisc, const QByteArray& sourcePath,
                              std::uint64_t size) {
  files_.push_back({nameOnDisc, sourcePath, size, true, false, {}});
}

void BurnManifest::AddMissing(const QByteArray& nameOnDisc, const QByteArray& sourcePath,
                              const QString& reason, std::uint64_t size) {
  files_.push_back({nameOnDisc, sourcePath, size, false, false, reason});
}

void BurnManifest::AddMissingFolder(const QByteArray& nameOnDisc, const QByteArray& sourcePath,
                                    const QString& reason) {
  files_.push_back({nameOnDisc, sourcePath, 0, false, true, reason});
}

void BurnManifest::MarkMissingFrom(std::size_t first, const QString& reason) {
  for (std::size_t i = first; i < files_.size(); ++i) {
    if (!files_[i].written) continue;
    files_[i].written = false;
    files_[i].reason = reason;
  }
}

std::size_t BurnManifest::MissingCount() const {
  std::size_t missing = 0;
  for (const ManifestFile& file : files_) missing += file.written ? 0 : 1;
  return missing;
}

}  // namespace zel
