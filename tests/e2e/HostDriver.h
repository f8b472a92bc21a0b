#pragma once
// Runs the development host as a process in script mode and reads back what it printed. Each
// driver has its own temporary folder holding a copy of the staged host (so the application
// folder, its run log, its burn cache and its audit store belong to one test), the virtual media
// and whatever source files the test makes.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

struct HostRun {
  int exitCode = -1;
  bool finishedInTime = false;
  QByteArray out;  // standard output: the script's JSON lines
  QByteArray err;  // standard error: the host's own lines and the run-log copy
  std::vector<QJsonObject> lines;
  // Lines of standard output that are not one JSON object each.
  QStringList badLines;

  // The result line of script line `line`, or an empty object.
  QJsonObject Result(int line) const;
  // Every event line of this kind, in order.
  std::vector<QJsonObject> Events(const QString& name) const;
  // The texts of the message-box events.
  QStringList BoxTexts() const;
  // The result of the last command of this name.
  QJsonObject Last(const QString& command) const;
  // Fills `lines` and `badLines` from `out`.
  void ParseOutput();
};

class HostDriver {
 public:
  HostDriver();

  bool Ready() const { return ready_; }
  QString Folder() const { return temp_->path(); }
  QString AppFolder() const;
  QString AuditStore() const;
  // A path below the temporary folder.
  QString PathOf(const QString& relative) const;

  QString MakeFile(const QString& relative, const QByteArray& content);
  QString MakeFolder(const QString& relative);

  // Adds a variable to the environment the host is started with (e.g. LD_PRELOAD of a test
  // fixture, which then reaches the host alone and not the test's own tools).
  void SetEnvironment(const QString& name, const QString& value) { extra_.insert(name, value); }
  // The host's environment: this process's, the driver's folders and the variables set above.
  QProcessEnvironment Environment() const;

  // Starts the host with exactly these arguments, in this driver's folders and environment.
  bool Start(QProcess& host, const QStringList& arguments) const;
  // Runs the script, from a file or through standard input.
  HostRun Run(const QString& script, const QStringList& options = {}, bool throughStdin = false,
              int timeoutMs = 120000) const;

 private:
  std::unique_ptr<QTemporaryDir> temp_;
  bool ready_ = false;
  QProcessEnvironment extra_;
};

// What an independent reader (isoinfo, Joliet names) lists in an image: every path, sorted, without
// the version suffix of file names.
QStringList ImagePaths(const QString& image);
// The content of one file of the image, read by isoinfo.
QByteArray ImageFile(const QString& image, const QString& path);
