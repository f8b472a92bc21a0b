#pragma once
// Drives widgets the way a person does, through the events a desktop would send: clicks, keys,
// typing, a drop of files and a context menu with one item chosen. The host's script mode and the
// window tests share it, so both reach the window by the same road. Everything runs on the GUI
// thread; nothing here waits for a person.

#include <QByteArrayList>
#include <QEvent>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QLineEdit;
class QWidget;

namespace zel {

namespace widgetdriver {

// A child control of `parent` by its numeric id (the widget's object name is the id's decimal
// text); only direct children unless `recursive`. Null when there is none.
QWidget* FindControl(const QWidget* parent, int id, bool recursive = false);

void SendMouse(QWidget* widget, QEvent::Type type, const QPoint& pos, Qt::MouseButton button,
               Qt::MouseButtons buttons);
// Press and release of `button` at `pos` (widget coordinates).
void Click(QWidget* widget, const QPoint& pos, Qt::MouseButton button = Qt::LeftButton);
void Key(QWidget* widget, int key, const QString& text = QString());
// Types `text` over the whole content of the edit, one character at a time.
void TypeInto(QLineEdit* edit, const QString& text);
// Puts the pointer over the centre of `widget`.
void PointerOver(QWidget* widget);

// Drags the files at `paths` (file-system bytes) onto `target` and drops them at `pos`.
void DropFiles(QWidget* target, const QPoint& pos, const QByteArrayList& paths);

// The widget of `view` that takes mouse events: its viewport for a scroll area.
QWidget* EventTarget(QWidget* view);

struct ShownMenu {
  QString id;  // the menu's object name
  QStringList items;
  bool chosen = false;  // the requested item was there, enabled, and was clicked
};

// Asks `view` for its context menu at `pos` (coordinates of EventTarget(view)). When a menu opens,
// `shown` hears of it while it is still open, then the item whose text is `choose` is clicked, or
// the menu closed when there is none (an empty text closes it). Returns what the menu showed, or
// nullopt when no menu opened.
std::optional<ShownMenu> ContextMenu(QWidget* view, const QPoint& pos, const QString& choose = QString(),
                                     const std::function<void(const ShownMenu&)>& shown = {});

}  // namespace widgetdriver

}  // namespace zel
