#include "ui/WindowDialogs.h"

#include "core/MessageBoxes.h"
#include "core/ScriptBridge.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QVariant>
#include <QWidget>

namespace zel {

namespace {

QString IconName(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::None:
      return QStringLiteral("none");
    case BoxIcon::Information:
      return QStringLiteral("information");
    case BoxIcon::Warning:
      return QStringLiteral("warning");
    case BoxIcon::Error:
      return QStringLiteral("error");
    case BoxIcon::Question:
      return QStringLiteral("question");
  }
  return QStringLiteral("none");
}

QMessageBox::Icon BoxIconOf(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::None:
      return QMessageBox::NoIcon;
    case BoxIcon::Information:
      return QMessageBox::Information;
    case BoxIcon::Warning:
      return QMessageBox::Warning;
    case BoxIcon::Error:
      return QMessageBox::Critical;
    case BoxIcon::Question:
      return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

int PresentBox(QObject* owner, const BoxRequest& request) {
  if (QObject* bridge = FindScriptBridge(qApp)) {
    // Preset because a failed invocation leaves it untouched; the box then counts as answered with
    // OK.
    int answer = kBoxOk;
    // A direct connection runs the method before invokeMethod returns, so the answer is ready on
    // the next line. The match by name and argument types happens at run time.
    QMetaObject::invokeMethod(bridge, "messageBox", Qt::DirectConnection, Q_RETURN_ARG(int, answer),
                              Q_ARG(QString, request.text), Q_ARG(QString, request.caption),
                              Q_ARG(QString, IconName(request.icon)));
    return answer;
  }
  QWidget* parent = qobject_cast<QWidget*>(owner);
  QMessageBox box(BoxIconOf(request.icon), request.caption, request.text, QMessageBox::Ok, parent);
  box.exec();
  return kBoxOk;
}

}  // namespace

void InstallWindowMessageBoxes() { SetMessageBoxPresenter(&PresentBox); }

std::optional<std::vector<QByteArray>> ChooseFilesToAdd(QWidget* parent, const QString& title,
                                                        const QString& folder) {
  if (QObject* bridge = FindScriptBridge(qApp)) {
    QVariant answer;
    QMetaObject::invokeMethod(bridge, "openFiles", Qt::DirectConnection, Q_RETURN_ARG(QVariant, answer),
                              Q_ARG(QString, title), Q_ARG(QString, folder));
    if (!answer.isValid()) return std::nullopt;
    const QByteArrayList paths = answer.value<QByteArrayList>();
    return std::vector<QByteArray>(paths.begin(), paths.end());
  }
  QFileDialog dialog(parent, title, folder, kAllFilesFilter);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  std::vector<QByteArray> paths;
  for (const QUrl& url : dialog.selectedUrls()) {
    if (url.isLocalFile())
      paths.push_back(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
  }
  if (paths.empty()) return std::nullopt;
  return paths;
}

std::optional<QByteArray> ChooseFolderToAdd(QWidget* parent, const QString& folder) {
  if (QObject* bridge = FindScriptBridge(qApp)) {
    QVariant answer;
    QMetaObject::invokeMethod(bridge, "openFolder", Qt::DirectConnection, Q_RETURN_ARG(QVariant, answer),
                              Q_ARG(QString, folder));
    if (!answer.isValid()) return std::nullopt;
    return answer.toByteArray();
  }
  const QString chosen =
      QFileDialog::getExistingDirectory(parent, QString(), folder, QFileDialog::ShowDirsOnly);
  if (chosen.isEmpty()) return std::nullopt;
  return QFile::encodeName(chosen);
}

}  // namespace zel
