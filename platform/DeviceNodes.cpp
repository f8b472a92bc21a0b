/*
 * Matches mount table lines to a device node and probes optical nodes by opening them, keeping
 * those refused for lack of permission. Both searches read the system's state afresh on each call
 * and cache nothing. The one shared state is the replaceable folder name, kept under its own lock;
 * FindClosedOpticalNodes does not consult it but takes its folder as an argument.
 */
#include "platform/DeviceNodes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace zel {

namespace {

std::mutex g_folderLock;
QByteArray g_folder;

// A mount table field: spaces, tabs, newlines and backslashes are written as octal escapes.
QString Unescape(const QByteArray& field) {
  QByteArray out;
  for (qsizetype i = 0; i < field.size(); ++i) {
    // Needs three characters after the backslash: "\040" is octal for 32, a space. A value such as
    // "\777" (511) does not fit a byte, so its backslash is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      bool ok = false;
      const int value = field.mid(i + 1, 3).toInt(&ok, 8);
      if (ok && value < 256) {
        out.append(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.append(field[i]);
  }
  return QFile::decodeName(out);
}

// Resolves links, so a link to /dev/sr0 compares equal to /dev/sr0 itself. A path that does not
// exist has no canonical form and is compared as written.
QString Canonical(const QString& path) {
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return canonical.isEmpty() ? path : canonical;
}

bool IsOpticalNodeName(const QString& name) {
  if (name.size() < 3 || !name.startsWith(QLatin1String("sr"))) return false;
  return std::all_of(name.begin() + 2, name.end(), [](QChar c) { return c.isDigit(); });
}

QString UserName(uid_t uid) {
  const passwd* user = ::getpwuid(uid);
  return user != nullptr ? QString::fromLocal8Bit(user->pw_name) : QString::number(uid);
}

QString GroupName(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return entry != nullptr ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

}  // namespace

QStringList MountPointsOf(const QString& device, const QByteArray& mounts) {
  QFile table(QFile::decodeName(mounts));
  QStringList points;
  if (device.isEmpty() || !table.open(QIODevice::ReadOnly)) return points;
  const QString node = Canonical(device);
  for (const QByteArray& line : table.readAll().split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() < 2 || !fields[0].startsWith('/')) continue;
    // Fields are split before unescaping, so an escaped space cannot break one in two:
    // "/media/My\040Disc" arrives whole and becomes "/media/My Disc".
    if (Canonical(Unescape(fields[0])) == node) points << Unescape(fields[1]);
  }
  return points;
}

std::vector<ClosedDeviceNode> FindClosedOpticalNodes(const QByteArray& folder) {
  std::vector<ClosedDeviceNode> closed;
  const QDir dir(QFile::decodeName(folder));
  // QDir::System is needed because device nodes are not regular files and would otherwise be left
  // out.
  QStringList names = dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString& name : names) {
    if (!IsOpticalNodeName(name)) continue;
    const QByteArray path = QFile::encodeName(dir.filePath(name));
    struct stat st {};
    if (::stat(path.constData(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    // Opened as libburn opens a drive; a node that opens is one the scan lists.
    const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      continue;
    }
    // Other errors say nothing about access rights, so such a node is not reported as closed.
    if (errno != EACCES && errno != EPERM) continue;
    // The mask drops the file type bits: a block device's 060660 becomes 0660.
    closed.push_back({QFile::decodeName(path), UserName(st.st_uid), GroupName(st.st_gid),
                      static_cast<mode_t>(st.st_mode & 07777)});
  }
  return closed;
}

QString DescribeNode(const ClosedDeviceNode& node) {
  return QStringLiteral("%1 (owner %2, group %3, mode %4)")
      .arg(node.path, node.owner, node.group,
           QString::number(node.mode, 8).rightJustified(4, QLatin1Char('0')));
}

QByteArray DeviceFolder() {
  std::lock_guard<std::mutex> hold(g_folderLock);
  return g_folder.isEmpty() ? QByteArray(kDeviceFolder) : g_folder;
}

namespace device_nodes_testing {
void SetDeviceFolder(const QByteArray& folder) {
  std::lock_guard<std::mutex> hold(g_folderLock);
  g_folder = folder;
}
}  // namespace device_nodes_testing

}  // namespace zel
