#pragma once
// The one way this plug-in reads files and folder trees on disk. Sizing a layout entry, building
// the disc image, packing the secure package, auditing and the folder views all use it, so each
// of them sees the same files.
//
// Paths are file-system bytes ("/"-separated); convert with QFile::encodeName/decodeName and
// never round-trip a name found on disk through text, so a name that is not valid UTF-8 is still
// the same file.
//
// Symbolic links:
//  - A path the user chose (a layout entry, a walk root) is used as named; a link there stands
//    for its target.
//  - Inside a walked folder links are followed too: a link to a file is that file (its target's
//    size and contents, under the link's name), a link to a folder is that folder's tree, under
//    the link's name.
//  - A folder is not entered when it is the same folder (device and inode) as the walk root or
//    one of the folders being walked above it (a loop), nor when it is reached through a link
//    and has already been entered in this walk (so meshes of links cannot multiply the walk).
//    Such a folder is left out whole, and the walk of a tree holding link loops ends.
//  - Left out as well: links whose target is missing or that loop among themselves, and
//    anything that is neither a regular file nor a folder (FIFO, socket, device).
// Hidden names (leading ".") are part of the tree; only the folder listing meant for display
// leaves them out (FileInfo.h).
//
// Order: the entries of a folder come in the order the file system lists them; a subfolder is
// walked completely, depth first, before the next entry of its parent.

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// The failure text of a source file that cannot be opened or measured: the file sources, the
// ledger and the package raise it.
inline constexpr char kOpenFileFailed[] = "Open File Failed!";

namespace fswalk {

// Read-ahead advice (POSIX_FADV_SEQUENTIAL) pays only for a file that takes more than one read of
// this size; for a small file it is one system call more.
inline constexpr std::int64_t kSequentialAdviceBytes = 256 * 1024;

// How long in all an open that failed for want of a descriptor (EMFILE, ENFILE) is tried again:
// another thread (a read-ahead, the device watch) may close one meanwhile.
inline constexpr int kDescriptorWaitMs = 2000;
inline constexpr int kDescriptorRetryMs = 5;

// After an open failed with `error`: true after a short sleep when the error is the want of a
// descriptor and `*waitedMs` (0 before the first try) is below kDescriptorWaitMs; false at once
// otherwise. errno is kept.
bool WaitForDescriptor(int error, int* waitedMs);

enum class WalkStep {
  Continue,
  SkipFolder,  // from OnEnterFolder: do not walk this folder's content
  Stop,
};

enum class WalkProblem {
  Unreadable,   // cannot be opened, listed or examined; error says why
  Gone,         // vanished while walked, or a link whose target is missing
  Loop,         // a folder already on the walk (see above), or links that loop among themselves
  Unsupported,  // neither a regular file nor a folder
};

enum class WalkStatus {
  Completed,
  Stopped,     // a visitor call returned Stop
  Cancelled,   // the cancel flag was set
  RootFailed,  // the root could not be examined, opened or listed, or is not a folder
};

// Valid during the visitor call only.
struct WalkItem {
  const std::string& path;    // full path: root, "/", relative
  std::string_view relative;  // below the root, "/"-separated
  std::string_view name;      // last component
  const struct stat& st;      // the target's status (links followed)
  int depth;                  // 1 for items directly in the root
  bool viaLink;               // the name on disk is a symbolic link
  int folderFd;               // the open folder holding `name`, for the *at calls
};

class WalkVisitor {
 public:
  virtual ~WalkVisitor() = default;
  virtual WalkStep OnFile(const WalkItem& file) = 0;
  // Called once the folder is open; its OnLeaveFolder follows its content.
  virtual WalkStep OnEnterFolder(const WalkItem&) { return WalkStep::Continue; }
  virtual WalkStep OnLeaveFolder(const WalkItem&) { return WalkStep::Continue; }
  // An item that is left out. error is an errno value, 0 for Loop and Unsupported.
  virtual WalkStep OnProblem(std::string_view /*path*/, WalkProblem, int /*error*/) {
    return WalkStep::Continue;
  }
};

struct WalkResult {
  WalkStatus status = WalkStatus::Completed;
  int error = 0;          // errno of RootFailed
  std::string errorPath;  // the path RootFailed is about
};

// Walks the tree below root (root itself is not reported). cancel, when given, is checked before
// every entry. A folder that cannot be opened for want of a descriptor is waited for
// (WaitForDescriptor) before it counts as unreadable.
WalkResult WalkFolder(const std::string& root, WalkVisitor& visitor,
                      const std::atomic<bool>* cancel = nullptr);

// Status of a path as named (links followed). Returns 0 or an errno value.
int StatPath(const std::string& path, struct stat& st);

// Confirms that path is a regular file that can be opened for reading: opened read-only without
// blocking (a FIFO cannot hang the caller) and closed again at once. Returns 0 or an errno value:
// EISDIR for a folder, EINVAL for anything else that is not a regular file.
int CheckReadableFile(const std::string& path);

struct FolderEntry {
  std::string name;
  struct stat st;  // the target's status
  bool viaLink = false;
  bool IsFolder() const { return S_ISDIR(st.st_mode); }
};

// One level of a folder with the rules above (links followed; missing targets, self-looping
// links and special files left out), in the order the file system lists them. Returns 0 or an
// errno value.
int ReadFolder(const std::string& folder, std::vector<FolderEntry>& out);

enum class UnreadablePart {
  Fail,  // any part that cannot be read, or whose path is PATH_MAX or longer (ENAMETOOLONG),
         // fails the measurement
  Skip,  // what cannot be read counts as nothing
};

struct Measurement {
  bool ok = false;
  std::uint64_t bytes = 0;
  int error = 0;          // errno when !ok
  std::string errorPath;  // the path that failed when !ok
};

// Length of a regular file (links followed).
Measurement MeasureFile(const std::string& path);
// Total length of all regular files in the tree below folder, walked by the rules above.
// Vanished items, loops and special files count as nothing.
Measurement MeasureFolder(const std::string& folder, UnreadablePart unreadable,
                          const std::atomic<bool>* cancel = nullptr);

}  // namespace fswalk

}  // namespace zel
