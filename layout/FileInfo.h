#pragma once
// What the views and the audit show about a file or folder on disk, from one source so the file
// list and the audit records carry the same texts:
//  - display name: the last path component (a root shows as "/");
//  - type text: the comment of the MIME type found from the name alone (extension match, the
//    content is never read), in the language of the default QLocale; folders get the comment of
//    "inode/directory";
//  - size text: the length as the desktop's file manager writes it, empty for folders: decimal
//    units with one decimal ("1.0 kB" for 1,000 bytes, "2.5 GB"), below 1,000 the count as a word
//    ("1 byte", "2 bytes", "999 字节" under Chinese), numbers in the default QLocale;
//  - full path: the path as text;
//  - small icon: the icon theme's icon for the type, or a drawn one when the theme has none.
// Links are followed as FsWalk.h says; paths are file-system bytes. Everything but the icons may
// be used from any thread.

#include <QByteArray>
#include <QIcon>
#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace zel {

struct FileInfoItem {
  QByteArray nativePath;
  QString name;
  QString path;
  QString typeText;
  QString sizeText;  // empty for folders
  bool isFolder = false;
  std::uint64_t size = 0;  // 0 for folders
};

// A regular file or a folder; nullopt when it cannot be examined or is neither.
std::optional<FileInfoItem> DescribeItem(const QByteArray& nativePath);

// The items of a folder that a view shows: hidden names (leading ".") left out, folders first,
// then files, each group by name without regard to case, ties by the names' bytes. nullopt when
// the folder cannot be listed.
std::optional<std::vector<FileInfoItem>> ListFolder(const QByteArray& folderPath);

// Whether the path's status can be read (it exists, a link's target too), and whether it names a
// folder.
bool CanExamine(const QByteArray& nativePath);
bool IsFolderPath(const QByteArray& nativePath);

// True when the folder holds at least one subfolder that is not hidden.
bool HasSubfolders(const QByteArray& folderPath);

QString DisplayNameOf(const QByteArray& nativePath);
QString TypeTextFor(const QString& name, bool isFolder);
QString SizeTextFor(std::uint64_t bytes);
QString SizeTextFor(std::uint64_t bytes, const QLocale& locale);

// GUI thread only (needs the QGuiApplication). open asks for a folder's open picture.
QIcon SmallIconFor(const FileInfoItem& item, bool open = false);

// The size of a small icon, in pixels.
inline constexpr int kSmallIconSize = 16;

}  // namespace zel
