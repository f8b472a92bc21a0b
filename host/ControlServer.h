#pragma once
// The host's control socket: a local (Unix) socket that accepts one command per line from
// processes of the same user and answers each with "ok" or "error: <why>".
//   policy <burnForbidden>,<secureBurn>,<reserved>,<closeDisc>
//   policy-hex <hex digits>
//   quit

#include <QByteArray>
#include <QObject>
#include <QString>

#include <sys/types.h>
#include <functional>
#include <optional>

class QSocketNotifier;

namespace zel {

class ControlServer : public QObject {
 public:
  // Runs a command line and returns the reply (without line end).
  using Handler = std::function<QString(const QString& command)>;

  ControlServer(Handler handler, QObject* parent = nullptr);
  // Stops listening and removes the socket file, unless another file has taken its place.
  ~ControlServer() override;

  // Listens at `path` (only the user may connect). A stale socket there (nobody accepts on it)
  // is replaced; a socket another process listens on, and any other file, are left alone and
  // listening fails. False with `error` set when it cannot listen.
  bool Listen(const QString& path, QString* error);

 private:
  void Accept();
  void Serve(int descriptor);
  void Close();

  Handler handler_;
  int listener_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  QByteArray path_;  // the socket file this server made, as file-system bytes
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Sends one command to a host listening at `path` and returns its reply; null with `error` set when
// the host cannot be reached or does not answer.
std::optional<QString> SendControlCommand(const QString& path, const QString& command, QString* error);

}  // namespace zel
