#pragma once
// Reads the plug-in's window as a person sees it, for the script's answers: a node of the layout
// tree by its path, the point of a node's label, the state of every control the script checks, and
// a picture of the window. Nothing here changes the window. GUI thread.

#include <QJsonObject>
#include <QPixmap>
#include <QPoint>
#include <QString>

class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace zel {

namespace windowprobe {

// The node of `tree` at `path` (labels below the root, separated by "/"; empty for the root), or
// null with `error` saying which label is missing.
QTreeWidgetItem* FindNode(QTreeWidget* tree, const QString& path, QString* error);

// Where a person clicks the label of `node` (viewport coordinates): past its icon, on its middle.
QPoint LabelPoint(QTreeWidget* tree, QTreeWidgetItem* node);

// Whether the window's burn worker runs; false when the window does not say.
bool WorkerRunning(QWidget* window);

// What the "dump" command prints: the recorder list, the title, the tree, the list's rows, the
// status line, the progress bar, the start, stop and check controls, the worker and the virtual
// recorders.
QJsonObject WindowState(QWidget* window);

// The window as shown, with the modal dialog open over it (a part of what a person sees) drawn in.
QPixmap WindowPicture(QWidget* window);

}  // namespace windowprobe

}  // namespace zel
