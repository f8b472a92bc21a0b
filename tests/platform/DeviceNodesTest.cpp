// Mount points from a mount table, and the optical nodes a user may not open, from files the test
// writes (a stand-in /proc/self/mounts and a folder of stand-in nodes).

#include "platform/DeviceNodes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zel;


namespace {

QByteArray WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content) {
  QFile file(dir.filePath(name));
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
  return QFile::encodeName(file.fileName());
}

TEST(DeviceNodes, MountPointsOfADevice) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray node = WriteFile(dir, QStringLiteral("sr0"), "");
  ASSERT_EQ(::symlink(node.constData(), QFile::encodeName(dir.filePath(QStringLiteral("cdrom"))).constData()),
            0);
  // Two mounts of the node (one through a link, one with a blank in its name) and others.
  const QByteArray mounts = "proc /proc proc rw 0 0\n" + node + " /media/u/DISC_2026 iso9660 ro 0 0\n" +
                            "/dev/sda1 / ext4 rw 0 0\n" +
                            QFile::encodeName(dir.filePath(QStringLiteral("cdrom"))) +
                            " /mnt/my\\040disc udf ro 0 0\n";
  const QByteArray table = WriteFile(dir, QStringLiteral("mounts"), mounts);
  EXPECT_EQ(MountPointsOf(QFile::decodeName(node), table),
            (QStringList{QStringLiteral("/media/u/DISC_2026"), QStringLiteral("/mnt/my disc")}));
  EXPECT_EQ(MountPointsOf(dir.filePath(QStringLiteral("cdrom")), table).size(), 2);
  EXPECT_TRUE(MountPointsOf(QStringLiteral("/dev/sr7"), table).isEmpty());
  EXPECT_TRUE(MountPointsOf(QFile::decodeName(node), "/no/such/table").isEmpty());
  EXPECT_TRUE(MountPointsOf(QString(), table).isEmpty());
}

// Runs FindClosedOpticalNodes as an ordinary user (root opens everything) and returns what it
// described, one line per node.
QByteArray ClosedNodesAsUser(const QByteArray& folder) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    QByteArray lines;
    for (const ClosedDeviceNode& node : FindClosedOpticalNodes(folder))
      lines += DescribeNode(node).toUtf8() + '\n';
    if (::write(out[1], lines.constData(), size_t(lines.size())) != lines.size()) ::_exit(3);
    ::_exit(0);
  }
  ::close(out[1]);
  QByteArray got;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? got : "child failed";
}

TEST(DeviceNodes, OpticalNodesClosedToTheUser) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  struct Node {
    const char* name;
    mode_t mode;
  };
  // sr0 and sr10 closed, sr1 open to everyone, sda and srx not optical drives' names.
  for (const Node& n :
       {Node{"sr0", 0600}, Node{"sr1", 0666}, Node{"sr10", 0640}, Node{"sda", 0600}, Node{"srx", 0600}}) {
    const QByteArray path = WriteFile(dir, QLatin1String(n.name), "");
    ASSERT_EQ(::chmod(path.constData(), n.mode), 0);
  }
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sr2")));  // a folder is no node
  const QByteArray got = ClosedNodesAsUser(QFile::encodeName(dir.path()));
  const QList<QByteArray> lines = got.split('\n');
  ASSERT_EQ(lines.size(), 3) << got.toStdString();
  EXPECT_TRUE(lines[0].startsWith(QFile::encodeName(dir.filePath(QStringLiteral("sr0"))) + " (owner "))
      << got.toStdString();
  EXPECT_TRUE(lines[0].endsWith(", mode 0600)")) << got.toStdString();
  EXPECT_TRUE(lines[1].startsWith(QFile::encodeName(dir.filePath(QStringLiteral("sr10"))) + " (owner "));
  EXPECT_TRUE(lines[1].endsWith(", mode 0640)"));
  if (::geteuid() == 0) {
    EXPECT_TRUE(lines[0].contains("(owner root, group root, "));
  }
  EXPECT_TRUE(lines[2].isEmpty());
  // A folder that does not exist holds no nodes.
  EXPECT_TRUE(FindClosedOpticalNodes("/no/such/folder").empty());
}

}  // namespace
