/*
 * Drives a script from its first command to the exit code: RunFrom takes commands from the reader,
 * and Execute runs each one and prints its result. RunFrom can nest: when a modal dialog opens
 * during a command, events_ calls back into it, and the following lines run inside the command
 * that is still open. That command's result is therefore printed after theirs. All levels share
 * reader_ and inputEnded_, so the end of the script, a read error or a signal ends every level.
 */
#include "host/script/ScriptRunner.h"

#include "host/script/ScriptMode.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <utility>

namespace zel {

namespace {

constexpr int kExitUnreadable = 2;
constexpr int kExitSignalBase = 128;  // as a shell reports a program ended by a signal

QString SignalName(int signalNumber) {
  switch (signalNumber) {
    case SIGINT:
      return QStringLiteral("SIGINT");
    case SIGTERM:
      return QStringLiteral("SIGTERM");
    default:
      return QStringLiteral("signal %1").arg(signalNumber);
  }
}

}  // namespace

// The members are initialized in the order the class declares them: events_ needs print_ to be
// filled already, and commands_ needs events_.
ScriptRunner::ScriptRunner(HostSession& session, std::function<void(const QByteArray&)> print)
    : print_(std::move(print)),
      events_(session, print_, [this](const QPointer<QWidget>& dialog) { RunFrom(dialog); }),
      commands_(session, events_) {}

int ScriptRunner::Run(ScriptReader& reader, QString* readError) {
  reader_ = &reader;
  inputEnded_ = false;
  events_.StartWatch();
  RunFrom(QPointer<QWidget>());
  const int signalNumber = ScriptInterruptSignal();
  if (signalNumber != 0) {
    events_.Event(QStringLiteral("signal"), {{QStringLiteral("signal"), SignalName(signalNumber)},
                                             {QStringLiteral("burnStopped"), commands_.StopRunningBurn()}});
  }
  // Delivers what is still queued while the watch runs, so late events and audit records are
  // printed before the exit code is decided.
  QCoreApplication::processEvents();
  events_.FlushAudit();
  events_.StopWatch();
  reader_ = nullptr;
  // A read error outranks a signal, and a signal outranks failed commands. SIGINT, which is 2,
  // gives 128 + 2 = 130.
  if (!readError_.isEmpty()) {
    *readError = readError_;
    return kExitUnreadable;
  }
  if (signalNumber != 0) return kExitSignalBase + signalNumber;
  return failures_ == 0 && events_.Unanswered() == 0 ? 0 : 1;
}

void ScriptRunner::RunFrom(const QPointer<QWidget>& modal) {
  // Remembered now because the pointer turns null when the dialog is deleted; testing it later
  // would make a finished dialog look like the outermost call, which runs to the script's end.
  const bool serving = !modal.isNull();
  while (!inputEnded_) {
    if (ScriptInterruptSignal() != 0) {
      inputEnded_ = true;
      break;
    }
    // Tested before Next(), so a command that arrives after the dialog has closed is left for the
    // outer level.
    if (serving && (modal.isNull() || !modal->isVisible())) return;
    ScriptCommand command;
    QString error;
    switch (reader_->Next(&command, &error)) {
      case ScriptReader::Status::Command:
        Execute(command);
        break;
      case ScriptReader::Status::Waiting:
        WaitForInput();
        break;
      case ScriptReader::Status::End:
        inputEnded_ = true;
        break;
      case ScriptReader::Status::Failed:
        readError_ = error;
        inputEnded_ = true;
        break;
    }
  }
}

void ScriptRunner::WaitForInput() {
  QEventLoop loop;
  QSocketNotifier readable(reader_->Descriptor(), QSocketNotifier::Read);
  QObject::connect(&readable, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
  // Also wakes up now and then, so a dialog being served that has closed meanwhile is noticed.
  QTimer::singleShot(kScriptWatchIntervalMs, &loop, &QEventLoop::quit);
  loop.exec();
}

void ScriptRunner::Execute(const ScriptCommand& command) {
  // Handles pending events first, so the command meets the window in its current state.
  QCoreApplication::processEvents();
  CommandResult result;
  if (!command.error.isEmpty()) {
    result.ok = false;
    result.error = command.error;
  } else if (events_.Window() == nullptr) {
    result.ok = false;
    result.error = QStringLiteral("the plug-in has no window");
  } else {
    result = commands_.Run(command);
  }
  // Overrides even a successful result, since the command may have returned early.
  if (ScriptInterruptSignal() != 0) {
    result.ok = false;
    result.error = QStringLiteral("interrupted by %1").arg(SignalName(ScriptInterruptSignal()));
  }
  QCoreApplication::processEvents();
  // Prints the audit records a command caused ahead of its own result line.
  events_.FlushAudit();
  QJsonObject line{{QStringLiteral("line"), command.line},
                   {QStringLiteral("cmd"), command.name},
                   {QStringLiteral("ok"), result.ok}};
  // insert() replaces an existing key, so a result field called line, cmd or ok would overwrite
  // the value set above.
  for (auto it = result.fields.begin(); it != result.fields.end(); ++it) line.insert(it.key(), it.value());
  if (!result.ok) {
    line.insert(QStringLiteral("error"), result.error);
    ++failures_;
  }
  print_(QJsonDocument(line).toJson(QJsonDocument::Compact));
}

}  // namespace zel
