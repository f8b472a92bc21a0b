#pragma once
// The script's commands: their table (name, the shape of the arguments for the usage text, how
// many they take) and what each does to the plug-in's window through its widgets, as a person
// would. The commands reach the plug-in only through Qt: the window's child widgets (found by
// their control ids), the window's invokable methods and the script bridge, whose dialogs answer
// from what the commands queue. GUI thread.

#include "host/HostSession.h"
#include "host/script/ScriptLanguage.h"

#include <QJsonObject>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>

class QWidget;

namespace zel {

class ScriptEvents;

// What a command printed: whether it succeeded, why not, and its fields.
struct CommandResult {
  bool ok = true;
  QString error;
  QJsonObject fields;
};

class ScriptCommands {
 public:
  ScriptCommands(HostSession& session, ScriptEvents& events) : session_(session), events_(events) {}

  // Runs `command` when the table knows it and its argument count fits; the window must exist.
  CommandResult Run(const ScriptCommand& command);
  // Stops a running burn as the stop command does and waits until its worker has ended; true when
  // a burn was running and has ended.
  bool StopRunningBurn();

 private:
  using Handler = CommandResult (*)(ScriptCommands& commands, const ScriptCommand& command);
  struct Entry {
    const char* name;
    const char* shape;
    std::size_t minArgs;
    std::size_t maxArgs;
    Handler handler;
  };
  static const Entry kCommands[];
  static const Entry* Find(const QString& name);
  // "usage: NAME SHAPE" of this command.
  static CommandResult Usage(const ScriptCommand& command);

  CommandResult RecordersWait(const ScriptCommand& c);
  CommandResult SelectRecorder(const ScriptCommand& c);
  CommandResult Title(const ScriptCommand& c);
  CommandResult AddFiles(const ScriptCommand& c);
  CommandResult AddFolder(const ScriptCommand& c);
  CommandResult Drop(const ScriptCommand& c);
  CommandResult SelectNode(const ScriptCommand& c);
  CommandResult ExpandNode(const ScriptCommand& c, bool expand);
  CommandResult Rename(const ScriptCommand& c);
  CommandResult SelectRow(const ScriptCommand& c);
  CommandResult Remove(const ScriptCommand& c);
  CommandResult RightClick(const ScriptCommand& c);
  CommandResult Start(const ScriptCommand& c);
  CommandResult Command(const ScriptCommand& c);
  CommandResult SendCommand(int id);
  CommandResult Policy(const ScriptCommand& c, bool hex);
  CommandResult Password(const ScriptCommand& c);
  CommandResult ClosePassword(int button);
  CommandResult Virtual(const ScriptCommand& c);
  CommandResult VirtualAction(const ScriptCommand& c, const char* method);
  CommandResult Wait(const ScriptCommand& c);
  CommandResult WaitFinished(const ScriptCommand& c);
  CommandResult Dump();
  CommandResult Screenshot(const ScriptCommand& c);
  CommandResult Echo(const ScriptCommand& c);

  QWidget* Window();
  QWidget* Control(int id);
  // The context menu of `view` at `pos` (viewport coordinates), asked for with the right button
  // as a person does; the menu's texts when one opened, after choosing `choose` from it (an empty
  // text closes it).
  std::optional<QStringList> OpenContextMenu(QWidget* view, const QPoint& pos, const QString& choose);

  HostSession& session_;
  ScriptEvents& events_;
};

}  // namespace zel
