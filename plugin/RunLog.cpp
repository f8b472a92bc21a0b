/*
 * Appends one timed line per call to a daily text file in the log folder beside the executable,
 * and can echo the text to stdout. The QString and UTF-16 overloads convert and end in the const
 * char* one, which does the writing. Settings live in one shared state behind a mutex; they are
 * copied out under it, and the file work runs after its release.
 */
#include "plugin/RunLog.h"

#include "plugin/AppFolder.h"

#include <QStringEncoder>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <sys/stat.h>

namespace {

struct LogState {
  std::mutex lock;
  bool folderReady = false;
  std::string folder;
  std::string exeOverride;
  std::function<std::chrono::system_clock::time_point()> clock;
  bool echo = true;
};

// Built on first use, so logging also works from the constructors of other static objects.
LogState& State() {
  static LogState state;
  return state;
}

// Computed once per process (again only after a test changes the executable path).
const std::string& FolderLocked(LogState& st) {
  // The caller must hold the lock, because the cached folder is changed here.
  if (!st.folderReady) {
    const std::string exe = st.exeOverride.empty() ? ExecutablePathNative() : st.exeOverride;
    st.folder = FolderOfExecutable(exe) + "/log/";
    st.folderReady = true;
  }
  return st.folder;
}

}  // namespace

std::string RunLogNarrow(const QString& text) {
  QStringEncoder toLocale(QStringEncoder::System);
  const QByteArray bytes = toLocale.encode(text);
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

void WriteRunLog(const char* text) {
  if (text == nullptr) return;
  LogState& st = State();
  std::string folder;
  std::chrono::system_clock::time_point now;
  bool echo;
  {
    // A replaced clock runs while this lock is held, so it must not log or call the runlog_testing
    // functions: the mutex is not recursive.
    std::lock_guard<std::mutex> hold(st.lock);
    folder = FolderLocked(st);
    now = st.clock ? st.clock() : std::chrono::system_clock::now();
    echo = st.echo;
  }
  ::mkdir(folder.c_str(), 0755);  // one level; failures show up as a failed open below

  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %X", &local);
  // The first ten characters are the YYYY-MM-DD part, so the first line after local midnight opens
  // a new file.
  const std::string date(stamp, 10);
  const std::string time(stamp + 11, 8);

  const std::string file = folder + "ZelBurnCd_log" + date + ".txt";
  std::FILE* f = std::fopen(file.c_str(), "a+");
  if (f == nullptr) return;
  std::fputs(time.c_str(), f);
  std::fputc(' ', f);
  std::fputs(text, f);
  std::fputc('\n', f);
  std::fclose(f);
  // Reached only once the file could be opened; a line that cannot be logged is not echoed either.
  if (echo) {
    std::fputs(text, stdout);
    std::fflush(stdout);
  }
}

// The text passes on as a C string, so an embedded NUL ends the line there.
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
  // Forces the folder to be worked out again on next use; an empty path brings back the real
  // executable's.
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
