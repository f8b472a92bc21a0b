#pragma once
// What the acceptance and fault tests share beyond HostDriver: a host run that is watched while it
// runs (so a test can act at a given point of a burn: kill the host, change a source file, send a
// policy from outside), the readers of what a user gets (disc images read by xorriso, isoinfo and
// 7z, the audit store, the run log) and small file helpers.

#include "HostDriver.h"

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& texts, std::ostream* out) {
  *out << "{\n";
  for (const QString& text : texts) *out << "  \"" << text.toStdString() << "\"\n";
  *out << "}";
}
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
  *out << '"' << (bytes.size() > 80 ? bytes.left(80).toStdString() + "..." : bytes.toStdString()) << '"';
}

// A host started in script mode whose output is read line by line while it runs. The script goes
// in through standard input, so no file holds what it types.
class LiveHost {
 public:
  explicit LiveHost(const HostDriver& driver);
  ~LiveHost();

  // `prepareChild` runs in the child between fork and exec (only async-signal-safe calls).
  bool Start(const QString& script, const QStringList& options = {},
             std::function<void()> prepareChild = nullptr);
  // A script of raw bytes (words that are not valid UTF-8).
  bool StartBytes(const QByteArray& script, const QStringList& options = {});

  // Reads output until a line satisfies `match`; the line, or nothing when the host ended or
  // `timeoutMs` passed first.
  std::optional<QJsonObject> WaitFor(const std::function<bool(const QJsonObject&)>& match, int timeoutMs);
  // Keeps reading the host's output (so it never blocks on a full pipe) until `done` is true;
  // false when `timeoutMs` passed first.
  bool ReadUntil(const std::function<bool()>& done, int timeoutMs);
  // Until the progress bar first shows at least `percent` %.
  bool WaitForProgress(int percent, int timeoutMs);
  // Until the script has printed the result of its line `line`.
  bool WaitForLine(int line, int timeoutMs);

  void Kill();
  // Sends the signal to the host process.
  bool Signal(int signalNumber);

  // Waits for the end (killing the host after `timeoutMs`) and gives everything it printed.
  HostRun Finish(int timeoutMs = 120000);

 private:
  bool Launch(const QByteArray& script, const QStringList& options, std::function<void()> prepareChild);
  bool ReadSome(int timeoutMs);

  const HostDriver& driver_;
  std::unique_ptr<QProcess> process_;
  HostRun run_;
  QByteArray partial_;
  std::size_t seen_ = 0;
};

struct ToolRun {
  int exitCode = -1;  // -1: did not start or crashed
  QByteArray out;
  QByteArray err;
};
ToolRun RunTool(const QString& program, const QStringList& args, const QByteArray& input = {},
                int timeoutMs = 60000);

// A folder tree as relative path (file-system bytes) -> content; folders map to "<folder>".
using FileTree = std::map<QByteArray, QByteArray>;
FileTree ReadTree(const QString& root);
QByteArray ReadBytes(const QString& path);
bool WriteBytes(const QString& path, const QByteArray& content);
// The same by file-system bytes, for names that are not valid UTF-8 (which a QString would not
// give back as they are).
QByteArray ReadBytesAt(const QByteArray& path);
bool WriteBytesAt(const QByteArray& path, const QByteArray& content);
bool MakeFolderAt(const QByteArray& path);
// Removes everything in `folder` by bytes (QDir cannot remove names that are not valid UTF-8).
void EmptyFolder(const QString& folder);
// Reproducible bytes that do not compress.
QByteArray NoiseBytes(qsizetype size, quint32 seed);

// The latest session of an image, extracted by xorriso with its Rock Ridge names (the exact bytes
// of the source names) into `into`.
bool ExtractWithXorriso(const QString& image, const QString& into);
// The latest session extracted by 7z (Joliet names).
bool ExtractWith7z(const QString& image, const QString& into);

// The archive password of a package password (ASCII), derived by Python's hashlib: the first four
// bytes of SHA-1 of its bytes, little-endian, as decimal text.
QString ArchivePasswordOf(const QString& password);

// The records of the audit store, in order.
std::vector<QJsonObject> AuditRecords(const QString& store);
// Every run-log line of the application folder without its "HH:MM:SS " stamp, in order; the log
// file is the one of today.
QStringList RunLogTexts(const QString& appFolder);

// Field helpers of dump results.
QJsonObject Control(const QJsonObject& dump, int id);
QJsonObject VirtualRecorder(const QJsonObject& dump, const QString& name);
QStringList EventTexts(const HostRun& run, const QString& event, const char* field = "text");
// The status events' texts without the live write figures ("正在写入 …"), whose amounts depend
// on the timing of the write events.
QStringList StatusTextsWithoutFigures(const HostRun& run);

// Whether this run is asked to be long (ZEL_LONG_TESTS=1).
bool LongTests();
