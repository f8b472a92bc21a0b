#include "host/AuditControl.h"

#include "core/HostLink.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <thread>

namespace zel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kDefaultStore[] = "/Data/Audit/ZelZSAudit.jsonl";
// The flush thread starts a sync this long after the oldest record not yet synced was appended:
// records arriving meanwhile share that sync, and the sync still ends well within 50 ms.
constexpr auto kGatherWindow = std::chrono::milliseconds(20);
// What moves the store away from its path: on the file, a removal (its link count changes, also
// when another file is renamed over it) or a rename; on a folder above it, a rename or removal.
constexpr std::uint32_t kFileEvents = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_DONT_FOLLOW;
constexpr std::uint32_t kFolderEvents = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// Polls as changed once after every mount or unmount in the process's namespace.
constexpr char kMountTable[] = "/proc/self/mounts";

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
  // While the watch is set, nothing that could make the path name another file has happened when
  // neither descriptor is ready, so a record needs no stat of the path. -1: stat every record.
  int watch = -1;            // inotify: the file and every folder above it
  int mounts = -1;           // the mount table
  int ready = -1;            // epoll of the two: asked without a poll of each
  bool unwatchable = false;  // the open store cannot be watched (a relative path or a symbolic link in it)
  bool dirty = false;        // appended since the last sync began
  Clock::time_point oldestUnsynced;
  int syncing = 0;  // syncs running on fd without the lock
  bool flusherRunning = false;
  bool stopping = false;  // exit or unload: no flush thread any more, every append syncs itself
};

Store& State();

