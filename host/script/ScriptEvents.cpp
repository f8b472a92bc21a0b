#include "host/script/ScriptEvents.h"

#include "core/HexText.h"
#include "core/ScriptBridge.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <utility>

namespace zel {

namespace {

// What the audit echo reads and prints at a time.
constexpr qint64 kAuditPieceBytes = 256 * 1024;

QString FileText(const QByteArray& path) { return QString::fromUtf8(path); }

QJsonArray PathArray(const QByteArrayList& paths) {
  QJsonArray array;
  for (const QByteArray& path : paths) array.append(FileText(path));
  return array;
}

}  // namespace

ScriptBridgeObject::ScriptBridgeObject(ScriptEvents& events) : QObject(qApp), events_(events) {
  setObjectName(QLatin1StringView(kScriptBridgeName));
}

int ScriptBridgeObject::messageBox(const QString& text, const QString& caption, const QString& icon) {
  return events_.OnMessageBox(text, caption, icon);
}

QVariant ScriptBridgeObject::openFiles(const QString& title, const QString& folder) {
  return events_.OnOpenFiles(title, folder);
}

QVariant ScriptBridgeObject::openFolder(const QString& folder) { return events_.OnOpenFolder(folder); }

ScriptEvents::ScriptEvents(HostSession& session, Print print, Serve serve)
    : session_(session), print_(std::move(print)), serve_(std::move(serve)) {
  bridge_ = new ScriptBridgeObject(*this);
  watch_.setInterval(kScriptWatchIntervalMs);
  connect(&watch_, &QTimer::timeout, this, [this] { OnWatch(); });
  const QFileInfo store(session_.AuditStorePath());
  auditOffset_ = store.exists() ? store.size() : 0;
}

ScriptEvents::~ScriptEvents() { delete bridge_; }

void ScriptEvents::StartWatch() { watch_.start(); }

void ScriptEvents::StopWatch() { watch_.stop(); }

QWidget* ScriptEvents::Window() {
  QWidget* window = session_.Window();
  if (window != nullptr && connectedWindow_ != window) {
    connectedWindow_ = window;
    connect(window, SIGNAL(burnFinished(int, QString)), this, SLOT(OnBurnFinished(int, QString)));
    connect(window, SIGNAL(statusChanged(QString)), this, SLOT(OnStatusChanged(QString)));
    connect(window, SIGNAL(progressChanged(int, QString, int, int)), this,
            SLOT(OnProgressChanged(int, QString, int, int)));
  }
  return window;
}

void ScriptEvents::Event(const QString& name, QJsonObject fields) {
  fields.insert(QStringLiteral("event"), name);
  print_(QJsonDocument(fields).toJson(QJsonDocument::Compact));
}

bool ScriptEvents::EndFileAnswers() {
  const bool taken = fileAnswers_.empty();
  fileAnswers_.clear();
  return taken;
}

bool ScriptEvents::EndFolderAnswers() {
  const bool taken = folderAnswers_.empty();
  folderAnswers_.clear();
  return taken;
}

void ScriptEvents::ForgetFinished() {
  finished_ = QJsonArray();
  lastProgressText_.clear();
}

void ScriptEvents::OnWatch() {
  FlushAudit();
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr) return;
  for (const QPointer<QWidget>& served : served_) {
    if (served == modal) return;
  }
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    // A box the plug-in showed itself: record it and take its default button.
    QString icon = QStringLiteral("none");
    switch (box->icon()) {
      case QMessageBox::Information:
        icon = QStringLiteral("information");
        break;
      case QMessageBox::Warning:
        icon = QStringLiteral("warning");
        break;
      case QMessageBox::Critical:
        icon = QStringLiteral("error");
        break;
      case QMessageBox::Question:
        icon = QStringLiteral("question");
        break;
      default:
        break;
    }
    Event(QStringLiteral("messagebox"), {{QStringLiteral("text"), box->text()},
                                         {QStringLiteral("caption"), box->windowTitle()},
                                         {QStringLiteral("icon"), icon},
                                         {QStringLiteral("answer"), 1}});
    if (QAbstractButton* button = box->defaultButton())
      button->click();
    else
      box->accept();
    return;
  }
  served_.push_back(modal);
  // Answered from a fresh timer, so this watch keeps running meanwhile.
  QTimer::singleShot(0, this, [this, dialog = QPointer<QWidget>(modal)] { ServeDialog(dialog); });
}

