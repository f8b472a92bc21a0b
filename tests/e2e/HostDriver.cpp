#include "HostDriver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdlib>

namespace {

// An unset variable gives an empty path, which CopyStage refuses, so the driver ends up not ready.
QString StageFolder() {
  const char* stage = std::getenv("ZEL_STAGE_DIR");
  return stage != nullptr ? QString::fromLocal8Bit(stage) : QString();
}

// The staged host, its libraries and its installation data, without what a run leaves behind.
bool CopyStage(const QString& from, const QString& to) {
  if (from.isEmpty() || !QFileInfo::exists(from + QStringLiteral("/zelburn-host"))) return false;
  QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString file = it.next();
    const QString relative = QDir(from).relativeFilePath(file);
    // The trailing slash limits each match to a folder at the top of the stage: "log/run.txt" is
    // skipped, while "logs/run.txt" and "sub/log/run.txt" are copied.
    if (relative.startsWith(QLatin1String("log/")) || relative.startsWith(QLatin1String("Data/Audit/")) ||
        relative.startsWith(QLatin1String("Data/BurnCanche/"))) {
      continue;
    }
    const QString target = to + QLatin1Char('/') + relative;
    // QFile::copy neither creates missing folders nor overwrites an existing target.
    QDir().mkpath(QFileInfo(target).path());
    if (!QFile::copy(file, target)) return false;
    QFile::setPermissions(target, QFileInfo(file).permissions());
  }
  return true;
}

}  // namespace

QJsonObject HostRun::Result(int line) const {
  for (const QJsonObject& object : lines) {
    // Requiring "cmd" keeps an event that carries the same line number from being taken for the
    // result.
    if (object.contains(QStringLiteral("cmd")) && object.value(QStringLiteral("line")).toInt() == line)
      return object;
  }
  return QJsonObject();
}

std::vector<QJsonObject> HostRun::Events(const QString& name) const {
  std::vector<QJsonObject> events;
  for (const QJsonObject& object : lines) {
    if (object.value(QStringLiteral("event")).toString() == name) events.push_back(object);
  }
  return events;
}

QStringList HostRun::BoxTexts() const {
  QStringList texts;
  for (const QJsonObject& box : Events(QStringLiteral("messagebox")))
    texts << box.value(QStringLiteral("text")).toString();
  return texts;
}

QJsonObject HostRun::Last(const QString& command) const {
  QJsonObject last;
  for (const QJsonObject& object : lines) {
    if (object.value(QStringLiteral("cmd")).toString() == command) last = object;
  }
  return last;
}

HostDriver::HostDriver() : temp_(std::make_unique<QTemporaryDir>()) {
  // Evaluation stops at the first failure, so nothing is copied without a valid temporary folder.
  ready_ = temp_->isValid() && QDir(temp_->path()).mkpath(QStringLiteral("app")) &&
           CopyStage(StageFolder(), AppFolder());
}

QString HostDriver::AppFolder() const { return temp_->filePath(QStringLiteral("app")); }

QString HostDriver::AuditStore() const { return temp_->filePath(QStringLiteral("audit.jsonl")); }

QString HostDriver::PathOf(const QString& relative) const { return temp_->filePath(relative); }

QString HostDriver::MakeFile(const QString& relative, const QByteArray& content) {
  const QString path = PathOf(relative);
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  // Opening for writing truncates, so a second call with the same name replaces the content.
  if (file.open(QIODevice::WriteOnly)) file.write(content);
  return path;
}

QString HostDriver::MakeFolder(const QString& relative) {
  const QString path = PathOf(relative);
  QDir().mkpath(path);
  return path;
}

void HostRun::ParseOutput() {
  lines.clear();
  badLines.clear();
  for (const QByteArray& line : out.split('\n')) {
    // Output ending in a newline splits into a last empty piece, which is not a bad line.
    if (line.isEmpty()) continue;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // Valid JSON that is not an object, such as [1], counts as bad too.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
      badLines << QString::fromUtf8(line);
    } else {
      lines.push_back(document.object());
    }
  }
}

QProcessEnvironment HostDriver::Environment() const {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("XDG_DATA_HOME"), PathOf(QStringLiteral("xdg")));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), PathOf(QStringLiteral("runtime")));
  environment.insert(QStringLiteral("ZEL_AUDIT_STORE"), AuditStore());
  environment.insert(extra_);
  QDir().mkpath(PathOf(QStringLiteral("runtime")));
  QFile::setPermissions(PathOf(QStringLiteral("runtime")),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return environment;
}

bool HostDriver::Start(QProcess& host, const QStringList& arguments) const {
  host.setProcessEnvironment(Environment());
  host.setWorkingDirectory(Folder());
  host.start(AppFolder() + QStringLiteral("/zelburn-host"), arguments);
  return host.waitForStarted(10000);
}

HostRun HostDriver::Run(const QString& script, const QStringList& options, bool throughStdin,
                        int timeoutMs) const {
  HostRun run;
  QProcess host;
  QStringList arguments = options;
  if (throughStdin) {
    arguments << QStringLiteral("--script") << QStringLiteral("-");
  } else {
    QFile file(PathOf(QStringLiteral("script.txt")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(script.toUtf8());
    // Closing flushes the script to disk before the host opens it.
    file.close();
    arguments << QStringLiteral("--script") << file.fileName();
  }
  // A host that did not start leaves the defaults: exit code -1, not finished in time, no lines.
  if (!Start(host, arguments)) return run;
  if (throughStdin) host.write(script.toUtf8());
  // End of input tells a host reading its script from standard input that no more lines follow.
  host.closeWriteChannel();
  run.finishedInTime = host.waitForFinished(timeoutMs);
  if (!run.finishedInTime) {
    host.kill();
    host.waitForFinished(5000);
  }
  // A crashed or killed host reports -1, since its exit code means nothing then.
  run.exitCode = host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1;
  run.out = host.readAllStandardOutput();
  run.err = host.readAllStandardError();
  run.ParseOutput();
  return run;
}

QStringList ImagePaths(const QString& image) {
  QProcess isoinfo;
  isoinfo.start(QStringLiteral("isoinfo"),
                {QStringLiteral("-J"), QStringLiteral("-f"), QStringLiteral("-i"), image});
  isoinfo.waitForFinished(30000);
  QStringList paths;
  for (QString path :
       QString::fromUtf8(isoinfo.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const qsizetype version = path.lastIndexOf(QLatin1Char(';'));  // the ";1" of a file
    // The semicolon must come after the last slash: "/a/big.bin;1" has them at 10 and 2 and
    // becomes "/a/big.bin", while "/x;1/sub" stays whole.
    if (version > path.lastIndexOf(QLatin1Char('/'))) path.truncate(version);
    paths << path;
  }
  paths.sort();
  return paths;
}

// Takes a path as ImagePaths returns it and puts the version suffix back for isoinfo.
QByteArray ImageFile(const QString& image, const QString& path) {
  QProcess isoinfo;
  isoinfo.start(QStringLiteral("isoinfo"), {QStringLiteral("-J"), QStringLiteral("-x"),
                                            path + QStringLiteral(";1"), QStringLiteral("-i"), image});
  isoinfo.waitForFinished(30000);
  return isoinfo.readAllStandardOutput();
}
