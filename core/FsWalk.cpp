#include "core/FsWalk.h"

#include "core/UsableCores.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

namespace zel {

namespace fswalk {
namespace {

// Inode numbers repeat on different file systems, so a folder is identified only together with its
// device.
struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FolderId&) const = default;
};

struct FolderIdHash {
  std::size_t operator()(const FolderId& id) const {
    // Multiplying first keeps small numbers from colliding: with a plain XOR, inode 1 on device 2
    // and inode 2 on device 1 would both give 3.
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
  // Some file systems report no type in the directory entry, so the name itself is examined first;
  // if it is not a link, that status is already the final one.
  if (type == DT_UNKNOWN) {
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISLNK(st.st_mode)) return 0;
    viaLink = true;
  }
  // Follows the link. A link whose target is missing gives ENOENT, which ProblemOf turns into
  // Gone.
  if (fstatat(dirFd, name, &st, 0) != 0) return errno;
  return 0;
}

// A folder of at least this many entries has them examined on helper threads ahead of the visitor
// (a status each is most of a walk's time); a smaller one is walked entry by entry.
constexpr std::size_t kParallelStatEntries = 64;
// Helper threads of one walk at most, beside the walking thread.
constexpr int kMaxStatHelpers = 3;

// The entries of one open folder, each examined by whichever thread claims it first.
struct FolderBatch {
  enum State : int { kUnclaimed, kClaimed, kDone };
  struct Entry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
    int error = 0;
    bool viaLink = false;
    struct stat st {};
    std::atomic<int> state{kUnclaimed};
  };

  explicit FolderBatch(int folderFd) : fd(folderFd) {}

  // Examines entry `i` unless another thread claimed it; true when this call did.
  bool Examine(std::size_t i) {
    Entry& e = entries[i];
    int expected = kUnclaimed;
    if (!e.state.compare_exchange_strong(expected, kClaimed)) return false;
    e.error = StatChild(fd, e.name.c_str(), e.type, e.st, e.viaLink);
    e.state.store(kDone, std::memory_order_release);
    e.state.notify_all();
    return true;
  }

  // Entry `i` examined, by this thread when no helper has claimed it yet.
  Entry& Ready(std::size_t i) {
    Examine(i);
    Entry& e = entries[i];
    for (int state = e.state.load(std::memory_order_acquire); state != kDone;
         state = e.state.load(std::memory_order_acquire)) {
      e.state.wait(state);
    }
    return e;
  }

  const int fd;
  std::deque<Entry> entries;
  std::atomic<std::size_t> next{0};  // the first entry the helpers have not claimed
  std::atomic<bool> abandoned{false};
  int helpers = 0;  // helpers examining entries of this batch now, under StatHelpers' lock
};

