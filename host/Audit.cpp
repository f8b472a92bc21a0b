#include "host/AuditControl.h"

#include "core/HostLink.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

namespace zel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kDefaultStore[] = "/Data/Audit/ZelZSAudit.jsonl";
// The flush thread starts a sync this long after the oldest record not yet synced was appended:
// records arriving meanwhile share that sync, and the sync still ends well within 50 ms.
constexpr auto kGatherWindow = std::chrono::milliseconds(20);

// The open store and its flush thread. Pointers, not members, for the lock and the condition: a
// forked child gets fresh ones, since the parent's flush thread does not exist there.
struct Store {
  std::mutex* lock = new std::mutex;
  std::condition_variable* wake = new std::condition_variable;
  std::string path;      // set by SetStorePath; empty: environment or default
  std::string openPath;  // the file fd is open on
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  bool dirty = false;  // appended since the last sync began
  Clock::time_point oldestUnsynced;
  int syncing = 0;  // syncs running on fd without the lock
  bool flusherRunning = false;
  bool stopping = false;  // exit or unload: no flush thread any more, every append syncs itself
};

Store& State();

void PrepareFork() { State().lock->lock(); }
void AfterForkInParent() { State().lock->unlock(); }
void AfterForkInChild() {
  Store& st = State();
  st.lock->unlock();
  st.wake = new std::condition_variable;  // the parent's may count waiters that are gone here
  st.flusherRunning = false;
  st.syncing = 0;
}

Store& State() {
  static Store* store = [] {
    auto* created = new Store;  // records may arrive during static destruction
    ::pthread_atfork(&PrepareFork, &AfterForkInParent, &AfterForkInChild);
    return created;
  }();
  return *store;
}

// One line on standard error, written at once so lines of several threads stay whole.
void Complain(const char* what, const std::string& path, int error) {
  const std::string line =
      std::string("libZelZSAudit: ") + what + " " + path + ": " + std::strerror(error) + "\n";
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

std::string HostFolder() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return ".";
  buf.resize(static_cast<std::size_t>(n));
  const auto slash = buf.rfind('/');
  return slash == std::string::npos ? buf : buf.substr(0, slash);
}

std::string StorePathLocked(const Store& st) {
  if (!st.path.empty()) return st.path;
  if (const char* env = std::getenv(auditstore::kStoreEnvironmentVariable); env != nullptr && *env != 0)
    return env;
  static const std::string byDefault = HostFolder() + kDefaultStore;  // the host does not move
  return byDefault;
}

// Creates every missing folder above `file`.
void MakeParentFolders(const std::string& file) {
  for (std::size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
    ::mkdir(file.substr(0, slash).c_str(), 0755);
  }
}

// A sync that fails for a file that cannot be synced at all (a pipe, /dev/null) is no loss.
bool SyncFailed(int fd) {
  if (::fdatasync(fd) == 0) return false;
  return errno != EINVAL && errno != EROFS;
}

// Waits until no sync runs on the open file, syncs what is left and closes it.
void CloseStoreLocked(Store& st, std::unique_lock<std::mutex>& hold) {
  st.wake->wait(hold, [&st] { return st.syncing == 0; });
  if (st.fd < 0) return;
  if (st.dirty && SyncFailed(st.fd)) Complain("cannot make audit records durable in", st.openPath, errno);
  ::close(st.fd);
  st.fd = -1;
  st.dirty = false;
}

// Makes appended records durable in groups, at most kGatherWindow after the oldest was appended.
void FlushLoop() {
  Store& st = State();
  std::unique_lock<std::mutex> hold(*st.lock);
  for (;;) {
    st.wake->wait(hold, [&st] { return st.stopping || st.dirty; });
    if (st.stopping) break;
    st.wake->wait_until(hold, st.oldestUnsynced + kGatherWindow, [&st] { return st.stopping; });
    if (st.stopping) break;
    if (!st.dirty || st.fd < 0) continue;
    const int fd = st.fd;
    const std::string path = st.openPath;
    st.dirty = false;
    ++st.syncing;
    hold.unlock();
    const bool failed = SyncFailed(fd);
    const int error = errno;
    hold.lock();
    --st.syncing;
    st.wake->notify_all();
    if (failed) Complain("cannot make audit records durable in", path, error);
  }
  st.flusherRunning = false;
  st.wake->notify_all();
}

// Opens the store unless the open file is still the one its path names (it may have been
// removed or replaced, or the path changed).
bool OpenStoreLocked(Store& st, std::unique_lock<std::mutex>& hold, const std::string& path) {
  struct stat now {};
  if (st.fd >= 0 && path == st.openPath && ::stat(path.c_str(), &now) == 0 && now.st_dev == st.device &&
      now.st_ino == st.inode)
    return true;
  CloseStoreLocked(st, hold);
  // Never blocking: the open of a FIFO without a reader fails at once, and a write to a store
  // that cannot take it fails instead of holding the caller's thread (the window's) for good.
  constexpr int kOpenFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = ::open(path.c_str(), kOpenFlags, 0644);
  if (fd < 0 && errno == ENOENT) {
    MakeParentFolders(path);
    fd = ::open(path.c_str(), kOpenFlags, 0644);
  }
  if (fd < 0 || ::fstat(fd, &now) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    Complain("audit record not stored, cannot open", path, error);
    return false;
  }
  // A pipe or socket keeps records only while a reader takes them, and takes a long one in parts.
  if (!S_ISREG(now.st_mode) && !S_ISCHR(now.st_mode)) {
    ::close(fd);
    Complain("audit record not stored, not a regular file:", path, EINVAL);
    return false;
  }
  st.fd = fd;
  st.openPath = path;
  st.device = now.st_dev;
  st.inode = now.st_ino;
  return true;
}

