#include "host/ControlServer.h"

#include <QFile>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>

namespace {

constexpr qint64 kMaxCommandBytes = 1 << 20;
constexpr int kClientTimeoutMs = 5000;

bool PeerIsTrusted(const QLocalSocket* socket) {
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) {
    return false;
  }
  return peer.uid == ::getuid() || peer.uid == 0;
}

}  // namespace

ControlServer::ControlServer(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &ControlServer::Accept);
}

bool ControlServer::Listen(const QString& path, QString* error) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = QStringLiteral("%1 exists and is not a socket").arg(path);
      return false;
    }
    QLocalServer::removeServer(path);
  }
  if (!server_.listen(path)) {
    *error = server_.errorString();
    return false;
  }
  return true;
}

void ControlServer::Accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!PeerIsTrusted(socket)) {
      socket->write("error: not allowed\n");
      socket->disconnectFromServer();
      continue;
    }
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      while (socket->canReadLine()) {
        const QString command = QString::fromUtf8(socket->readLine()).trimmed();
        socket->write(handler_(command).toUtf8() + '\n');
        socket->flush();
      }
      if (socket->bytesAvailable() > kMaxCommandBytes) {
        socket->write("error: command too long\n");
        socket->disconnectFromServer();
      }
    });
  }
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
    if (!socket.waitForReadyRead(kClientTimeoutMs)) {
      *error = QStringLiteral("no answer from %1").arg(path);
      return std::nullopt;
    }
  }
  return QString::fromUtf8(socket.readLine()).trimmed();
}