// Helper threads that examine the entries of large folders ahead of the walking thread, so the
// visitor still sees every entry in the order the file system lists them. They allocate and free
// nothing: what the image's library orders by address (its folders) is laid out as on one thread.
class StatHelpers {
 public:
  StatHelpers() = default;
  StatHelpers(const StatHelpers&) = delete;
  StatHelpers& operator=(const StatHelpers&) = delete;
  ~StatHelpers() {
    {
      std::lock_guard hold(lock_);
      ending_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Starts up to `count` helpers; false when none could be started.
  bool Start(int count) {
    for (int i = 0; i < count; ++i) {
      try {
        threads_.emplace_back([this] { Help(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    return !threads_.empty();
  }

  void Post(FolderBatch* batch) {
    {
      std::lock_guard hold(lock_);
      batches_.push_back(batch);
    }
    wake_.notify_all();
  }

  // No helper touches the batch (or its folder's descriptor) once this returns.
  void Withdraw(FolderBatch* batch) {
    batch->abandoned = true;
    std::unique_lock hold(lock_);
    batches_.erase(std::remove(batches_.begin(), batches_.end(), batch), batches_.end());
    idle_.wait(hold, [batch] { return batch->helpers == 0; });
  }

 private:
  void Help() {
    for (;;) {
      FolderBatch* batch = nullptr;
      {
        std::unique_lock hold(lock_);
        wake_.wait(hold, [this] { return ending_ || !batches_.empty(); });
        if (ending_) return;
        batch = batches_.back();  // the deepest folder: the walk needs it first
        ++batch->helpers;
      }
      while (!batch->abandoned.load(std::memory_order_relaxed)) {
        const std::size_t i = batch->next.fetch_add(1);
        if (i >= batch->entries.size()) break;
        batch->Examine(i);
      }
      {
        std::lock_guard hold(lock_);
        batches_.erase(std::remove(batches_.begin(), batches_.end(), batch), batches_.end());
        --batch->helpers;
      }
      idle_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;  // a helper has let go of a batch
  std::vector<FolderBatch*> batches_;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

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
    // Relaxed order is enough, because the walk reads no other data on the strength of this flag.
    if (cancel_ && cancel_->load(std::memory_order_relaxed)) {
      cancelled_ = true;
      return true;
    }
    return false;
  }

  std::string_view Relative() const {
    // The min keeps substr from throwing when the path is no longer than the root.
    return std::string_view(path_).substr(std::min(relativeStart_, path_.size()));
  }

  // With helpers to hand, the folder is listed whole first and a large one's entries examined by
  // them ahead of the visitor; otherwise entry by entry.
  WalkStep WalkContent(DIR* dir, int depth) {
    const int fd = dirfd(dir);
    if (helpersUsable_) {
      FolderBatch batch(fd);
      int readError = 0;
      for (bool ended = false; !ended;) {
        if (Cancelled()) return WalkStep::Stop;
        ended = ReadEntry(dir, batch, &readError);
      }
      const bool posted = batch.entries.size() >= kParallelStatEntries && Helpers() != nullptr;
      if (posted) helpers_->Post(&batch);
      const WalkStep step = WalkBatch(batch, readError, depth);
      if (posted) helpers_->Withdraw(&batch);
      return step;
    }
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

  // Reads the next entry of `dir` into `batch`; true at the folder's end (`*error` set when the
  // listing failed there).
  static bool ReadEntry(DIR* dir, FolderBatch& batch, int* error) {
    for (;;) {
      errno = 0;
      struct dirent* ent = readdir(dir);
      if (!ent) {
        *error = errno;
        return true;
      }
      if (IsDotOrDotDot(ent->d_name)) continue;
      FolderBatch::Entry& e = batch.entries.emplace_back();
      e.name = ent->d_name;
      e.type = ent->d_type;
      return false;
    }
  }

  // The listed folder's entries in their order, each examined by a helper or, when none has
  // claimed it yet, here; then the failure that ended the listing, as the entry-by-entry walk.
  WalkStep WalkBatch(FolderBatch& batch, int readError, int depth) {
    for (std::size_t i = 0; i < batch.entries.size(); ++i) {
      if (Cancelled()) return WalkStep::Stop;
      const FolderBatch::Entry& e = batch.Ready(i);
      const std::size_t parentLen = path_.size();
      if (path_.back() != '/') path_.push_back('/');
      path_.append(e.name);
      const WalkStep step = VisitExamined(batch.fd, e.name.c_str(), e.error, e.st, e.viaLink, depth);
      path_.resize(parentLen);
      if (step == WalkStep::Stop) return WalkStep::Stop;
    }
    if (Cancelled()) return WalkStep::Stop;
    if (readError != 0 && visitor_.OnProblem(path_, WalkProblem::Unreadable, readError) == WalkStep::Stop) {
      return WalkStep::Stop;
    }
    return WalkStep::Continue;
  }

  // The helpers of this walk, started with its first large folder; none when none could start.
  StatHelpers* Helpers() {
    if (helpers_ == nullptr && helpersUsable_) {
      helpers_ = std::make_unique<StatHelpers>();
      if (!helpers_->Start(std::min(kMaxStatHelpers, UsableCores() - 1))) {
        helpers_.reset();
        helpersUsable_ = false;
      }
    }
    return helpers_.get();
  }

  WalkStep VisitChild(int dirFd, const char* name, unsigned char type, int depth) {
    struct stat st;
    bool viaLink = false;
    const int err = StatChild(dirFd, name, type, st, viaLink);
    return VisitExamined(dirFd, name, err, st, viaLink, depth);
  }

  WalkStep VisitExamined(int dirFd, const char* name, int err, const struct stat& st, bool viaLink, int depth) {
    if (err != 0) return visitor_.OnProblem(path_, ProblemOf(err), err);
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
  bool helpersUsable_ = UsableCores() > 1;
  std::unique_ptr<StatHelpers> helpers_;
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
    // Counted per name: a file with two hard links in the tree adds its size twice.
    bytes += static_cast<std::uint64_t>(file.st.st_size);
    return WalkStep::Continue;
  }
  WalkStep OnEnterFolder(const WalkItem& folder) override {
    return TooLong(folder.path) ? WalkStep::Stop : WalkStep::Continue;
  }
  WalkStep OnProblem(std::string_view path, WalkProblem problem, int err) override {
    if (TooLong(path)) return WalkStep::Stop;
    // Gone, Loop and Unsupported do not fail a measurement; only Unreadable does, and only when
    // unreadable parts are not skipped.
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
    // With a PATH_MAX of 4096, a path of 4095 bytes still passes and one of 4096 is refused.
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
  // The open itself tests the read permission. O_NONBLOCK keeps it from waiting on a pipe without
  // a writer, and O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  int result = 0;
  // Asks the open descriptor and not the path, so the type belongs to what was really opened.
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
      // errno is still 0 at the normal end, which makes the result 0. After a read error, the
      // entries read so far stay in the output.
      result = errno;
      break;
    }
    if (IsDotOrDotDot(ent->d_name)) continue;
    FolderEntry e;
    // Names that vanished or cannot be examined, such as dangling links, are left out without an
    // error.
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
    // A folder gets its own error code, so the caller can tell it from a pipe or a device.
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
      // Only a completed walk hands the sum on; a partial one is dropped.
      m.bytes = sizes.bytes;
      break;
    case WalkStatus::Stopped:
      // Only SizeVisitor can have stopped the walk here, and it noted the error and path before
      // doing so.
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
