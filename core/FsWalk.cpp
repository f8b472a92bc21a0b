#include "core/FsWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <unordered_set>
#include <utility>

namespace zel {

namespace fswalk {
namespace {

struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FolderId&) const = default;
};

struct FolderIdHash {
  std::size_t operator()(const FolderId& id) const {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.ino) * 0x9E3779B97F4A7C15ull ^
                                      static_cast<std::uint64_t>(id.dev));
  }
};

FolderId IdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

bool IsDotOrDotDot(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

// Status of one name in an open folder, links followed. Returns 0 or an errno value; viaLink
// tells whether the name itself is a link.
int StatChild(int dirFd, const char* name, unsigned char type, struct stat& st, bool& viaLink) {
  viaLink = type == DT_LNK;
  if (type == DT_UNKNOWN) {
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISLNK(st.st_mode)) return 0;
    viaLink = true;
  }
  if (fstatat(dirFd, name, &st, 0) != 0) return errno;
  return 0;
}

// Maps a failed examination of one child to its problem kind.
WalkProblem ProblemOf(int error) {
  if (error == ENOENT) return WalkProblem::Gone;
  if (error == ELOOP) return WalkProblem::Loop;
  return WalkProblem::Unreadable;
}

class Walker {
 public:
  Walker(WalkVisitor& visitor, const std::atomic<bool>* cancel) : visitor_(visitor), cancel_(cancel) {}

  WalkResult Run(const std::string& root) {
    WalkResult result;
    struct stat st;
    if (stat(root.c_str(), &st) != 0) return Failed(root, errno);
    if (!S_ISDIR(st.st_mode)) return Failed(root, ENOTDIR);
    DIR* dir = nullptr;
    int waited = 0;
    do {
      dir = opendir(root.c_str());
    } while (!dir && WaitForDescriptor(errno, &waited));
    if (!dir) return Failed(root, errno);
    path_ = root;
    // The root "/" already ends in the separator; "/a/" must not give "/a//b".
    while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
    relativeStart_ = path_ == "/" ? 1 : path_.size() + 1;
    chain_.push_back(IdOf(st));
    entered_.insert(IdOf(st));
    const WalkStep step = WalkContent(dir, 1);
    closedir(dir);
    if (step == WalkStep::Stop) result.status = cancelled_ ? WalkStatus::Cancelled : WalkStatus::Stopped;
    return result;
  }

 private:
  static WalkResult Failed(const std::string& root, int error) {
    WalkResult r;
    r.status = WalkStatus::RootFailed;
    r.error = error;
    r.errorPath = root;
    return r;
  }

  bool Cancelled() {
    if (cancel_ && cancel_->load(std::memory_order_relaxed)) {
      cancelled_ = true;
      return true;
    }
    return false;
  }

  std::string_view Relative() const {
    return std::string_view(path_).substr(std::min(relativeStart_, path_.size()));
  }

  WalkStep WalkContent(DIR* dir, int depth) {
    const int fd = dirfd(dir);
    for (;;) {
      if (Cancelled()) return WalkStep::Stop;
      errno = 0;
      struct dirent* ent = readdir(dir);
      if (!ent) {
        if (errno != 0) {
          if (visitor_.OnProblem(path_, WalkProblem::Unreadable, errno) == WalkStep::Stop)
            return WalkStep::Stop;
        }
        return WalkStep::Continue;
      }
      if (IsDotOrDotDot(ent->d_name)) continue;
      const std::size_t parentLen = path_.size();
      if (path_.back() != '/') path_.push_back('/');
      path_.append(ent->d_name);
      const WalkStep step = VisitChild(fd, ent->d_name, ent->d_type, depth);
      path_.resize(parentLen);
      if (step == WalkStep::Stop) return WalkStep::Stop;
    }
  }

