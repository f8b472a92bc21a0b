#pragma once
// A source file of the image: proved readable when opened, read through its stream while the
// image is written. The file is opened for reading only (others may read and write it meanwhile)
// and is never changed; the stream opens it again when its data is first read and lets it go at
// the end of the data, so a layout of many files never holds many files open.

#include "platform/BurnPlatform.h"

#include <QByteArray>
#include <QString>

#include <memory>

class FileSource {
 public:
  // Opens the existing regular file at `nativePath` (file-system bytes). On false `*error` is
  // "Open File Failed!": the file does not exist, cannot be read, or is not a regular file.
  bool Open(const QByteArray& nativePath, QString* error);

  // The file's data, sized as the file was when opened; null before a successful Open.
  std::shared_ptr<IByteStream> Stream() const { return stream_; }

  // Lets go of the stream; whoever took it keeps it.
  void Close() { stream_.reset(); }

 private:
  std::shared_ptr<IByteStream> stream_;
};
