/*
 * Runs the host as a child process that a test can steer while it works, and gathers what the
 * host, external tools and the file system give back. Launch starts the process; ReadSome, the
 * single reader of its output, cuts standard output into JSON lines and stores them in run_.
 * WaitFor walks those lines with the cursor seen_, so successive waits must follow the order of
 * printing. The wait and finish methods need an earlier Start or StartBytes, because they use
 * process_ unchecked. The free functions are independent of LiveHost; missing files come back as
 * the text "<missing>".
 */
#include "E2eSupport.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Bounds only the wait for a process to start, for the host and for tools alike; how long it may
// then run is up to each caller.
constexpr int kStartTimeoutMs = 10000;
// Eight characters of time plus the blank. Counted in bytes, which works before decoding because
// the stamp is ASCII.
constexpr int kLogStampLength = 9;  // "HH:MM:SS "

// Today's run-log file.
QString RunLogFileName() {
  return QStringLiteral("ZelBurnCd_log") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
         QStringLiteral(".txt");
}

}  // namespace

// Keeps a reference, not a copy: the driver must outlive this object.
LiveHost::LiveHost(const HostDriver& driver) : driver_(driver) {}

LiveHost::~LiveHost() {
  // A failed ASSERT leaves the test body early, perhaps with the host still running. process_ is
  // null when nothing was started.
  if (process_ && process_->state() != QProcess::NotRunning) {
    process_->kill();
    process_->waitForFinished(5000);
  }
}

bool LiveHost::Start(const QString& script, const QStringList& options, std::function<void()> prepareChild) {
  return Launch(script.toUtf8(), options, std::move(prepareChild));
}

bool LiveHost::StartBytes(const QByteArray& script, const QStringList& options) {
  return Launch(script, options, nullptr);
}

// Environment, folder and child modifier take effect only if set before start(). run_, partial_
// and seen_ are not reset here, so one LiveHost serves one run.
bool LiveHost::Launch(const QByteArray& script, const QStringList& options,
                      std::function<void()> prepareChild) {
  process_ = std::make_unique<QProcess>();
  process_->setProcessEnvironment(driver_.Environment());
  process_->setWorkingDirectory(driver_.Folder());
  if (prepareChild) process_->setChildProcessModifier(prepareChild);
  process_->start(driver_.AppFolder() + QStringLiteral("/zelburn-host"),
                  options + QStringList{QStringLiteral("--script"), QStringLiteral("-")});
  if (!process_->waitForStarted(kStartTimeoutMs)) return false;
  process_->write(script);
  // QProcess closes the channel once the buffered script is written; the host then sees the end of
  // its input.
  process_->closeWriteChannel();
  return true;
}

// Returns true when standard output had something to read. Error output is collected in the same
// pass but does not count as new data. With a timeout of 0 it is a plain poll.
bool LiveHost::ReadSome(int timeoutMs) {
  if (process_->bytesAvailable() == 0 && !process_->waitForReadyRead(timeoutMs)) return false;
  partial_ += process_->readAllStandardOutput();
  run_.err += process_->readAllStandardError();
  qsizetype end = 0;
  // A chunk may end inside a line: after {"a":1}, a newline and {"b" the first object is stored
  // and {"b" waits in partial_ for the next chunk.
  while ((end = partial_.indexOf('\n')) >= 0) {
    const QByteArray line = partial_.left(end);
    partial_.remove(0, end + 1);
    run_.out += line + '\n';
    if (line.isEmpty()) continue;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // Valid JSON that is not an object, such as an array, counts as a bad line too.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
      run_.badLines << QString::fromUtf8(line);
    } else {
      run_.lines.push_back(document.object());
    }
  }
  return true;
}

// Each line is offered to one call only: lines passed over are gone for later calls, and so is the
// match itself.
std::optional<QJsonObject> LiveHost::WaitFor(const std::function<bool(const QJsonObject&)>& match,
                                             int timeoutMs) {
  QElapsedTimer elapsed;
  elapsed.start();
  // Takes in all that has already arrived, so a timeout of 0 still checks every line printed so
  // far.
  while (ReadSome(0)) {
  }
  while (true) {
    for (; seen_ < run_.lines.size(); ++seen_) {
      if (match(run_.lines[seen_])) return run_.lines[seen_++];
    }
    const qint64 left = timeoutMs - elapsed.elapsed();
    if (left <= 0 || process_->state() == QProcess::NotRunning) return std::nullopt;
    // Short slices let the loop notice the end of the host or of the time within about 100 ms.
    ReadSome(static_cast<int>(std::min<qint64>(left, 100)));
  }
}

