/*
 * Turns paths on disk into the names, type and size texts and icons shown for them. Describing one
 * path and listing a folder both build their items in MakeItem, from a status that has already
 * been read. The MIME database and locale are passed in, so one pair serves a whole listing. Type
 * texts come from a cache shared by all threads under a mutex, the only state kept between calls.
 */
#include "layout/FileInfo.h"

#include "core/FsWalk.h"

#include <QFile>
#include <QImage>
#include <QLocale>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <mutex>
#include <unordered_map>

namespace zel {

namespace {

const QString kFolderMimeType = QStringLiteral("inode/directory");

// Decimal units, as the desktop's file manager shows sizes; their symbols are the same in every
// language.
constexpr std::uint64_t kDecimalStep = 1000;
// The index counts divisions by 1,000 after the first, so "kB" is 0. "EB" is enough for the whole
// range: the largest 64-bit count reads as 18.4 EB.
constexpr const char* kSizeUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};

// A type's comment in the user's language. QMimeType::comment() looks the languages up again on
// every call, and a burn asks for one text per file, so each type's text is kept per locale.
QString CommentOf(const QMimeType& type) {
  static std::mutex lock;
  static std::unordered_map<QString, QString> comments;
  // With the locale in the key, a change of the default locale leads to new texts, not to those
  // kept for the former language.
  const QString key = QLocale().name() + QLatin1Char('\n') + type.name();
  // Held until the text has been copied for the caller, because an insert by another thread may
  // rehash the map and invalidate `it`.
  std::lock_guard<std::mutex> hold(lock);
  auto it = comments.find(key);
  if (it == comments.end()) it = comments.emplace(key, type.comment()).first;
  return it->second;
}

QByteArray ChildPath(const QByteArray& folder, const std::string& name) {
  QByteArray path = folder;
  // Avoids a doubled separator: "/" and "etc" give "/etc", "/home" and "a" give "/home/a".
  if (!path.endsWith('/')) path.append('/');
  path.append(name.data(), qsizetype(name.size()));
  return path;
}

// Does no file access of its own: `st` must already belong to `nativePath`. A folder keeps size 0
// and an empty size text, whatever length its status reports.
FileInfoItem MakeItem(const QByteArray& nativePath, const QString& name, const struct stat& st,
                      const QMimeDatabase& mime, const QLocale& locale) {
  FileInfoItem item;
  item.nativePath = nativePath;
  item.name = name;
  item.path = QFile::decodeName(nativePath);
  item.isFolder = S_ISDIR(st.st_mode);
  if (item.isFolder) {
    item.typeText = CommentOf(mime.mimeTypeForName(kFolderMimeType));
  } else {
    item.size = static_cast<std::uint64_t>(st.st_size);
    item.typeText = CommentOf(mime.mimeTypeForFile(name, QMimeDatabase::MatchExtension));
    item.sizeText = SizeTextFor(item.size, locale);
  }
  return item;
}

bool IsHidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

// Drawn when the icon theme has no picture: a page for files, a folder (open or closed).
QIcon DrawnIcon(bool folder, bool open) {
  // The coordinates below are written for a 16-pixel square and do not scale with `s`. They end in
  // .5 so that the one-pixel pen covers whole pixels and antialiasing does not blur straight
  // edges.
  const int s = kSmallIconSize;
  QImage image(s, s, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
  if (folder) {
    p.setBrush(QColor(0xE8, 0xB8, 0x40));
    p.drawRect(QRectF(1.5, 4.5, 13, 10));
    p.drawRect(QRectF(1.5, 2.5, 5, 2));
    // Painted after the body so that the slanted flap covers its front.
    if (open) {
      p.setBrush(QColor(0xF8, 0xD8, 0x70));
      QPainterPath flap;
      flap.moveTo(3.5, 7.5);
      flap.lineTo(15.5, 7.5);
      flap.lineTo(13.5, 14.5);
      flap.lineTo(1.5, 14.5);
      flap.closeSubpath();
      p.drawPath(flap);
    }
  } else {
    p.setBrush(Qt::white);
    QPainterPath page;
    page.moveTo(3.5, 1.5);
    page.lineTo(9.5, 1.5);
    page.lineTo(12.5, 4.5);
    page.lineTo(12.5, 14.5);
    page.lineTo(3.5, 14.5);
    page.closeSubpath();
    p.drawPath(page);
    // These two lines draw the fold inside the page's cut corner.
    p.drawLine(QPointF(9.5, 1.5), QPointF(9.5, 4.5));
    p.drawLine(QPointF(9.5, 4.5), QPointF(12.5, 4.5));
  }
  // The painter must let go of the image before the image is converted.
  p.end();
  return QIcon(QPixmap::fromImage(image));
}

}  // namespace

// "/home/a//" loses its trailing separators and gives "a"; "//" shrinks to "/" and is shown as the
// root. Without any separator lastIndexOf returns -1, so the name starts at 0 and is the whole
// path.
QString DisplayNameOf(const QByteArray& nativePath) {
  QByteArray path = nativePath;
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  if (path == "/") return QStringLiteral("/");
  return QFile::decodeName(path.mid(path.lastIndexOf('/') + 1));
}

QString TypeTextFor(const QString& name, bool isFolder) {
  const QMimeDatabase mime;
  if (isFolder) return CommentOf(mime.mimeTypeForName(kFolderMimeType));
  return CommentOf(mime.mimeTypeForFile(name, QMimeDatabase::MatchExtension));
}

QString SizeTextFor(std::uint64_t bytes) { return SizeTextFor(bytes, QLocale()); }

QString SizeTextFor(std::uint64_t bytes, const QLocale& locale) {
  const bool chinese = locale.language() == QLocale::Chinese;
  if (bytes < kDecimalStep) {
    const QString count = locale.toString(qulonglong(bytes));
    if (chinese) return count + QStringLiteral(" 字节");
    return count + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
  }
  // 2,500,000,000 bytes start as 2,500,000 kB; two more divisions give 2.5 with unit index 2,
  // "GB". 999,949 bytes round to 999.9 and stay in "kB".
  double value = double(bytes) / kDecimalStep;
  std::size_t unit = 0;
  // Compared after rounding to the one decimal shown, so 999,950 bytes read "1.0 MB".
  while (std::round(value * 10) >= kDecimalStep * 10 && unit + 1 < std::size(kSizeUnits)) {
    value /= kDecimalStep;
    ++unit;
  }
  return locale.toString(value, 'f', 1) + QLatin1Char(' ') + QLatin1StringView(kSizeUnits[unit]);
}

std::optional<FileInfoItem> DescribeItem(const QByteArray& nativePath) {
  struct stat st;
  if (fswalk::StatPath(nativePath.toStdString(), st) != 0) return std::nullopt;
  // Devices, pipes and sockets get the same answer as a path that cannot be examined.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::nullopt;
  return MakeItem(nativePath, DisplayNameOf(nativePath), st, QMimeDatabase(), QLocale());
}

std::optional<std::vector<FileInfoItem>> ListFolder(const QByteArray& folderPath) {
  std::vector<fswalk::FolderEntry> entries;
  // An empty folder is not a failure: it yields an empty list, which callers can tell from
  // nullopt.
  if (fswalk::ReadFolder(folderPath.toStdString(), entries) != 0) return std::nullopt;
  const QMimeDatabase mime;
  const QLocale locale;
  std::vector<FileInfoItem> items;
  items.reserve(entries.size());
  for (const fswalk::FolderEntry& e : entries) {
    if (IsHidden(e.name)) continue;
    const QByteArray path = ChildPath(folderPath, e.name);
    items.push_back(MakeItem(path, QFile::decodeName(QByteArray::fromStdString(e.name)), e.st, mime, locale));
  }
  // "A.txt" and "a.txt" are equal without case, so the bytes decide and "A.txt" comes first.
  // std::sort does not keep the order of equal items, so without this last step their order would
  // not be fixed. All paths share one parent, which leaves only the names to differ.
  std::sort(items.begin(), items.end(), [](const FileInfoItem& a, const FileInfoItem& b) {
    if (a.isFolder != b.isFolder) return a.isFolder;
    if (const int c = QString::compare(a.name, b.name, Qt::CaseInsensitive); c != 0) return c < 0;
    return a.nativePath < b.nativePath;
  });
  return items;
}

bool CanExamine(const QByteArray& nativePath) {
  struct stat st;
  return fswalk::StatPath(nativePath.toStdString(), st) == 0;
}

bool IsFolderPath(const QByteArray& nativePath) {
  struct stat st;
  // The mode is looked at only after the status was read; on failure `st` holds nothing usable.
  return fswalk::StatPath(nativePath.toStdString(), st) == 0 && S_ISDIR(st.st_mode);
}

// A folder that cannot be read also answers false. The entire folder is read even when its first
// entry would settle the question.
bool HasSubfolders(const QByteArray& folderPath) {
  std::vector<fswalk::FolderEntry> entries;
  if (fswalk::ReadFolder(folderPath.toStdString(), entries) != 0) return false;
  return std::any_of(entries.begin(), entries.end(),
                     [](const fswalk::FolderEntry& e) { return e.IsFolder() && !IsHidden(e.name); });
}

QIcon SmallIconFor(const FileInfoItem& item, bool open) {
  // Candidates run from the most specific to the most general, and the first one the theme has
  // wins.
  QStringList names;
  if (item.isFolder) {
    if (open) names << QStringLiteral("folder-open");
    names << QStringLiteral("folder");
  } else {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(item.name, QMimeDatabase::MatchExtension);
    names << type.iconName() << type.genericIconName() << QStringLiteral("text-x-generic");
  }
  for (const QString& name : names) {
    // Asked beforehand because fromTheme gives a null icon for an unknown name, which would keep
    // the drawn picture from being used.
    if (!name.isEmpty() && QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
  }
  return DrawnIcon(item.isFolder, open);
}

}  // namespace zel
