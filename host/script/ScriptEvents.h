#pragma once
// What the script hears while it runs, printed as one JSON event a line: the boxes and dialogs the
// plug-in shows itself, those it asks the script bridge for (core/ScriptBridge.h), context menus,
// finished burns, status and progress texts, and the records the audit store gains. The bridge's
// file and folder dialogs are answered from what the commands queued; a modal dialog the plug-in
// opens is answered by the commands that follow it (the runner's `serve`). GUI thread.

#include "host/HostSession.h"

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

namespace zel {

class ScriptEvents;

// How often the watch looks for new modal dialogs and audit records.
inline constexpr int kScriptWatchIntervalMs = 20;

// The bridge object the plug-in finds by its name and asks instead of showing a box or a dialog.
class ScriptBridgeObject : public QObject {
  Q_OBJECT

 public:
  explicit ScriptBridgeObject(ScriptEvents& events);

  Q_INVOKABLE int messageBox(const QString& text, const QString& caption, const QString& icon);
  Q_INVOKABLE QVariant openFiles(const QString& title, const QString& folder);
  Q_INVOKABLE QVariant openFolder(const QString& folder);

 private:
  ScriptEvents& events_;
};

class ScriptEvents : public QObject {
  Q_OBJECT

 public:
  using Print = std::function<void(const QByteArray&)>;
  // Runs the script's next commands while `dialog` is open, so they can answer it.
  using Serve = std::function<void(const QPointer<QWidget>& dialog)>;

  // `print` receives every event line without its line end (audit records found at once come in
  // one call, as lines separated by line ends). Audit records already in the store are not
  // reported.
  ScriptEvents(HostSession& session, Print print, Serve serve);
  ~ScriptEvents() override;

  // Starts and stops watching for dialogs and audit records.
  void StartWatch();
  void StopWatch();

  // The plug-in's window, whose finished, status and progress signals are reported; null when
  // there is none.
  QWidget* Window();

  // Prints the event `name` with `fields`.
  void Event(const QString& name, QJsonObject fields);
  // Reports the audit records written since the last call.
  void FlushAudit();

  // The answer to the next file dialog and to the next folder dialog (nullopt cancels it).
  void QueueFileAnswer(std::optional<QByteArrayList> paths) { fileAnswers_.push_back(std::move(paths)); }
  void QueueFolderAnswer(std::optional<QByteArray> path) { folderAnswers_.push_back(std::move(path)); }
  // At the end of the command that queued them: true when dialogs took every answer; the answers
  // not asked for are dropped.
  bool EndFileAnswers();
  bool EndFolderAnswers();

  // The finished messages since the last ForgetFinished().
  const QJsonArray& Finished() const { return finished_; }
  void ForgetFinished();

  // Dialogs nothing in the script answered (each was closed and counts as a failure).
  int Unanswered() const { return unanswered_; }

  // Bridge answers.
  int OnMessageBox(const QString& text, const QString& caption, const QString& icon);
  QVariant OnOpenFiles(const QString& title, const QString& folder);
  QVariant OnOpenFolder(const QString& folder);

 private slots:
  void OnBurnFinished(int hr, const QString& text);
  void OnStatusChanged(const QString& text);
  void OnProgressChanged(int action, const QString& text, int position, int maximum);

 private:
  void OnWatch();
  void ServeDialog(QPointer<QWidget> modal);

  HostSession& session_;
  Print print_;
  Serve serve_;
  ScriptBridgeObject* bridge_ = nullptr;
  QTimer watch_;
  std::vector<QPointer<QWidget>> served_;  // modal dialogs being answered, innermost last
  int unanswered_ = 0;
  std::deque<std::optional<QByteArrayList>> fileAnswers_;
  std::deque<std::optional<QByteArray>> folderAnswers_;
  QPointer<QWidget> connectedWindow_;
  QJsonArray finished_;
  QString lastProgressText_;
  qint64 auditOffset_ = 0;
  QByteArray auditPartial_;
};

}  // namespace zel
