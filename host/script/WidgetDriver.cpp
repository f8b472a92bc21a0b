/*
 * Plays a user's mouse, keyboard and file drops on Qt widgets by building the events and sending
 * them directly to the target. sendEvent is synchronous: the handler has finished when a call
 * returns, and a handler that opens a modal dialog holds the call until the dialog closes.
 * TypeInto builds on Key, and ContextMenu on EventTarget and Click. Callers pass live widgets;
 * only FindControl checks the one it is given for null.
 */
#include "host/script/WidgetDriver.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>

namespace zel {

namespace widgetdriver {

QWidget* FindControl(const QWidget* parent, int id, bool recursive) {
  if (parent == nullptr) return nullptr;
  // A control's id is its object name in decimal: id 1005 finds the child named "1005".
  return parent->findChild<QWidget*>(QString::number(id),
                                     recursive ? Qt::FindChildrenRecursively : Qt::FindDirectChildrenOnly);
}

void SendMouse(QWidget* widget, QEvent::Type type, const QPoint& pos, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
  QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

void Click(QWidget* widget, const QPoint& pos, Qt::MouseButton button) {
  SendMouse(widget, QEvent::MouseButtonPress, pos, button, button);
  // `buttons` is the state after the event, so the press includes the button and the release has
  // none.
  SendMouse(widget, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
}

void Key(QWidget* widget, int key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &release);
}

void TypeInto(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  // The first key typed replaces the selection; with no text to type, Backspace has to delete it.
  if (text.isEmpty()) {
    Key(edit, Qt::Key_Backspace);
    return;
  }
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A character outside the basic plane is one key press of two UTF-16 units.
    const qsizetype units = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    // Key code 0 will do because the line edit inserts the event's text. For a surrogate pair
    // `units` is 2, so i moves on by 1 here and by 1 in the loop.
    Key(edit, 0, text.mid(i, units));
    i += units - 1;
  }
}

void PointerOver(QWidget* widget) { QCursor::setPos(widget->mapToGlobal(widget->rect().center())); }

void DropFiles(QWidget* target, const QPoint& pos, const QByteArrayList& paths) {
  QMimeData mime;
  QList<QUrl> urls;
  for (const QByteArray& path : paths) urls << QUrl::fromEncoded("file://" + path.toPercentEncoding("/"));
  mime.setUrls(urls);
  QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  // Both events point to `mime` on this stack frame, so a handler must copy what it wants to keep.
  QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
}

QWidget* EventTarget(QWidget* view) {
  // A scroll area takes mouse input on its viewport, so positions count from the viewport's
  // corner.
  auto* area = qobject_cast<QAbstractScrollArea*>(view);
  return area != nullptr ? area->viewport() : view;
}

// Returns nullopt when no menu opened. A menu run with exec() blocks sendEvent until it closes, so
// the timer that picks the item has to be set before the event is sent.
std::optional<ShownMenu> ContextMenu(QWidget* view, const QPoint& pos, const QString& choose,
                                     const std::function<void(const ShownMenu&)>& shown) {
  QWidget* target = EventTarget(view);
  std::optional<ShownMenu> result;
  // Ends the timer below should no menu loop or event pass run it before this returns.
  QObject guard;
  // Runs inside the menu's own loop when a menu opens, afterwards when none does.
  QTimer::singleShot(0, &guard, [&result, &shown, choose] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    ShownMenu seen;
    seen.id = menu->objectName();
    QAction* pick = nullptr;
    for (QAction* action : menu->actions()) {
      seen.items << action->text();
      // The text must match exactly, including any "&" that marks a shortcut; among equal texts
      // the last one wins.
      if (action->text() == choose) pick = action;
    }
    // A disabled item takes no click: the menu is closed instead, as a user would.
    if (pick != nullptr && !pick->isEnabled()) pick = nullptr;
    seen.chosen = pick != nullptr;
    // Stored and reported before the click, because the chosen action may run, and even open a
    // dialog, inside it.
    result = seen;
    if (shown) shown(seen);
    if (pick != nullptr) {
      Click(menu, menu->actionGeometry(pick).center());
    } else {
      menu->close();
    }
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, pos, target->mapToGlobal(pos));
  QApplication::sendEvent(target, &event);
  // Runs the timer for a menu that was shown without a loop of its own.
  QCoreApplication::processEvents();
  return result;
}

}  // namespace widgetdriver

}  // namespace zel
