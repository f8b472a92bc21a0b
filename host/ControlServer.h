#pragma once
// The host's control socket: a local (Unix) socket that accepts one command per line from
// processes of the same user and answers each with "ok" or "error: <why>".
//   policy <burnForbidden>,<secureBurn>,<reserved>,<closeDisc>
//   policy-hex <hex digits>
//   quit

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class ControlServer : public QObject {
 public:
  // Runs a command line and returns the reply (without line end).
  using Handler = std::function<QString(const QString& command)>;

  ControlServer(Handler handler, QObject* parent = nullptr);

  // Listens at `path` (only the user may connect). A stale socket there is replaced; any other
  // file is left alone and listening fails. False with `error` set when it cannot listen.
  bool Listen(const QString& path, QString* error);

 private:
  void Accept();

  Handler handler_;
  QLocalServer server_;
};

// Sends one command to a host listening at `path` and returns its reply; null with `error` set when
// the host cannot be reached or does not answer.
std::optional<QString> SendControlCommand(const QString& path, const QString& command, QString* error);
