#pragma once
// Writes one ZIP archive: file entries deflated at level 8 (stored for names that are already
// archives), folder entries, traditional PKWARE encryption when a password is given, ZIP64
// fields only where a size, offset or count overflows the plain format.
//
// Entries are written in the order they are added. Large files are compressed in pieces on
// several threads and small files are compressed ahead on those threads; an addition returns
// once its source has been read, and the entry reaches the file shortly after, in order.
// Nothing is ever held whole in memory: at most a few pieces per thread are in flight.
//
// Names are given with "\" or "/" as separator and stored as UTF-8 with "/" (bit 11 clear), up
// to the format's 65,535 bytes. Only names no reader could use are refused: an empty name, one
// longer than that, one that starts with a separator, holds a ".." component, a NUL or an
// unpaired surrogate, and a file name that ends with a separator. A Linux file name becomes a
// name through ArchiveNameOfNative (secure/ArchiveNames.h), which keeps its "\" from being read
// as a separator.

#include <QByteArray>
#include <QString>

#include <memory>

namespace zel {

enum class ZipStatus : int {
  Ok = 0,
  InvalidName = 1,        // empty, too long, or not representable
  SourceUnavailable = 2,  // missing, not openable, or not a regular file; nothing written
  SourceReadFailed = 3,   // reading stopped early; the entry is left out, the archive stays valid
  WriteFailed = 4,        // the output failed; sticky, the archive is unusable
  Closed = 5,             // the archive was already closed
  CreateFailed = 6,       // the output could not be created or set up
  RandomFailed = 7,       // no random bytes for the encryption header; nothing written
};

struct ZipResult {
  ZipStatus status = ZipStatus::Ok;
  QString error;  // empty on success
  bool ok() const { return status == ZipStatus::Ok; }
};

struct ArchiveOptions {
  // Compression threads; 0 means one per hardware thread.
  int threads = 0;
};

class ArchiveWriter {
 public:
  // Creates or replaces the file at `path`. `password` holds single-byte text; it ends at its
  // first zero byte, and an empty password means no encryption. Returns null with an error text
  // when the file cannot be created (no file is left then).
  static std::unique_ptr<ArchiveWriter> Create(const QString& path, const QByteArray& password,
                                               QString* error = nullptr, const ArchiveOptions& options = {});
  // The same with the path as file-system bytes.
  static std::unique_ptr<ArchiveWriter> CreateAtNativePath(const QByteArray& nativePath,
                                                           const QByteArray& password,
                                                           QString* error = nullptr,
                                                           const ArchiveOptions& options = {});

  // Closes the archive if Close was not called.
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Adds a file entry read from `sourcePath`. The path is turned into file-system bytes with
  // QFile::encodeName; a path holding U+FFFD is refused, because it may stand for bytes that
  // were not UTF-8 and would name another file (use AddEntryFromNativeFile for those).
  ZipResult AddEntryFromFile(const QString& name, const QString& sourcePath);
  // The same with the source path as file-system bytes, opened exactly as given.
  ZipResult AddEntryFromNativeFile(const QString& name, const QByteArray& nativeSourcePath);
  // Adds a folder entry (no data, never encrypted, time stamps of now).
  ZipResult AddFolderEntry(const QString& name);

  // Waits until every accepted entry is in the file; reports a write failure.
  ZipResult Flush();
  // Writes the central directory and the end records and closes the file. After a write
  // failure the file is closed without them. Later calls return Closed.
  ZipResult Close();

 private:
  struct Impl;
  explicit ArchiveWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> d_;
};

}  // namespace zel
