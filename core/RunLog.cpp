#include "core/RunLog.h"

#include "core/AppFolder.h"

#include <QStringEncoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace zel {

namespace {

struct LogState {
  std::mutex lock;
  bool folderReady = false;
  std::string folder;
  std::string exeOverride;
  std::function<std::chrono::system_clock::time_point()> clock;
  bool echo = true;
};

LogState& State() {
  static LogState state;
  return state;
}

// Computed once per process (again only after a test changes the executable path).
const std::string& FolderLocked(LogState& st) {
  // The caller holds st.lock; the returned reference points into the shared state, so copy it
  // before letting go.
  if (!st.folderReady) {
    const std::string exe = st.exeOverride.empty() ? ExecutablePathNative() : st.exeOverride;
    st.folder = FolderOfExecutable(exe) + "/log/";
    st.folderReady = true;
  }
  return st.folder;
}

int OpenForAppend(const std::string& file, const std::string& folder) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ENOENT) {
    // The folder is made (one level) only when it is missing, which saves a call on every line.
    ::mkdir(folder.c_str(), 0755);
    // One retry, whatever mkdir returned: if another thread made the folder first, this open still
    // succeeds.
    fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  }
  return fd;
}

}  // namespace

std::string RunLogNarrow(const QString& text) {
  // Stateless: a lone surrogate at the end becomes a replacement character instead of vanishing.
  QStringEncoder toLocale(QStringEncoder::System, QStringConverter::Flag::Stateless);
  const QByteArray bytes = toLocale.encode(text);
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

namespace {

struct Moment {
  std::string folder;
  std::string date;  // YYYY-MM-DD, the day's file
  std::string time;  // HH:MM:SS, each line's stamp
  bool echo = true;
};

Moment Now() {
  LogState& st = State();
  Moment moment;
  std::chrono::system_clock::time_point now;
  {
    std::lock_guard<std::mutex> hold(st.lock);
    moment.folder = FolderLocked(st);
    now = st.clock ? st.clock() : std::chrono::system_clock::now();
    moment.echo = st.echo;
  }
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  // Numbers only: the locale's time format ("%X") is "09时04分05秒" under zh_CN.
  char date[16];
  char time[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  std::strftime(time, sizeof time, "%H:%M:%S", &local);
  moment.date = date;
  moment.time = time;
  return moment;
}

void AppendLine(std::string& lines, const std::string& time, const char* text) {
  lines += time;
  lines += ' ';
  lines += text;
  lines += '\n';
}

// One open-append-close; the lines go out in one write, so other writers' lines never land inside.
// False when the file cannot be opened.
bool Append(const Moment& moment, const std::string& lines) {
  const int fd = OpenForAppend(moment.folder + "ZelBurnCd_log" + moment.date + ".txt", moment.folder);
  if (fd < 0) return false;
  for (size_t done = 0; done < lines.size();) {
    const ssize_t n = ::write(fd, lines.data() + done, lines.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return true;
}

// One line on the terminal (the caller holds stdout against other threads' lines); a text that
// brings its own line end gets no second one.
void EchoLocked(const char* text) {
  const size_t length = std::strlen(text);
  std::fputs(text, stdout);
  if (length == 0 || text[length - 1] != '\n') std::fputc('\n', stdout);
}

}  // namespace

void WriteRunLog(const char* text) {
  if (text == nullptr) return;
  const Moment moment = Now();
  std::string line;
  line.reserve(moment.time.size() + std::strlen(text) + 2);
  AppendLine(line, moment.time, text);
  if (!Append(moment, line)) return;
  if (moment.echo) {
    flockfile(stdout);
    EchoLocked(text);
    funlockfile(stdout);
  }
}

void WriteRunLogLines(const std::vector<std::string>& texts) {
  if (texts.empty()) return;
  const Moment moment = Now();
  std::string lines;
  std::size_t bytes = 0;
  for (const std::string& text : texts) bytes += moment.time.size() + text.size() + 2;
  lines.reserve(bytes);
  for (const std::string& text : texts) AppendLine(lines, moment.time, text.c_str());
  if (!Append(moment, lines) || !moment.echo) return;
  flockfile(stdout);
  for (const std::string& text : texts) EchoLocked(text.c_str());
  funlockfile(stdout);
}

// The narrowed temporary lives until the call returns, so the pointer stays valid throughout.
void WriteRunLog(const QString& text) { WriteRunLog(RunLogNarrow(text).c_str()); }

void WriteRunLog(const std::u16string& text) {
  WriteRunLog(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
}

namespace runlog_testing {
void SetClock(std::function<std::chrono::system_clock::time_point()> clock) {
  std::lock_guard<std::mutex> hold(State().lock);
  State().clock = std::move(clock);
}
void SetExecutablePath(const std::string& path) {
  std::lock_guard<std::mutex> hold(State().lock);
  State().exeOverride = path;
  State().folderReady = false;
}
void SetEchoToStdout(bool on) {
  std::lock_guard<std::mutex> hold(State().lock);
  State().echo = on;
}
std::string LogFolder() {
  LogState& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  return FolderLocked(st);
}
}  // namespace runlog_testing

}  // namespace zel