void PrepareFork() { State().lock->lock(); }
void AfterForkInParent() { State().lock->unlock(); }
void DropWatchLocked(Store& st) {
  for (int* fd : {&st.ready, &st.watch, &st.mounts}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void AfterForkInChild() {
  Store& st = State();
  st.lock->unlock();
  DropWatchLocked(st);  // shared with the parent, which would take the events: the child sets its own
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

// Not copied: a record is stored without an allocation.
const char* StorePathLocked(const Store& st) {
  if (!st.path.empty()) return st.path.c_str();
  if (const char* env = std::getenv(auditstore::kStoreEnvironmentVariable); env != nullptr && *env != 0)
    return env;
  static const std::string byDefault = HostFolder() + kDefaultStore;  // the host does not move
  return byDefault.c_str();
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
  DropWatchLocked(st);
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

bool IsOpenFile(const Store& st, const char* path) {
  struct stat now {};
  return ::stat(path, &now) == 0 && now.st_dev == st.device && now.st_ino == st.inode;
}

bool IsCanonical(const std::string& path) {
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) != nullptr && path == real;
}

// Watches the open store and every folder above it, so the next records need no stat of the path
// until something happens there. Only for a path without symbolic links, "." or "..": a link
// could be changed without an event on what the watch sees. Leaves the watch unset on any failure.
void WatchStoreLocked(Store& st) {
  if (!IsCanonical(st.openPath)) {
    st.unwatchable = true;
    return;
  }
  st.watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  st.mounts = ::open(kMountTable, O_RDONLY | O_CLOEXEC);
  st.ready = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event changed{};
  changed.events = EPOLLIN;
  bool watched = st.watch >= 0 && st.mounts >= 0 && st.ready >= 0 &&
                 ::epoll_ctl(st.ready, EPOLL_CTL_ADD, st.watch, &changed) == 0;
  changed.events = EPOLLPRI;
  watched = watched && ::epoll_ctl(st.ready, EPOLL_CTL_ADD, st.mounts, &changed) == 0 &&
            ::inotify_add_watch(st.watch, st.openPath.c_str(), kFileEvents) >= 0;
  for (std::size_t slash = st.openPath.find('/', 1); watched && slash != std::string::npos;
       slash = st.openPath.find('/', slash + 1)) {
    watched = ::inotify_add_watch(st.watch, st.openPath.substr(0, slash).c_str(), kFolderEvents) >= 0;
  }
  // Checked once more with the watch set: a change before it was set shows here, any later one as an event.
  if (!watched || !IsOpenFile(st, st.openPath.c_str()) || !IsCanonical(st.openPath)) {
    DropWatchLocked(st);
    st.unwatchable = true;
  }
}

// True when the open file is still the one `path` names (it may have been removed or replaced,
// or the path changed).
bool StillTheStoreLocked(Store& st, const char* path) {
  if (st.fd < 0 || path != st.openPath) return false;
  if (st.ready >= 0) {
    epoll_event changed{};
    if (::epoll_wait(st.ready, &changed, 1, 0) == 0) return true;
    // Something happened (perhaps only a change of the file's mode): the path decides, and a
    // fresh watch is set if it still names the open file.
    DropWatchLocked(st);
  }
  if (!IsOpenFile(st, path)) return false;
  if (!st.unwatchable) WatchStoreLocked(st);
  return true;
}

// Opens the store unless the open file is still the one its path names.
bool OpenStoreLocked(Store& st, std::unique_lock<std::mutex>& hold, const char* storePath) {
  if (StillTheStoreLocked(st, storePath)) return true;
  const std::string path = storePath;  // the close lets go of the lock, and the path may change meanwhile
  CloseStoreLocked(st, hold);
  // Never blocking: the open of a FIFO without a reader fails at once, and a write to a store
  // that cannot take it fails instead of holding the caller's thread (the window's) for good.
  constexpr int kOpenFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = ::open(path.c_str(), kOpenFlags, 0644);
  if (fd < 0 && errno == ENOENT) {
    MakeParentFolders(path);
    fd = ::open(path.c_str(), kOpenFlags, 0644);
  }
  struct stat now {};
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
  st.unwatchable = false;
  return true;
}

// Appends one line with one write, so it is in the file (and survives the process) when this
// returns, and lines of other writers, in this process or another, never land inside it.
bool AppendLocked(Store& st, std::unique_lock<std::mutex>& hold, std::string_view line) {
  if (!OpenStoreLocked(st, hold, StorePathLocked(st))) return false;
  const std::string& path = st.openPath;
  ssize_t n = 0;
  do {
    n = ::write(st.fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(line.size())) {
    const bool wasDirty = st.dirty;
    if (!wasDirty) st.oldestUnsynced = Clock::now();
    st.dirty = true;
    if (st.stopping) {
      if (SyncFailed(st.fd)) {
        const int error = errno;
        Complain("cannot make audit records durable in", path, error);
      }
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
    if (::ftruncate(st.fd, end - n) != 0) {
      const int truncateError = errno;
      Complain("cannot take back a part of a record in", path, truncateError);
    }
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

// At most 6 bytes for a unit ("\uXXXX"); a pair of surrogates takes 4.
constexpr std::size_t kMaxJsonBytesPerUnit = 6;
constexpr char kHexDigits[] = "0123456789abcdef";
#if defined(__SSE2__)
constexpr std::ptrdiff_t kUnitsAtOnce = 8;
#endif

char* PutEscape(char* out, char16_t unit) {
  *out++ = '\\';
  *out++ = 'u';
  for (int shift = 12; shift >= 0; shift -= 4) *out++ = kHexDigits[(unit >> shift) & 0xF];
  return out;
}

char* PutUtf8(char* out, char32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// A line built in place. The bytes past its length are room made before and kept, so writing into
// it costs neither a check per byte nor clearing the room again.
class Line {
 public:
  void Clear() { length_ = 0; }
  // At least `bytes` bytes of room at the end; End() marks how many were used.
  char* Room(std::size_t bytes) {
    if (length_ + bytes > buffer_.size()) buffer_.resize(std::max(2 * buffer_.size(), length_ + bytes));
    return buffer_.data() + length_;
  }
  void End(const char* end) { length_ = static_cast<std::size_t>(end - buffer_.data()); }
  void Append(std::string_view text) {
    std::memcpy(Room(text.size()), text.data(), text.size());
    length_ += text.size();
  }
  std::string_view Text() const { return {buffer_.data(), length_}; }

 private:
  std::string buffer_;
  std::size_t length_ = 0;
};

// Appends the JSON string of `text` (see auditstore::JsonString): room for the longest form is
// made once, so no unit costs a check of the room left.
void AppendJsonString(Line& line, const char16_t* text) {
  if (text == nullptr) {
    line.Append("null");
    return;
  }
  const std::size_t length = std::char_traits<char16_t>::length(text);
  char* out = line.Room(length * kMaxJsonBytesPerUnit + 2);
  *out++ = '"';
  const char16_t* const end = text + length;
  for (const char16_t* p = text; p < end; ++p) {
#if defined(__SSE2__)
    // Most of a record is printable ASCII: eight such units at a time are their own bytes.
    while (end - p >= kUnitsAtOnce) {
      const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // Signed: a unit from U+8000 on is below U+0020 here too.
      const __m128i escaped = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi16(units, _mm_set1_epi16(0x20)),
                                                        _mm_cmpgt_epi16(units, _mm_set1_epi16(0x7E))),
                                           _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16(u'"')),
                                                        _mm_cmpeq_epi16(units, _mm_set1_epi16(u'\\'))));
      if (_mm_movemask_epi8(escaped) != 0) break;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(units, units));
      out += kUnitsAtOnce;
      p += kUnitsAtOnce;
    }
    if (p == end) break;
#endif
    const char16_t u = *p;
    if (u >= 0x20 && u < 0x7F && u != u'"' && u != u'\\') {
      *out++ = static_cast<char>(u);
      continue;
    }
    const char shortForm = u == u'"'    ? '"'
                           : u == u'\\' ? '\\'
                           : u == u'\n' ? 'n'
                           : u == u'\r' ? 'r'
                           : u == u'\t' ? 't'
                                        : 0;
    if (shortForm != 0) {
      *out++ = '\\';
      *out++ = shortForm;
    } else if (u < 0x20 || u == 0x7F) {
      out = PutEscape(out, u);
    } else if (u >= 0xD800 && u <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      out = PutUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                             (static_cast<char32_t>(p[1]) - 0xDC00));
      ++p;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out = PutEscape(out, u);  // a lone surrogate has no UTF-8 form
    } else {
      out = PutUtf8(out, u);
    }
  }
  *out++ = '"';
  line.End(out);
}

// The local time of one second as a record shows it, formatted once for all the records stored in
// that second: "2026-01-31T13:45:07." and the zone, "+01:00". Kept per thread, without a lock.
struct SecondText {
  std::tm local{};  // the second and zone of the text; none before the first record
  char date[40] = {};
  char zone[8] = {};
};

bool SameText(const std::tm& a, const std::tm& b) {
  return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday &&
         a.tm_mon == b.tm_mon && a.tm_year == b.tm_year && a.tm_gmtoff == b.tm_gmtoff;
}

// Appends the time of now, "2026-01-31T13:45:07.123+01:00". The local time is asked for every
// record, so a change of the zone shows at once; only its formatting is kept, in `second`.
void AppendLocalTimestamp(Line& line, SecondText& second) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&t, &local);
  if (second.date[0] == 0 || !SameText(local, second.local)) {
    second.local = local;
    const std::size_t length =
        std::strftime(second.date, sizeof second.date - 1, "%Y-%m-%dT%H:%M:%S", &local);
    second.date[length] = '.';
    second.date[length + 1] = 0;
    char zone[8];
    std::strftime(zone, sizeof zone, "%z", &local);  // +hhmm
    std::snprintf(second.zone, sizeof second.zone, "%.3s:%.2s", zone, zone + 3);
  }
  line.Append(second.date);
  if (ms >= 0) {
    const char digits[] = {static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                           static_cast<char>('0' + ms % 10)};
    line.Append(std::string_view(digits, sizeof digits));
  } else {
    char digits[8];  // before 1970
    line.Append(std::string_view(digits, static_cast<std::size_t>(std::snprintf(digits, sizeof digits, "%03d",
                                                                                static_cast<int>(ms)))));
  }
  line.Append(second.zone);
}

