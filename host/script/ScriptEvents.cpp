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

#include <utility>

namespace zel {

namespace {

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
  if (store.size() < auditOffset_) auditOffset_ = 0;
  if (store.size() == auditOffset_ || !store.open(QIODevice::ReadOnly)) return;
  store.seek(auditOffset_);
  const QByteArray added = store.readAll();
  auditOffset_ += added.size();
  auditPartial_ += added;
  qsizetype end = 0;
  while ((end = auditPartial_.indexOf('\n')) >= 0) {
    const QByteArray line = auditPartial_.left(end);
    auditPartial_.remove(0, end + 1);
    // The store writes each record as one JSON object a line, so a whole line goes out as it is,
    // without parsing and writing it again on the window's thread; a torn one goes out as text.
    if (line.startsWith('{') && line.endsWith('}')) {
      print_(QByteArrayLiteral("{\"event\":\"audit\",\"record\":") + line + '}');
    } else {
      Event(QStringLiteral("audit"), {{QStringLiteral("raw"), QString::fromUtf8(line)}});
    }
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
