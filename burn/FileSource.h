#pragma once
// A source file of the image: opened when it goes into the image, read through its stream while
// the image is written, never changed.
//
// The file is opened (read only) when the source is opened, and that descriptor is kept until its
// data has been read, so a file renamed, moved or replaced after it went into the image still
// gives the data that was there. A burn of very many files keeps at most half of the process's
// descriptor limit open this way, and none that would leave fewer than a reserve free to the rest
// of the process; a file beyond that is opened again by its path when its data is read, and must
// then still be the same file (device, inode, size, modification time). An open that finds no
// descriptor free waits a while for one (fswalk::WaitForDescriptor) before it fails.
//
// A source that changes while it is read fails its stream rather than giving a mix of old and new
// data: its size or modification time differ between the open and the end of the read, or the
// read ends before its size (a file that grows fails too: a consistent copy cannot be told from a
// torn one). The failure names the file in the burn's SourceWatch.

#include "core/SharedPath.h"
#include "platform/BurnPlatform.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>

namespace zel {

// What went wrong with the sources of one burn while the image read them. Shared by the streams
// of the burn; any thread.
class SourceWatch {
 public:
  // Keeps the first failure; later ones are of no further use.
  void Report(const QByteArray& nativePath, const QString& reason);
  bool HasFailure() const;
  QByteArray FailedPath() const;
  QString Reason() const;

 private:
  mutable std::mutex lock_;
  bool failed_ = false;
  QByteArray path_;
  QString reason_;
};

class FileSource {
 public:
  // Opens the existing regular file at `nativePath` (file-system bytes). On false `*error` is
  // "Open File Failed!" (the file does not exist, cannot be read, or is not a regular file) and
  // ErrorNumber() says why: EMFILE or ENFILE when no descriptor became free, which says nothing
  // about the file (OutOfDescriptors). `watch` hears of a failed read of the stream.
  bool Open(const QByteArray& nativePath, QString* error, std::shared_ptr<SourceWatch> watch = nullptr);
  // The same for a file a folder walk found (TreeFile): opened by its name in the walk's open
  // folder. A file beyond the descriptor budget is not opened now at all: only checked to be
  // readable, with the walk's status as what it must still be when its data is read.
  bool OpenInFolder(int folderFd, const char* name, const struct stat& walked, const QByteArray& nativePath,
                    QString* error, std::shared_ptr<SourceWatch> watch = nullptr);
  // The same with the path as the burn keeps it (shared with its manifest).
  bool OpenInFolder(int folderFd, const char* name, const struct stat& walked, const SharedPath& nativePath,
                    QString* error, std::shared_ptr<SourceWatch> watch = nullptr);

  // The file's data, sized as the file was when opened; null before a successful Open.
  std::shared_ptr<IByteStream> Stream() const { return stream_; }
  // The size the stream gives (the file's size when it was opened).
  std::int64_t Size() const { return size_; }
  // The errno value of the last failed Open.
  int ErrorNumber() const { return error_; }
  // The last Open failed for want of a descriptor, not because of the file.
  bool OutOfDescriptors() const { return error_ == EMFILE || error_ == ENFILE; }

  // Lets go of the stream; whoever took it keeps it.
  void Close() { stream_.reset(); }

 private:
  bool Fail(int error, QString* text);
  void Take(const SharedPath& nativePath, const struct stat& st, int fd, std::shared_ptr<SourceWatch> watch);

  std::shared_ptr<IByteStream> stream_;
  std::int64_t size_ = 0;
  int error_ = 0;
};

// The reason texts a source's failure is reported with.
namespace sourcetexts {
inline const QString kChanged = QStringLiteral("文件在读取时被修改");
inline const QString kReadFailed = QStringLiteral("文件读取失败");
}  // namespace sourcetexts

}  // namespace zel