// What a thread keeps from record to record, in one piece (one look-up of the thread's storage).
struct Scratch {
  Line line;
  SecondText second;
};

}  // namespace

namespace auditstore {

std::string JsonString(const char16_t* text) {
  Line out;
  AppendJsonString(out, text);
  return std::string(out.Text());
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

ZEL_HOST_API std::int32_t BrevaneWriteLogW(std::int32_t type, const char16_t* category,
                                           const char16_t* record, const char16_t* message,
                                           const char16_t* result, const char16_t* tag) {
  // Built in place in a buffer the thread keeps, so a record allocates nothing once it has grown.
  thread_local Scratch scratch;
  Line& line = scratch.line;
  line.Clear();
  line.Append("{\"time\":\"");
  AppendLocalTimestamp(line, scratch.second);
  line.Append("\",\"type\":");
  line.Append(std::to_string(type));
  line.Append(",\"category\":");
  AppendJsonString(line, category);
  line.Append(",\"record\":");
  AppendJsonString(line, record);
  line.Append(",\"message\":");
  AppendJsonString(line, message);
  line.Append(",\"result\":");
  AppendJsonString(line, result);
  line.Append(",\"tag\":");
  AppendJsonString(line, tag);
  line.Append("}\n");
  Store& st = State();
  std::unique_lock<std::mutex> hold(*st.lock);
  return AppendLocked(st, hold, line.Text()) ? 1 : 0;
}

}  // namespace zel
