#include "layout/BurnManifest.h"

#include "layout/FileInfo.h"

#include <QFile>

namespace zel {

ManifestFile::ManifestFile(const QByteArray& nameOnDisc, const SharedPath& sourcePath, std::uint64_t size,
                           bool written, bool isFolder, const QString& reason)
    : size(size), written(written), isFolder(isFolder), source_(sourcePath) {
  static_assert(sizeof(ManifestFile) <= 32, "one entry per file of a burn");
  if (sourcePath.EndsWith(nameOnDisc)) {
    discStart_ = std::uint32_t(sourcePath.Size() - nameOnDisc.size());
  } else {
    ownName_ = true;
    TakeExtra().nameOnDisc = nameOnDisc;
  }
  if (!reason.isEmpty()) TakeExtra().reason = reason;
}

ManifestFile::Extra& ManifestFile::TakeExtra() {
  if (!extra_) extra_ = std::make_unique<Extra>();
  return *extra_;
}

QByteArray ManifestFile::NameOnDisc() const {
  return ownName_ ? extra_->nameOnDisc : SourcePath().mid(discStart_);
}

QString ManifestFile::Reason() const { return extra_ ? extra_->reason : QString(); }

void ManifestFile::SetReason(const QString& reason) {
  if (extra_ || !reason.isEmpty()) TakeExtra().reason = reason;
}

QByteArray ManifestFile::Name() const {
  QByteArray name = source_.Name();
  if (!name.isEmpty()) return name;
  QByteArray path = SourcePath();
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  const qsizetype slash = path.lastIndexOf('/');
  return slash < 0 ? path : path.mid(slash + 1);
}

QString ManifestFile::TypeText() const { return TypeTextFor(QFile::decodeName(Name()), isFolder); }

QString ManifestFile::SizeText() const { return isFolder ? QString() : SizeTextFor(size); }

void BurnManifest::AddWritten(const QByteArray& nameOnDisc, const QByteArray& sourcePath,
                              std::uint64_t size) {
  AddWritten(nameOnDisc, SharedPath(sourcePath), size);
}

void BurnManifest::AddMissing(const QByteArray& nameOnDisc, const QByteArray& sourcePath,
                              const QString& reason, std::uint64_t size) {
  AddMissing(nameOnDisc, SharedPath(sourcePath), reason, size);
}

void BurnManifest::AddWritten(const QByteArray& nameOnDisc, const SharedPath& sourcePath,
                              std::uint64_t size) {
  files_.emplace_back(nameOnDisc, sourcePath, size, true, false, QString());
}

void BurnManifest::AddMissing(const QByteArray& nameOnDisc, const SharedPath& sourcePath,
                              const QString& reason, std::uint64_t size) {
  files_.emplace_back(nameOnDisc, sourcePath, size, false, false, reason);
}

void BurnManifest::AddMissingFolder(const QByteArray& nameOnDisc, const QByteArray& sourcePath,
                                    const QString& reason) {
  files_.emplace_back(nameOnDisc, SharedPath(sourcePath), 0, false, true, reason);
}

void BurnManifest::MarkMissingFrom(std::size_t first, const QString& reason) {
  for (std::size_t i = first; i < files_.size(); ++i) {
    if (!files_[i].written) continue;
    files_[i].written = false;
    files_[i].SetReason(reason);
  }
}

std::size_t BurnManifest::MissingCount() const {
  std::size_t missing = 0;
  for (const ManifestFile& file : files_) missing += file.written ? 0 : 1;
  return missing;
}

}  // namespace zel