// Appends one line with one write, so it is in the file (and survives the process) when this
// returns, and lines of other writers, in this process or another, never land inside it.
bool AppendLocked(Store& st, std::unique_lock<std::mutex>& hold, const std::string& line) {
  const std::string path = StorePathLocked(st);
  if (!OpenStoreLocked(st, hold, path)) return false;
  ssize_t n = 0;
  do {
    n = ::write(st.fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(line.size())) {
    const bool wasDirty = st.dirty;
    if (!wasDirty) st.oldestUnsynced = Clock::now();
    st.dirty = true;
    if (st.stopping) {
      if (SyncFailed(st.fd)) Complain("cannot make audit records durable in", path, errno);
      st.dirty = false;
    } else if (!st.flusherRunning) {
      st.flusherRunning = true;
      std::thread(&FlushLoop).detach();
    } else if (!wasDirty) {
      st.wake->notify_all();  // the flush thread sleeps until there is something to sync
    }
    return true;
  }
  const int error = n < 0 ? errno : ENOSPC;
  // A line that got through in part is taken back, so the next record starts a line; only
  // while it is still the file's end, so no other writer's line is cut.
  struct stat now {};
  const off_t end = n > 0 ? ::lseek(st.fd, 0, SEEK_CUR) : -1;
  if (end >= n && ::fstat(st.fd, &now) == 0 && now.st_size == end) {
    if (::ftruncate(st.fd, end - n) != 0) Complain("cannot take back a part of a record in", path, errno);
  }
  Complain("audit record not stored in", path, error);
  return false;
}

// Runs when the library is unloaded or the process exits: the flush thread ends and what it has
// not synced yet is synced now.
__attribute__((destructor)) void FlushAtUnload() {
  Store& st = State();
  std::unique_lock<std::mutex> hold(*st.lock);
  st.stopping = true;
  st.wake->notify_all();
  st.wake->wait(hold, [&st] { return !st.flusherRunning; });
  CloseStoreLocked(st, hold);
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendEscape(std::string& out, char16_t unit) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(unit));
  out += buf;
}

std::string LocalTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&t, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  char zone[8];
  std::strftime(zone, sizeof zone, "%z", &local);  // +hhmm
  char out[64];
  std::snprintf(out, sizeof out, "%s.%03d%.3s:%.2s", date, static_cast<int>(ms), zone, zone + 3);
  return out;
}

}  // namespace

namespace auditstore {

std::string JsonString(const char16_t* text) {
  if (text == nullptr) return "null";
  std::string out;
  out.reserve(std::char_traits<char16_t>::length(text) * 3 + 2);
  out += '"';
  for (const char16_t* p = text; *p != 0; ++p) {
    const char16_t u = *p;
    if (u >= 0x20 && u < 0x7F && u != u'"' && u != u'\\') {
      out += static_cast<char>(u);
      continue;
    }
    switch (u) {
      case u'"':
        out += "\\\"";
        continue;
      case u'\\':
        out += "\\\\";
        continue;
      case u'\n':
        out += "\\n";
        continue;
      case u'\r':
        out += "\\r";
        continue;
      case u'\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (u < 0x20 || u == 0x7F) {
      AppendEscape(out, u);
    } else if (u >= 0xD800 && u <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                          (static_cast<char32_t>(p[1]) - 0xDC00));
      ++p;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendEscape(out, u);  // a lone surrogate has no UTF-8 form
    } else {
      AppendUtf8(out, u);
    }
  }
  out += '"';
  return out;
}

void SetStorePath(const std::string& path) {
  Store& st = State();
  std::lock_guard<std::mutex> hold(*st.lock);
  st.path = path;
}

std::string StorePath() {
  Store& st = State();
  std::lock_guard<std::mutex> hold(*st.lock);
  return StorePathLocked(st);
}

}  // namespace auditstore

ZEL_HOST_API std::int32_t BrevaneWriteLogW(std::int32_t type, const char16_t* category, const char16_t* record,
                              const char16_t* message, const char16_t* result, const char16_t* tag) {
  using auditstore::JsonString;
  const std::string line = "{\"time\":\"" + LocalTimestamp() + "\",\"type\":" + std::to_string(type) +
                           ",\"category\":" + JsonString(category) + ",\"record\":" + JsonString(record) +
                           ",\"message\":" + JsonString(message) + ",\"result\":" + JsonString(result) +
                           ",\"tag\":" + JsonString(tag) + "}\n";
  Store& st = State();
  std::unique_lock<std::mutex> hold(*st.lock);
  return AppendLocked(st, hold, line) ? 1 : 0;
}

}  // namespace zel