// Leaves seen_ alone, so lines read here are still offered to a later WaitFor.
bool LiveHost::ReadUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    if (elapsed.elapsed() >= timeoutMs) return false;
    if (process_->state() == QProcess::NotRunning) {
      // An ended process gives nothing to wait for; without the sleep this loop would spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
      ReadSome(10);
    }
  }
  return true;
}

bool LiveHost::WaitForProgress(int percent, int timeoutMs) {
  static const QRegularExpression kPercent(QStringLiteral("^进度: (\\d+)%$"));
  return WaitFor(
             [percent](const QJsonObject& line) {
               if (line.value(QStringLiteral("event")).toString() != QLatin1String("progress")) return false;
               const auto match = kPercent.match(line.value(QStringLiteral("text")).toString());
               // Compared with >= because the bar may skip values: waiting for 10, the texts 9%
               // and then 12% match at 12%.
               return match.hasMatch() && match.captured(1).toInt() >= percent;
             },
             timeoutMs)
      .has_value();
}

bool LiveHost::WaitForLine(int line, int timeoutMs) {
  return WaitFor(
             [line](const QJsonObject& object) {
               // The "cmd" key sets a command's result apart from events.
               return object.contains(QStringLiteral("cmd")) &&
                      object.value(QStringLiteral("line")).toInt() == line;
             },
             timeoutMs)
      .has_value();
}

void LiveHost::Kill() {
  if (process_) process_->kill();
}

bool LiveHost::Signal(int signalNumber) {
  // The check for a positive id matters: kill() with process id 0 would signal the test's own
  // process group.
  return process_ && process_->processId() > 0 && ::kill(pid_t(process_->processId()), signalNumber) == 0;
}

// Keeps reading while it waits so the host cannot stall on a full pipe, then drains what is left
// after the exit.
HostRun LiveHost::Finish(int timeoutMs) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (process_->state() != QProcess::NotRunning && elapsed.elapsed() < timeoutMs) ReadSome(100);
  run_.finishedInTime = process_->state() == QProcess::NotRunning || process_->waitForFinished(100);
  if (!run_.finishedInTime) {
    process_->kill();
    process_->waitForFinished(5000);
  }
  while (ReadSome(0)) {
  }
  // Output that stops in the middle of a line, as after a kill, is reported as a bad line.
  if (!partial_.isEmpty()) run_.badLines << QString::fromUtf8(partial_);
  run_.exitCode = process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
  return run_;
}

ToolRun RunTool(const QString& program, const QStringList& args, const QByteArray& input, int timeoutMs) {
  QProcess process;
  process.start(program, args);
  ToolRun tool;
  // The untouched ToolRun carries exit code -1, the same as a crash or a kill after the timeout.
  if (!process.waitForStarted(kStartTimeoutMs)) return tool;
  process.write(input);
  process.closeWriteChannel();
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished(5000);
  }
  tool.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  tool.out = process.readAllStandardOutput();
  tool.err = process.readAllStandardError();
  return tool;
}

FileTree ReadTree(const QString& root) {
  // Walked by bytes: a name that is not valid UTF-8 must come back as it is.
  namespace fs = std::filesystem;
  FileTree tree;
  const fs::path top(QFile::encodeName(root).toStdString());
  std::error_code error;
  // An error ends the walk with what was gathered so far; a missing root gives an empty tree.
  for (auto it = fs::recursive_directory_iterator(top, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string relative = it->path().lexically_relative(top).native();
    const QByteArray key(relative.data(), static_cast<qsizetype>(relative.size()));
    // The marker makes empty folders count when two trees are compared.
    tree[key] = it->is_directory() ? QByteArray("<folder>")
                                   : ReadBytesAt(QByteArray::fromStdString(it->path().native()));
  }
  return tree;
}

QByteArray ReadBytesAt(const QByteArray& path) {
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return QByteArray("<missing>");
  QByteArray content;
  char buffer[65536];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, n);
  ::close(fd);
  return content;
}

bool WriteBytesAt(const QByteArray& path, const QByteArray& content) {
  const qsizetype slash = path.lastIndexOf('/');
  // Nothing to create for a bare name (no slash) or an entry directly under the root (slash at 0).
  if (slash > 0 && !MakeFolderAt(path.left(slash))) return false;
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written =
      ::write(fd, content.constData(), static_cast<size_t>(content.size())) == content.size();
  // close() comes first in the condition so the descriptor is released even after a failed write.
  return ::close(fd) == 0 && written;
}

