#pragma once
// The burn manifest: every file of the layout as it went into the image or the package, recorded
// at that moment, so what a burn reports afterwards describes the disc rather than the folders as
// they look then. Files that did not get there (vanished, unreadable, a name the image or the
// archive refuses, a tree taken out again) are kept too, with the reason.
//
// Filled on the burn worker while the image or the package is built; read there after the write.
// One thread at a time. A burn of many files keeps one entry per file for the whole burn, so an
// entry is small: the source path shares its folder with the other files of that folder (and its
// record with the file's source stream), the name on the disc is kept as the tail of the source
// path it nearly always is, and only a file with another name or a reason carries more.

#include "core/SharedPath.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace zel {

class ManifestFile {
 public:
  ManifestFile(const QByteArray& nameOnDisc, const SharedPath& sourcePath, std::uint64_t size, bool written,
               bool isFolder, const QString& reason);

  // File-system bytes, as it was reached when it went in.
  QByteArray SourcePath() const { return source_.Bytes(); }
  // The same bytes into `out`, whose room is reused.
  void SourcePathInto(std::string* out) const { source_.AssignTo(out); }

  std::uint64_t size = 0;  // the size the image or the archive read
  bool written = true;     // false: it did not reach the disc or the archive
  bool isFolder = false;   // a layout folder of which no file could be listed

  // Its path in the image or in the archive ("/"-separated bytes).
  QByteArray NameOnDisc() const;
  // Why it did not get there; empty for a file that did.
  QString Reason() const;
  void SetReason(const QString& reason);

  // The last component of the source path: the file's name without its folder.
  QByteArray Name() const;
  // The texts the file list shows for it (type from the name, size from the size as read).
  QString TypeText() const;
  QString SizeText() const;

 private:
  struct Extra {
    QByteArray nameOnDisc;  // when it is not the tail of the source path
    QString reason;
  };
  Extra& TakeExtra();

  // In this order, so the flags and the offset fill the gap after the public members.
  bool ownName_ = false;
  // The name on the disc is the source path from here on, unless extra_ holds it.
  std::uint32_t discStart_ = 0;
  SharedPath source_;
  std::unique_ptr<Extra> extra_;
};

class BurnManifest {
 public:
  void AddWritten(const QByteArray& nameOnDisc, const QByteArray& sourcePath, std::uint64_t size);
  void AddMissing(const QByteArray& nameOnDisc, const QByteArray& sourcePath, const QString& reason,
                  std::uint64_t size = 0);
  // The same with a path shared with the file's source.
  void AddWritten(const QByteArray& nameOnDisc, const SharedPath& sourcePath, std::uint64_t size);
  void AddMissing(const QByteArray& nameOnDisc, const SharedPath& sourcePath, const QString& reason,
                  std::uint64_t size = 0);
  // A layout folder that did not get there and of which no file is known.
  void AddMissingFolder(const QByteArray& nameOnDisc, const QByteArray& sourcePath, const QString& reason);
  // Files from index `first` on did not get there after all (a tree taken out again); the ones
  // already missing keep their own reason.
  void MarkMissingFrom(std::size_t first, const QString& reason);

  std::size_t Size() const { return files_.size(); }
  // A deque: it grows without moving what it holds, so a large burn never holds two copies.
  const std::deque<ManifestFile>& Files() const { return files_; }
  std::size_t MissingCount() const;

 private:
  std::deque<ManifestFile> files_;
};

}  // namespace zel
