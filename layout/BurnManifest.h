#pragma once
// The burn manifest: every file of the layout as it went into the image or the package, recorded
// at that moment, so what a burn reports afterwards describes the disc rather than the folders as
// they look then. Files that did not get there (vanished, unreadable, a name the image or the
// archive refuses, a tree taken out again) are kept too, with the reason.
//
// Filled on the burn worker while the image or the package is built; read there after the write.
// One thread at a time.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel {

struct ManifestFile {
  QByteArray nameOnDisc;   // its path in the image or in the archive ("/"-separated bytes)
  QByteArray sourcePath;   // file-system bytes, as it was reached when it went in
  std::uint64_t size = 0;  // the size the image or the archive read
  bool written = true;     // false: it did not reach the disc or the archive
  bool isFolder = false;   // a layout folder of which no file could be listed
  QString reason;          // why it did not get there

  // The last component of the source path: the file's name without its folder.
  QByteArray Name() const;
  // The texts the file list shows for it (type from the name, size from the size as read).
  QString TypeText() const;
  QString SizeText() const;
};

class BurnManifest {
 public:
  void AddWritten(const QByteArray& nameOnDisc, const QByteArray& sourcePath, std::uint64_t size);
  void AddMissing(const QByteArray& nameOnDisc, const QByteArray& sourcePath, const QString& reason,
                  std::uint64_t size = 0);
  // A layout folder that did not get there and of which no file is known.
  void AddMissingFolder(const QByteArray& nameOnDisc, const QByteArray& sourcePath, const QString& reason);
  // Files from index `first` on did not get there after all (a tree taken out again); the ones
  // already missing keep their own reason.
  void MarkMissingFrom(std::size_t first, const QString& reason);

  std::size_t Size() const { return files_.size(); }
  const std::vector<ManifestFile>& Files() const { return files_; }
  std::size_t MissingCount() const;

 private:
  std::vector<ManifestFile> files_;
};

}  // namespace zel