void EmptyFolder(const QString& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path top(QFile::encodeName(folder).toStdString());
  for (auto it = fs::directory_iterator(top, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    // Entries without owner rights could not be emptied. A failure here does not end the loop,
    // since increment() sets error anew.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(it->path(), error);
  }
}

bool MakeFolderAt(const QByteArray& path) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path.toStdString()), error);
  // Judged by the error, not the return value, which is also false when the folder already exists.
  return !error;
}

QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool WriteBytes(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray NoiseBytes(qsizetype size, quint32 seed) {
  QRandomGenerator random(seed);
  QByteArray bytes(size, Qt::Uninitialized);
  // The same size and seed give the same bytes, so a test can regenerate the expected content.
  for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>(random.generate() & 0xFF);
  return bytes;
}

bool ExtractWithXorriso(const QString& image, const QString& into) {
  // Leftovers of an earlier extraction would otherwise mix into the tree.
  QDir(into).removeRecursively();
  const ToolRun run = RunTool(QStringLiteral("xorriso"),
                              {QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-indev"),
                               image, QStringLiteral("-extract"), QStringLiteral("/"), into});
  // The extracted files keep the image's read-only modes; the test's folder must stay removable.
  RunTool(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+w"), into});
  return run.exitCode == 0;
}

bool ExtractWith7z(const QString& image, const QString& into) {
  QDir(into).removeRecursively();
  const ToolRun run = RunTool(
      QStringLiteral("7z"), {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + into, image});
  return run.exitCode == 0;
}

QString ArchivePasswordOf(const QString& password) {
  // Example: SHA-1 of "abc" begins a9 99 3e 36, read as 0x363e99a9, so the text is 910072233.
  const ToolRun run = RunTool(
      QStringLiteral("python3"),
      {QStringLiteral("-c"), QStringLiteral("import hashlib, struct, sys\n"
                                            "digest = hashlib.sha1(sys.stdin.buffer.read()).digest()\n"
                                            "print(struct.unpack('<I', digest[:4])[0])\n")},
      password.toLatin1());
  return QString::fromUtf8(run.out).trimmed();
}

std::vector<QJsonObject> AuditRecords(const QString& store) {
  std::vector<QJsonObject> records;
  for (const QByteArray& line : ReadBytes(store).split('\n')) {
    if (line.isEmpty() || line == "<missing>") continue;
    // A line that does not parse still adds an (empty) record, so counts reflect lines.
    records.push_back(QJsonDocument::fromJson(line).object());
  }
  return records;
}

QStringList RunLogTexts(const QString& appFolder) {
  QStringList texts;
  const QByteArray content = ReadBytes(appFolder + QStringLiteral("/log/") + RunLogFileName());
  if (content == "<missing>") return texts;
  QList<QByteArray> lines = content.split('\n');
  // Drops only the empty piece after the final newline; blank lines inside the log stay.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  for (const QByteArray& line : lines) texts << QString::fromUtf8(line.mid(kLogStampLength));
  return texts;
}

QJsonObject Control(const QJsonObject& dump, int id) {
  // A missing key yields an empty object at each step, so a field read from an unknown control is
  // false, 0 or empty.
  return dump.value(QStringLiteral("controls")).toObject().value(QString::number(id)).toObject();
}

QJsonObject VirtualRecorder(const QJsonObject& dump, const QString& name) {
  for (const QJsonValue& recorder : dump.value(QStringLiteral("virtualRecorders")).toArray()) {
    if (recorder.toObject().value(QStringLiteral("name")).toString() == name) return recorder.toObject();
  }
  return QJsonObject();
}

QStringList EventTexts(const HostRun& run, const QString& event, const char* field) {
  QStringList texts;
  // An event without the field gives an empty text, which keeps positions aligned with the events.
  for (const QJsonObject& line : run.Events(event)) texts << line.value(QLatin1String(field)).toString();
  return texts;
}

QStringList StatusTextsWithoutFigures(const HostRun& run) {
  QStringList texts;
  for (const QString& text : EventTexts(run, QStringLiteral("status"))) {
    if (!text.startsWith(QStringLiteral("正在写入 "))) texts << text;
  }
  return texts;
}

bool LongTests() {
  const char* value = std::getenv("ZEL_LONG_TESTS");
  return value != nullptr && QByteArray(value) == "1";
}
