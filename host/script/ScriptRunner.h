#pragma once
// Runs a host script against the plug-in's window and prints one JSON object a line: a result for
// every command (ScriptCommands) and the events that happen meanwhile (ScriptEvents). Commands run
// as their lines arrive from the reader; a modal dialog the plug-in opens while a command runs
// (the password dialog) is answered by the commands that follow.

#include "host/HostSession.h"
#include "host/script/ScriptCommands.h"
#include "host/script/ScriptEvents.h"
#include "host/script/ScriptLanguage.h"
#include "host/script/ScriptReader.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace zel {

class ScriptRunner {
 public:
  // `print` receives every output line (without its line end).
  ScriptRunner(HostSession& session, std::function<void(const QByteArray&)> print);

  // Runs every command as its line arrives from `reader`; the exit code is 0 when all of them
  // succeeded, 1 when one failed or a dialog was left unanswered, 2 with `readError` set when the
  // script could not be read to its end (the commands before that have run), 128 + N when the
  // script was interrupted by signal N (InterruptScript).
  int Run(ScriptReader& reader, QString* readError);

 private:
  // Runs commands until the script ends or, when `modal` is set, until that dialog has closed.
  void RunFrom(const QPointer<QWidget>& modal);
  // Keeps the window alive until more of the script can be read (or a moment has passed).
  void WaitForInput();
  void Execute(const ScriptCommand& command);

  std::function<void(const QByteArray&)> print_;
  ScriptEvents events_;
  ScriptCommands commands_;
  ScriptReader* reader_ = nullptr;
  bool inputEnded_ = false;
  QString readError_;
  int failures_ = 0;
};

}  // namespace zel