void ScriptEvents::ServeDialog(QPointer<QWidget> modal) {
  if (modal) {
    Event(QStringLiteral("dialog"),
          {{QStringLiteral("id"), modal->objectName()}, {QStringLiteral("title"), modal->windowTitle()}});
    serve_(modal);
  }
  if (modal && modal->isVisible()) {
    // Nothing in the script answers it: close it so the command that opened it can end.
    Event(QStringLiteral("dialog-unanswered"), {{QStringLiteral("id"), modal->objectName()}});
    ++unanswered_;
    if (auto* dialog = qobject_cast<QDialog*>(modal.data()))
      dialog->reject();
    else
      modal->close();
  }
  std::erase(served_, modal);
}

void ScriptEvents::FlushAudit() {
  QFile store(session_.AuditStorePath());
  if (!store.exists()) return;
  const qint64 size = store.size();
  if (size < auditOffset_) auditOffset_ = 0;
  if (size == auditOffset_ || !store.open(QIODevice::ReadOnly)) return;
  store.seek(auditOffset_);
  // The store writes each record as one JSON object a line, so a whole line goes out as it is,
  // without parsing and writing it again on the window's thread; a torn one goes out as text. The
  // lines go out a piece of many at a time: a write each would cost the window's thread more than
  // the records cost to store. Read and printed in pieces, so a burst of records is never held
  // whole; only what the store held at the start, so the window's thread gets back to its events.
  QByteArray events;
  const auto printEvents = [&] {
    if (events.isEmpty()) return;
    events.chop(1);  // print adds the last line end
    print_(events);
    events.clear();
  };
  while (auditOffset_ < size) {
    const QByteArray added = store.read(std::min<qint64>(kAuditPieceBytes, size - auditOffset_));
    if (added.isEmpty()) break;
    auditOffset_ += added.size();
    auditPartial_ += added;
    qsizetype start = 0;
    for (qsizetype end = 0; (end = auditPartial_.indexOf('\n', start)) >= 0; start = end + 1) {
      const QByteArrayView line(auditPartial_.constData() + start, end - start);
      if (line.startsWith('{') && line.endsWith('}')) {
        events += "{\"event\":\"audit\",\"record\":";
        events += line;
        events += "}\n";
      } else {
        printEvents();
        Event(QStringLiteral("audit"), {{QStringLiteral("raw"), QString::fromUtf8(line)}});
      }
    }
    auditPartial_.remove(0, start);
    printEvents();
  }
}

int ScriptEvents::OnMessageBox(const QString& text, const QString& caption, const QString& icon) {
  Event(QStringLiteral("messagebox"), {{QStringLiteral("text"), text},
                                       {QStringLiteral("caption"), caption},
                                       {QStringLiteral("icon"), icon},
                                       {QStringLiteral("answer"), 1}});
  return 1;
}

QVariant ScriptEvents::OnOpenFiles(const QString& title, const QString& folder) {
  std::optional<QByteArrayList> answer;
  if (!fileAnswers_.empty()) {
    answer = fileAnswers_.front();
    fileAnswers_.pop_front();
  }
  Event(QStringLiteral("file-dialog"),
        {{QStringLiteral("title"), title},
         {QStringLiteral("folder"), folder},
         {QStringLiteral("answer"), answer ? QJsonValue(PathArray(*answer)) : QJsonValue()}});
  return answer ? QVariant::fromValue(*answer) : QVariant();
}

QVariant ScriptEvents::OnOpenFolder(const QString& folder) {
  std::optional<QByteArray> answer;
  if (!folderAnswers_.empty()) {
    answer = folderAnswers_.front();
    folderAnswers_.pop_front();
  }
  Event(QStringLiteral("folder-dialog"),
        {{QStringLiteral("folder"), folder},
         {QStringLiteral("answer"), answer ? QJsonValue(FileText(*answer)) : QJsonValue()}});
  return answer ? QVariant(*answer) : QVariant();
}

void ScriptEvents::OnBurnFinished(int hr, const QString& text) {
  const QJsonObject finished{
      {QStringLiteral("hr"), Hex32Text(static_cast<std::uint32_t>(hr), HexDigits::Upper)},
      {QStringLiteral("text"), text}};
  finished_.append(finished);
  Event(QStringLiteral("finished"), finished);
}

void ScriptEvents::OnStatusChanged(const QString& text) {
  Event(QStringLiteral("status"), {{QStringLiteral("text"), text}});
}

void ScriptEvents::OnProgressChanged(int action, const QString& text, int position, int maximum) {
  // Every write event reaches the window; only a changed text is worth a line.
  if (text == lastProgressText_) return;
  lastProgressText_ = text;
  Event(QStringLiteral("progress"), {{QStringLiteral("action"), action},
                                     {QStringLiteral("text"), text},
                                     {QStringLiteral("position"), position},
                                     {QStringLiteral("maximum"), maximum}});
}

}  // namespace zel
