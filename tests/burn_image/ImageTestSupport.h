#pragma once
// Helpers of the image tests: writing image streams to files, running the independent readers,
// making source trees, a test medium file that keeps sessions the way an appendable disc does,
// and running a piece of a test without root's rights.

#include "core/WindowChannel.h"
#include "platform/BurnPlatform.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

using namespace zel;


namespace imagetest {

// Output and exit code of an external program (stdout and stderr apart).
struct ToolRun {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};
ToolRun RunTool(const QString& program, const QStringList& args);

// Streams the image into `path` at byte offset `start`, reading in uneven pieces; runs of zero
// bytes become holes, so images of big sparse files stay small on disk. False with the read's
// HRESULT in `*hr` when the stream fails.
bool WriteStream(IImageStream& stream, const QString& path, std::int64_t start = 0, HRESULT* hr = nullptr);

// A message the builder sent to the window.
struct Message {
  std::uint32_t id;
  HRESULT hr;
  QString text;
  bool operator==(const Message&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Message& m);
inline Message Status(const QString& text) { return {WM_BURN_STATUS, 0, text}; }
inline Message Finished(HRESULT hr, const QString& text) { return {WM_BURN_FINISHED, hr, text}; }
inline const QString kStatus = QStringLiteral("正在创建文件系统...");

// A window that keeps every message sent to it.
class RecordingWindow : public QObject, public MessageWindow {
 public:
  RecordingWindow() { AttachChannel(this); }
  ~RecordingWindow() override { DetachChannel(); }
  std::intptr_t HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
  std::vector<Message> Take() { return std::exchange(messages_, {}); }

 private:
  std::vector<Message> messages_;
};

// Writes a file with the given bytes, creating its folders.
void WriteFile(const QString& path, const QByteArray& data);
QByteArray ReadFile(const QString& path);

// Data of a file added by name from memory.
class MemoryStream : public IByteStream {
 public:
  explicit MemoryStream(QByteArray data) : data_(std::move(data)) {}
  HRESULT GetSize(std::int64_t* bytes) override;
  HRESULT Read(void* buffer, std::int64_t max, std::int64_t* read) override;
  HRESULT Rewind() override;

 private:
  QByteArray data_;
  qsizetype position_ = 0;
};

// A recorder that answers nothing; for calls that only need one to be there.
class StubRecorder : public IRecorder {
 public:
  HRESULT InitializeDiscRecorder(const QString&) override { return E_NOTIMPL; }
  HRESULT GetVolumePathNames(QStringList*) override { return E_NOTIMPL; }
  HRESULT GetProductId(QString*) override { return E_NOTIMPL; }
  HRESULT EjectMedia() override { return E_NOTIMPL; }
  HRESULT GetUniqueId(QString*) override { return E_NOTIMPL; }
};

// A medium file written like an appendable disc: the first session at sector 0, each later one at
// the end of the last rounded up to 32 sectors, and the image's header at sector 0 after each.
class FileMedium {
 public:
  FileMedium(QString path, std::int32_t capacitySectors)
      : path_(std::move(path)), capacity_(capacitySectors) {}

  // Writes the stream's session where it says and the header it gives.
  bool WriteSession(IImageStream& stream);

  bool Blank() const { return sessions_.empty(); }
  std::int32_t NextWritable() const;
  std::int32_t FreeSectors() const { return capacity_ - NextWritable(); }
  std::shared_ptr<IMultisessionInfo> Info();
  // The next reads of the medium fail with this result (S_OK reads again).
  void FailReads(HRESULT hr) { *readFailure_ = hr; }
  const QString& Path() const { return path_; }

 private:
  QString path_;
  std::int32_t capacity_;
  std::vector<std::int32_t> sessions_;  // start sectors
  std::int32_t end_ = 0;
  std::shared_ptr<HRESULT> readFailure_ = std::make_shared<HRESULT>(S_OK);
};

// Runs `work` with the rights of an ordinary user: in a child process that drops root's rights
// when the tests run as root, directly otherwise. Returns the value `work` returned (0..255),
// or -1 when the child could not run.
int RunUnprivileged(const std::function<int()>& work);

// The paths `xorriso -find` lists for an image, with the tree it reads ("any": Rock Ridge,
// "norock": Joliet).
QStringList FindPaths(const QString& image, const QString& readFs = QStringLiteral("any"));

}  // namespace imagetest