  WalkStep VisitChild(int dirFd, const char* name, unsigned char type, int depth) {
    struct stat st;
    bool viaLink = false;
    if (const int err = StatChild(dirFd, name, type, st, viaLink); err != 0) {
      return visitor_.OnProblem(path_, ProblemOf(err), err);
    }
    const WalkItem item{path_, Relative(), std::string_view(name), st, depth, viaLink, dirFd};
    if (S_ISREG(st.st_mode)) return visitor_.OnFile(item);
    if (!S_ISDIR(st.st_mode)) return visitor_.OnProblem(path_, WalkProblem::Unsupported, 0);

    const FolderId id = IdOf(st);
    bool onChain = false;
    for (const FolderId& up : chain_) onChain = onChain || up == id;
    if (onChain || (viaLink && entered_.count(id) != 0)) {
      return visitor_.OnProblem(path_, WalkProblem::Loop, 0);
    }
    int childFd = -1;
    int waited = 0;
    do {
      childFd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (childFd < 0 && WaitForDescriptor(errno, &waited));
    DIR* child = childFd >= 0 ? fdopendir(childFd) : nullptr;
    if (!child) {
      const int err = errno;
      if (childFd >= 0) close(childFd);
      return visitor_.OnProblem(path_, ProblemOf(err), err);
    }
    entered_.insert(id);
    WalkStep step = visitor_.OnEnterFolder(item);
    if (step == WalkStep::Continue) {
      chain_.push_back(id);
      step = WalkContent(child, depth + 1);
      chain_.pop_back();
    }
    closedir(child);
    if (step == WalkStep::Stop) return step;
    // The content's longer paths may have moved the path buffer: take the views afresh.
    const WalkItem leaving{path_, Relative(), std::string_view(name), st, depth, viaLink, dirFd};
    return visitor_.OnLeaveFolder(leaving) == WalkStep::Stop ? WalkStep::Stop : WalkStep::Continue;
  }

  WalkVisitor& visitor_;
  const std::atomic<bool>* cancel_;
  bool cancelled_ = false;
  std::string path_;
  std::size_t relativeStart_ = 0;
  std::vector<FolderId> chain_;
  std::unordered_set<FolderId, FolderIdHash> entered_;
};

class SizeVisitor : public WalkVisitor {
 public:
  explicit SizeVisitor(UnreadablePart unreadable) : unreadable_(unreadable) {}
  WalkStep OnFile(const WalkItem& file) override {
    if (TooLong(file.path)) return WalkStep::Stop;
    bytes += static_cast<std::uint64_t>(file.st.st_size);
    return WalkStep::Continue;
  }
  WalkStep OnEnterFolder(const WalkItem& folder) override {
    return TooLong(folder.path) ? WalkStep::Stop : WalkStep::Continue;
  }
  WalkStep OnProblem(std::string_view path, WalkProblem problem, int err) override {
    if (TooLong(path)) return WalkStep::Stop;
    if (problem != WalkProblem::Unreadable || unreadable_ == UnreadablePart::Skip) return WalkStep::Continue;
    error = err;
    errorPath.assign(path);
    return WalkStep::Stop;
  }
  std::uint64_t bytes = 0;
  int error = 0;
  std::string errorPath;

 private:
  // A path the system cannot open by name (PATH_MAX counts the terminating NUL) fails a strict
  // measurement, so the tree is refused before anything of it is written.
  bool TooLong(std::string_view path) {
    if (unreadable_ == UnreadablePart::Skip || path.size() < PATH_MAX) return false;
    error = ENAMETOOLONG;
    errorPath.assign(path);
    return true;
  }
  UnreadablePart unreadable_;
};

}  // namespace

bool WaitForDescriptor(int error, int* waitedMs) {
  if ((error != EMFILE && error != ENFILE) || *waitedMs >= kDescriptorWaitMs) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(kDescriptorRetryMs));
  *waitedMs += kDescriptorRetryMs;
  errno = error;
  return true;
}

WalkResult WalkFolder(const std::string& root, WalkVisitor& visitor, const std::atomic<bool>* cancel) {
  return Walker(visitor, cancel).Run(root);
}

int StatPath(const std::string& path, struct stat& st) { return stat(path.c_str(), &st) == 0 ? 0 : errno; }

int CheckReadableFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  int result = 0;
  if (fstat(fd, &st) != 0) {
    result = errno;
  } else if (S_ISDIR(st.st_mode)) {
    result = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    result = EINVAL;
  }
  close(fd);
  return result;
}

int ReadFolder(const std::string& folder, std::vector<FolderEntry>& out) {
  out.clear();
  DIR* dir = opendir(folder.c_str());
  if (!dir) return errno;
  const int fd = dirfd(dir);
  int result = 0;
  for (;;) {
    errno = 0;
    struct dirent* ent = readdir(dir);
    if (!ent) {
      result = errno;
      break;
    }
    if (IsDotOrDotDot(ent->d_name)) continue;
    FolderEntry e;
    if (StatChild(fd, ent->d_name, ent->d_type, e.st, e.viaLink) != 0) continue;
    if (!S_ISREG(e.st.st_mode) && !S_ISDIR(e.st.st_mode)) continue;
    e.name = ent->d_name;
    out.push_back(std::move(e));
  }
  closedir(dir);
  return result;
}

Measurement MeasureFile(const std::string& path) {
  Measurement m;
  struct stat st;
  if (const int err = StatPath(path, st); err != 0) {
    m.error = err;
  } else if (!S_ISREG(st.st_mode)) {
    m.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  } else {
    m.ok = true;
    m.bytes = static_cast<std::uint64_t>(st.st_size);
    return m;
  }
  m.errorPath = path;
  return m;
}

Measurement MeasureFolder(const std::string& folder, UnreadablePart unreadable,
                          const std::atomic<bool>* cancel) {
  SizeVisitor sizes(unreadable);
  const WalkResult walked = WalkFolder(folder, sizes, cancel);
  Measurement m;
  switch (walked.status) {
    case WalkStatus::Completed:
      m.ok = true;
      m.bytes = sizes.bytes;
      break;
    case WalkStatus::Stopped:
      m.error = sizes.error;
      m.errorPath = sizes.errorPath;
      break;
    case WalkStatus::Cancelled:
      m.error = ECANCELED;
      m.errorPath = folder;
      break;
    case WalkStatus::RootFailed:
      m.error = walked.error;
      m.errorPath = walked.errorPath;
      break;
  }
  return m;
}

}  // namespace fswalk

}  // namespace zel
