#pragma once
// Helpers of the secure-package tests: running the independent readers and the unpacking tool,
// files and trees on disk, the staged installation data, a window that records its messages,
// and the package steps run against a real libisofs image.

#include "core/WindowChannel.h"
#include "platform/BurnPlatform.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

using namespace zel;


namespace packagetest {

struct ToolRun {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};
// Runs a program to its end with `input` on its standard input.
ToolRun RunTool(const QString& program, const QStringList& args, const QByteArray& input = {});

void WriteFile(const QString& path, const QByteArray& data);
QByteArray ReadFile(const QString& path);

// A tree on disk: relative path → content, folders as "<folder>". Links are read through.
std::map<QString, QByteArray> ReadTree(const QString& root);

// The build's stage folder and the staged tool.
QString StageDir();
QString UnpackTool();
// Copies the staged "Data/Burn" below `applicationFolder`.
void InstallBurnData(const QString& applicationFolder);

// The entry names of a ZIP file as Python's zipfile reads them (stored bytes).
std::vector<QByteArray> ZipNames(const QString& zip);
// zipread.py with its arguments.
ToolRun ZipRead(const QStringList& args);

struct Message {
  std::uint32_t id;
  HRESULT hr;
  QString text;
  bool operator==(const Message&) const = default;
};
Message Finished(HRESULT hr, const QString& text);

class RecordingWindow : public QObject, public MessageWindow {
 public:
  RecordingWindow() { AttachChannel(this); }
  ~RecordingWindow() override { DetachChannel(); }
  std::intptr_t HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
  std::vector<Message> messages;
};

// Streams an image into a file.
bool WriteStream(IByteStream& stream, const QString& path);

// A recorder that is only there.
class StubRecorder : public IRecorder {
 public:
  HRESULT InitializeDiscRecorder(const QString&) override { return E_NOTIMPL; }
  HRESULT GetVolumePathNames(QStringList*) override { return E_NOTIMPL; }
  HRESULT GetProductId(QString*) override { return E_NOTIMPL; }
  HRESULT EjectMedia() override { return E_NOTIMPL; }
  HRESULT GetUniqueId(QString*) override { return E_NOTIMPL; }
};

// The paths xorriso finds in an image (Rock Ridge tree).
QStringList FindPaths(const QString& image);
// The two-digit flags field isoinfo -l prints for `name` ("-J" for the Joliet tree), or "missing".
QByteArray IsoFlags(const QString& image, const QByteArray& name, bool joliet);

}  // namespace packagetest

std::ostream& operator<<(std::ostream& os, const packagetest::Message& m);
