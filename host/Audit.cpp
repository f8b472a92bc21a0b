#include "host/AuditControl.h"

#include "core/HostLink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace {

constexpr char kDefaultStore[] = "/Data/Audit/ZelZSAudit.jsonl";

struct Store {
  std::mutex lock;
  std::string path;  // set by SetStorePath; empty: environment or default
};

Store& State() {
  static Store* store = new Store;  // records may arrive during static destruction
  return *store;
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
  if (const char* env = std::getenv(zelaudit::kStoreEnvironmentVariable); env != nullptr && *env != 0)
    return env;
  return HostFolder() + kDefaultStore;
}

// Creates every missing folder above `file`.
void MakeParentFolders(const std::string& file) {
  for (std::size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
    ::mkdir(file.substr(0, slash).c_str(), 0755);
  }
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

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

namespace zelaudit {

std::string JsonString(const char16_t* text) {
  if (text == nullptr) return "null";
  std::string out = "\"";
  for (const char16_t* p = text; *p != 0; ++p) {
    const char16_t u = *p;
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
  std::lock_guard<std::mutex> hold(st.lock);
  st.path = path;
}

std::string StorePath() {
  Store& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  return StorePathLocked(st);
}

}  // namespace zelaudit

std::int32_t BrevaneWriteLogW(std::int32_t type, const char16_t* category, const char16_t* record,
                              const char16_t* message, const char16_t* result, const char16_t* tag) {
  using zelaudit::JsonString;
  const std::string line = "{\"time\":\"" + LocalTimestamp() + "\",\"type\":" + std::to_string(type) +
                           ",\"category\":" + JsonString(category) + ",\"record\":" + JsonString(record) +
                           ",\"message\":" + JsonString(message) + ",\"result\":" + JsonString(result) +
                           ",\"tag\":" + JsonString(tag) + "}\n";
  Store& st = State();
  // One writer at a time, so lines of concurrent callers never interleave.
  std::lock_guard<std::mutex> hold(st.lock);
  const std::string path = StorePathLocked(st);
  MakeParentFolders(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  const off_t end = ::lseek(fd, 0, SEEK_END);
  bool stored = WriteAll(fd, line) && ::fsync(fd) == 0;
  // A line that did not get through whole is taken back, so the next record starts a line.
  if (!stored && end >= 0 && ::ftruncate(fd, end) == 0) ::fsync(fd);
  if (::close(fd) != 0) stored = false;
  return stored ? 1 : 0;
}
