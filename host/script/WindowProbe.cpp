#include "host/script/WindowProbe.h"

#include "host/script/WidgetDriver.h"
#include "resources/ControlTable.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QTreeWidget>
#include <QVariantList>

namespace zel {

namespace windowprobe {

namespace {

using namespace controls;
using widgetdriver::FindControl;

constexpr int kLabelInset = 8;  // from the icon's right edge into a node's label

QJsonObject NodeJson(const QTreeWidget* tree, const QTreeWidgetItem* node) {
  QJsonObject object{{QStringLiteral("label"), node->text(0)},
                     {QStringLiteral("expanded"), node->isExpanded()},
                     {QStringLiteral("selected"), tree->currentItem() == node}};
  QJsonArray children;
  for (int i = 0; i < node->childCount(); ++i) children.append(NodeJson(tree, node->child(i)));
  object.insert(QStringLiteral("children"), children);
  return object;
}

}  // namespace

QTreeWidgetItem* FindNode(QTreeWidget* tree, const QString& path, QString* error) {
  QTreeWidgetItem* node = tree->topLevelItem(0);
  if (node == nullptr) {
    *error = QStringLiteral("the tree has no root");
    return nullptr;
  }
  for (const QString& label : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    QTreeWidgetItem* child = nullptr;
    for (int i = 0; i < node->childCount() && child == nullptr; ++i) {
      if (node->child(i)->text(0) == label) child = node->child(i);
    }
    if (child == nullptr) {
      *error = QStringLiteral("no node \"%1\" below \"%2\"").arg(label, node->text(0));
      return nullptr;
    }
    node = child;
  }
  return node;
}

QPoint LabelPoint(QTreeWidget* tree, QTreeWidgetItem* node) {
  const QRect rect = tree->visualItemRect(node);
  return QPoint(rect.left() + tree->iconSize().width() + kLabelInset, rect.center().y());
}

bool WorkerRunning(QWidget* window) {
  bool running = false;
  QMetaObject::invokeMethod(window, "workerRunning", Q_RETURN_ARG(bool, running));
  return running;
}

QJsonObject WindowState(QWidget* window) {
  QJsonObject state;
  auto* combo = qobject_cast<QComboBox*>(FindControl(window, kRecorderCombo));
  QJsonArray entries;
  for (int i = 0; i < combo->count(); ++i) entries.append(combo->itemText(i));
  state.insert(QStringLiteral("recorders"), QJsonObject{{QStringLiteral("entries"), entries},
                                                        {QStringLiteral("selected"), combo->currentIndex()}});
  state.insert(QStringLiteral("title"), qobject_cast<QLineEdit*>(FindControl(window, kTitleEdit))->text());
  auto* tree = qobject_cast<QTreeWidget*>(FindControl(window, kLayoutTree));
  if (tree->topLevelItem(0) != nullptr)
    state.insert(QStringLiteral("tree"), NodeJson(tree, tree->topLevelItem(0)));
  auto* list = qobject_cast<QTreeWidget*>(FindControl(window, kLayoutList));
  QJsonArray rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = list->topLevelItem(i);
    rows.append(QJsonObject{{QStringLiteral("name"), row->text(0)},
                            {QStringLiteral("size"), row->text(1)},
                            {QStringLiteral("type"), row->text(2)},
                            {QStringLiteral("path"), row->text(3)},
                            {QStringLiteral("selected"), row->isSelected()}});
  }
  state.insert(QStringLiteral("rows"), rows);
  state.insert(QStringLiteral("status"), qobject_cast<QLabel*>(FindControl(window, kStatusLine))->text());
  auto* bar = qobject_cast<QProgressBar*>(FindControl(window, kProgressBar));
  state.insert(QStringLiteral("progress"), QJsonObject{{QStringLiteral("text"), bar->text()},
                                                       {QStringLiteral("position"), bar->value()},
                                                       {QStringLiteral("minimum"), bar->minimum()},
                                                       {QStringLiteral("maximum"), bar->maximum()}});
  QJsonObject buttons;
  for (int id : {kStopButton, kStartButton}) {
    QWidget* button = FindControl(window, id);
    buttons.insert(QString::number(id), QJsonObject{{QStringLiteral("enabled"), button->isEnabled()},
                                                    {QStringLiteral("visible"), button->isVisible()}});
  }
  for (int id : {kCloseDiscCheck, kSecureBurnCheck}) {
    auto* box = qobject_cast<QCheckBox*>(FindControl(window, id));
    buttons.insert(QString::number(id), QJsonObject{{QStringLiteral("enabled"), box->isEnabled()},
                                                    {QStringLiteral("checked"), box->isChecked()}});
  }
  state.insert(QStringLiteral("controls"), buttons);
  state.insert(QStringLiteral("workerRunning"), WorkerRunning(window));
  QVariantList recorders;
  QMetaObject::invokeMethod(window, "virtualRecorders", Q_RETURN_ARG(QVariantList, recorders));
  state.insert(QStringLiteral("virtualRecorders"), QJsonArray::fromVariantList(recorders));
  return state;
}

QPixmap WindowPicture(QWidget* window) {
  QPixmap picture = window->grab();
  if (QWidget* dialog = QApplication::activeModalWidget(); dialog != nullptr && dialog != window) {
    QPainter painter(&picture);
    painter.drawPixmap(window->mapFromGlobal(dialog->mapToGlobal(QPoint(0, 0))), dialog->grab());
  }
  return picture;
}

}  // namespace windowprobe

}  // namespace zel
