#pragma once
// Runs a parsed script against the plug-in's window through its widgets, as a person would use
// them, and prints one JSON object a line: a result for every command and the events that happen
// meanwhile (message boxes, dialogs, menus, finished burns, audit records).
//
// The plug-in is reached only through Qt: its window's child widgets (found by their control ids),
// the window's invokable methods, and the bridge object below, which the plug-in asks instead of
// showing a message box or a file dialog. A modal dialog the plug-in opens while a command runs
// (the password dialog) is answered by the commands that follow.

#include "host/HostSession.h"
#include "host/script/ScriptLanguage.h"
#include "host/script/ScriptReader.h"

#include <QByteArrayList>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

class ScriptRunner;

// Answers the plug-in's boxes and dialogs while the script runs (plugin/ScriptBridge.h).
class ScriptBridgeObject : public QObject {
  Q_OBJECT

 public:
  explicit ScriptBridgeObject(ScriptRunner& runner);

  Q_INVOKABLE int messageBox(const QString& text, const QString& caption, const QString& icon);
  Q_INVOKABLE QVariant openFiles(const QString& title, const QString& folder);
  Q_INVOKABLE QVariant openFolder();

 private:
  ScriptRunner& runner_;
};

class ScriptRunner : public QObject {
  Q_OBJECT

 public:
  // `print` receives every output line (without its line end).
  ScriptRunner(HostSession& session, std::function<void(const QByteArray&)> print);
  ~ScriptRunner() override;

  // Runs every command as its line arrives from `reader`; the exit code is 0 when all of them
  // succeeded, 1 when one failed, 2 with `readError` set when the script could not be read to its
  // end (the commands before that have run).
  int Run(ScriptReader& reader, QString* readError);

  // Bridge answers.
  int OnMessageBox(const QString& text, const QString& caption, const QString& icon);
  QVariant OnOpenFiles(const QString& title, const QString& folder);
  QVariant OnOpenFolder();

 private slots:
  void OnBurnFinished(int hr, const QString& text);
  void OnStatusChanged(const QString& text);
  void OnProgressChanged(int action, const QString& text, int position, int maximum);

 private:
  struct Result {
    bool ok = true;
    QString error;
    QJsonObject fields;
  };

  // Runs commands until the script ends or, when `modal` is set, until that dialog has closed.
  void RunFrom(const QPointer<QWidget>& modal);
  // Keeps the window alive until more of the script can be read (or a moment has passed).
  void WaitForInput();
  void Execute(const ScriptCommand& command);
  Result Dispatch(const ScriptCommand& command);
  void OnWatch();
  void Serve(QPointer<QWidget> modal);
  void Print(const QJsonObject& object);
  void Event(const QString& name, QJsonObject fields);
  void FlushAudit();

  // One script command: its name, the shape of its arguments (for the usage text), how many it
  // takes, and what runs it.
  using Handler = Result (*)(ScriptRunner& runner, const ScriptCommand& command);
  struct CommandEntry {
    const char* name;
    const char* shape;
    std::size_t minArgs;
    std::size_t maxArgs;
    Handler handler;
  };
  static const CommandEntry kCommands[];
  static const CommandEntry* FindCommand(const QString& name);
  // "usage: NAME SHAPE" of this command.
  static Result Usage(const ScriptCommand& command);

  Result RecordersWait(const ScriptCommand& c);
  Result SelectRecorder(const ScriptCommand& c);
  Result Title(const ScriptCommand& c);
  Result AddFiles(const ScriptCommand& c);
  Result AddFolder(const ScriptCommand& c);
  Result Drop(const ScriptCommand& c);
  Result SelectNode(const ScriptCommand& c);
  Result ExpandNode(const ScriptCommand& c, bool expand);
  Result Rename(const ScriptCommand& c);
  Result SelectRow(const ScriptCommand& c);
  Result Remove(const ScriptCommand& c);
  Result RightClick(const ScriptCommand& c);
  Result Start(const ScriptCommand& c);
  Result Command(const ScriptCommand& c);
  Result SendCommand(int id);
  Result Policy(const ScriptCommand& c, bool hex);
  Result Password(const ScriptCommand& c);
  Result ClosePassword(int button);
  Result Virtual(const ScriptCommand& c);
  Result VirtualAction(const ScriptCommand& c, const char* method);
  Result Wait(const ScriptCommand& c);
  Result WaitFinished(const ScriptCommand& c);
  Result Dump();
  Result Screenshot(const ScriptCommand& c);
  Result Echo(const ScriptCommand& c);

  // The window and its controls.
  QWidget* Window() const;
  QWidget* Control(int id) const;
  // The context menu of `view` at `pos` (viewport coordinates), asked for with the right button
  // as a person does; the menu's texts when one opened, after choosing `choose` from it (an empty
  // text closes it).
  std::optional<QStringList> OpenContextMenu(QWidget* view, const QPoint& pos, const QString& choose);
  bool WaitUntil(const std::function<bool()>& done, int milliseconds);

  HostSession& session_;
  std::function<void(const QByteArray&)> print_;
  ScriptBridgeObject* bridge_ = nullptr;
  ScriptReader* reader_ = nullptr;
  bool inputEnded_ = false;
  QString readError_;
  int failures_ = 0;
  QTimer watch_;
  std::vector<QPointer<QWidget>> served_;  // modal dialogs being answered, innermost last
  std::deque<std::optional<QByteArrayList>> fileAnswers_;
  std::deque<std::optional<QByteArray>> folderAnswers_;
  QPointer<QWidget> connectedWindow_;
  QJsonArray finished_;  // finished messages since the last start
  QString lastProgressText_;
  qint64 auditOffset_ = 0;
  QByteArray auditPartial_;
};
