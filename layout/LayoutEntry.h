#pragma once
// One entry of the disc layout: a file or folder of the local disk, named by its full path.
// The layout copies no data; contents are read only when the image or the package is built.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>

namespace zel {

// Stored as a signed 32-bit value. Only File and Folder are ever produced; walkers of the layout
// skip any other value.
enum class EntryKind : std::int32_t {
  File = 1,
  Folder = 2,
};

// Handle of a node of the layout tree; lists are walked in ascending key order.
using NodeKey = std::uint32_t;

// The key of the tree's root node (the disc). Every adding command adds to this list.
inline constexpr NodeKey kRootNodeKey = 1;

struct LayoutEntry {
  // Full source path as text ("/"-separated). Used for display, for the duplicate and name
  // checks and for audit records.
  QString path;
  EntryKind kind = EntryKind::File;
  // The file-system bytes of the path when they cannot be recovered from the text (a name that
  // is not valid UTF-8 decodes lossily). Empty means QFile::encodeName(path).
  QByteArray native;
  // Where the path led when the layout took the entry (device and inode, links followed), so
  // another spelling of the same file or folder counts as the same entry; zero when unknown.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  // The bytes every file-system call must use for this entry.
  QByteArray NativePath() const { return native.isEmpty() ? QFile::encodeName(path) : native; }

  // An entry for a path as the file system gives it; keeps the bytes when the text cannot
  // reproduce them.
  static LayoutEntry FromNative(const QByteArray& nativePath, EntryKind kind) {
    LayoutEntry e;
    e.path = QFile::decodeName(nativePath);
    e.kind = kind;
    if (QFile::encodeName(e.path) != nativePath) e.native = nativePath;
    return e;
  }

  // Same path text, same file-system bytes, same kind (where it led is not compared).
  friend bool operator==(const LayoutEntry& a, const LayoutEntry& b) {
    return a.kind == b.kind && a.path == b.path && a.NativePath() == b.NativePath();
  }
};

}  // namespace zel
