#include "host/ControlServer.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <optional>

namespace zel {

namespace {

constexpr qint64 kMaxCommandBytes = 1 << 20;
// For each wait, not for the whole exchange: connecting may take 5 s and every wait for data
// another 5 s.
constexpr int kClientTimeoutMs = 5000;
constexpr int kBacklog = 16;

bool PeerIsTrusted(const QLocalSocket* socket) {
  ucred peer{};
  socklen_t len = sizeof peer;
  // The kernel recorded these credentials when the peer connected; a peer whose credentials cannot
  // be read is refused.
  if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) {
    return false;
  }
  return peer.uid == ::getuid() || peer.uid == 0;
}

}  // namespace

ControlServer::ControlServer(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {}

ControlServer::~ControlServer() { Close(); }

bool ControlServer::Listen(const QString& path, QString* error) {
  Close();
  const QByteArray file = QFile::encodeName(path);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte of sun_path stays free for the terminating zero that the zeroed address supplies: of
  // 108 bytes on Linux, 107 are usable.
  if (file.isEmpty() || static_cast<std::size_t>(file.size()) >= sizeof address.sun_path) {
    *error = QStringLiteral("the socket path must have 1 to %1 bytes").arg(sizeof address.sun_path - 1);
    return false;
  }
  std::memcpy(address.sun_path, file.constData(), static_cast<std::size_t>(file.size()));
  const auto* generic = reinterpret_cast<const sockaddr*>(&address);

  // Two hosts starting at once on one path: the check, the removal of a stale socket and the bind
  // happen under a lock on the folder, so neither removes the other's fresh socket.
  const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
  const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) ::flock(folderFd, LOCK_EX);
  // Closing the descriptor also releases the flock, so each return path below needs only this
  // call.
  const auto unlockFolder = [folderFd] {
    if (folderFd >= 0) ::close(folderFd);
  };

  struct stat st {};
  if (::lstat(file.constData(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      unlockFolder();
      *error = QStringLiteral("%1 exists and is not a socket").arg(path);
      return false;
    }
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // A non-blocking connect fails with EAGAIN when the listener's backlog is full, so that also
    // means a live host.
    const bool live = probe >= 0 && (::connect(probe, generic, sizeof address) == 0 || errno == EAGAIN);
    const int probeErrno = errno;
    if (probe >= 0) ::close(probe);
    if (live) {
      unlockFolder();
      *error = QStringLiteral("another host is listening on it");
      return false;
    }
    // ECONNREFUSED is the sign that nobody listens; after another error, such as EACCES, the file
    // is left in place.
    if (probeErrno != ECONNREFUSED) {
      unlockFolder();
      *error = QString::fromLocal8Bit(std::strerror(probeErrno));
      return false;
    }
    ::unlink(file.constData());  // stale: its host has gone
  }

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    unlockFolder();
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  // Nobody can connect before listen(), so the mode is set in time.
  if (::bind(fd, generic, sizeof address) != 0 || ::chmod(file.constData(), S_IRUSR | S_IWUSR) != 0 ||
      ::lstat(file.constData(), &st) != 0 || ::listen(fd, kBacklog) != 0) {
    // Kept before close can change errno.
    const int why = errno;
    ::close(fd);
    unlockFolder();
    *error = QString::fromLocal8Bit(std::strerror(why));
    return false;
  }
  unlockFolder();
  listener_ = fd;
  path_ = file;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  notifier_ = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &ControlServer::Accept);
  return true;
}

void ControlServer::Close() {
  if (listener_ < 0) return;
  // The notifier watches the descriptor, so it goes before the descriptor is closed.
  delete notifier_;
  notifier_ = nullptr;
  ::close(listener_);
  listener_ = -1;
  // Another host may have replaced the socket meanwhile: its file stays.
  struct stat st {};
  if (::lstat(path_.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == device_ &&
      st.st_ino == inode_) {
    ::unlink(path_.constData());
  }
  path_.clear();
}

void ControlServer::Accept() {
  for (;;) {
    // The listener is non-blocking, so once the queue is empty this fails with EAGAIN instead of
    // stalling the event loop.
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // nothing more waiting, or the client gave up
    }
    Serve(fd);
  }
}

void ControlServer::Serve(int descriptor) {
  auto* socket = new QLocalSocket(this);
  if (!socket->setSocketDescriptor(static_cast<qintptr>(descriptor))) {
    ::close(descriptor);
    delete socket;
    return;
  }
  // Deferred, because disconnected can be emitted while a call on this socket is still running.
  connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  if (!PeerIsTrusted(socket)) {
    socket->write("error: not allowed\n");
    socket->disconnectFromServer();
    return;
  }
  connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
    while (socket->canReadLine()) {
      const QString command = QString::fromUtf8(socket->readLine()).trimmed();
      socket->write(handler_(command).toUtf8() + '\n');
      socket->flush();
    }
    // Whole lines are gone by now, so this measures one unfinished line; beyond 1048576 bytes the
    // client is dropped.
    if (socket->bytesAvailable() > kMaxCommandBytes) {
      socket->write("error: command too long\n");
      socket->disconnectFromServer();
    }
  });
}

std::optional<QString> SendControlCommand(const QString& path, const QString& command, QString* error) {
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(kClientTimeoutMs)) {
    *error = QStringLiteral("cannot reach %1: %2").arg(path, socket.errorString());
    return std::nullopt;
  }
  socket.write(command.toUtf8() + '\n');
  socket.flush();
  while (!socket.canReadLine()) {
    // Fails on a timeout and also when the host closes the connection before a full line has
    // arrived.
    if (!socket.waitForReadyRead(kClientTimeoutMs)) {
      *error = QStringLiteral("no answer from %1").arg(path);
      return std::nullopt;
    }
  }
  return QString::fromUtf8(socket.readLine()).trimmed();
}

}  // namespace zel
