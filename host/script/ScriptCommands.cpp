/*
 * Turns parsed script commands into clicks, keys and calls on the plug-in's window and reports
 * each outcome as a CommandResult. Run looks the name up in kCommands, checks the argument count
 * and calls the entry's handler, which reads its texts and finds its widgets by control id.
 * Commands that lead to a file or folder dialog queue the answer in events_, open the menu, then
 * end the queue to learn whether the answer was taken. Waiting goes through WaitUntil, which keeps
 * the event loop turning while the command is still on the stack.
 */
#include "host/script/ScriptCommands.h"

#include "host/PolicyArgs.h"
#include "host/script/ScriptMode.h"
#include "host/script/ScriptEvents.h"
#include "host/script/WidgetDriver.h"
#include "host/script/WindowProbe.h"
#include "resources/ControlTable.h"
#include "resources/PwdDialogTable.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <limits>
#include <vector>

namespace zel {

namespace {

using namespace controls;
using namespace widgetdriver;
using windowprobe::FindNode;
using windowprobe::LabelPoint;
using windowprobe::WorkerRunning;

// The upper bound for commands without one. Commands such as stop and dump use it too, so extra
// words after them are ignored instead of refused.
constexpr std::size_t kAnyCount = std::numeric_limits<std::size_t>::max();

constexpr int kDefaultFinishTimeoutMs = 60000;
constexpr int kDefaultRecorderTimeoutMs = 10000;
constexpr int kPolicyTimeoutMs = 5000;
constexpr int kRecorderListSteadyMs = 300;

// Works on bytes, so a name that is not valid text in the current encoding passes through
// unchanged. With /tmp as the current directory, "a.iso" becomes "/tmp/a.iso".
QByteArray Absolute(const QByteArray& path) {
  if (path.startsWith('/')) return path;
  return QFile::encodeName(QDir::currentPath()) + '/' + path;
}

// On a text that is no number toInt gives 0, and that overwrites whatever default the caller had
// put in *value. Callers must therefore look at the result before using the value.
bool ParseInt(const QString& text, int* value) {
  bool ok = false;
  *value = text.toInt(&ok);
  return ok;
}

// Also ends, false, once the script is interrupted, unless `interruptible` is false.
bool WaitUntil(const std::function<bool()>& done, int milliseconds, bool interruptible = true) {
  // The condition is asked before the clock, so one that already holds succeeds even with a
  // timeout of 0.
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    if (elapsed.elapsed() >= milliseconds || (interruptible && ScriptInterruptSignal() != 0)) return false;
    // A nested loop of about 5 ms lets timers, queued calls and dialogs proceed between two looks
    // at the condition. A plain sleep would block the very thread that has to bring the condition
    // about. A handler that runs long inside the loop also delays the timeout check.
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

}  // namespace

// Run checks the argument counts; a handler checks what each argument says.
const ScriptCommands::Entry ScriptCommands::kCommands[] = {
    {"recorders-wait", "<count> [timeout-ms]", 1, 2,
     [](ScriptCommands& r, const ScriptCommand& c) { return r.RecordersWait(c); }},
    {"recorder", "<index>|<text>", 1, 1,
     [](ScriptCommands& r, const ScriptCommand& c) { return r.SelectRecorder(c); }},
    {"title", "<text>", 0, 1, [](ScriptCommands& r, const ScriptCommand& c) { return r.Title(c); }},
    {"add-files", "[<path>...]", 0, kAnyCount,
     [](ScriptCommands& r, const ScriptCommand& c) { return r.AddFiles(c); }},
    {"add-folder", "[<path>]", 0, 1,
     [](ScriptCommands& r, const ScriptCommand& c) { return r.AddFolder(c); }},
    {"drop", "<path>...", 1, kAnyCount, [](ScriptCommands& r, const ScriptCommand& c) { return r.Drop(c); }},
    {"select", "[<node>]", 0, 1, [](ScriptCommands& r, const ScriptCommand& c) { return r.SelectNode(c); }},
    {"expand", "<node>", 1, 1,
     [](ScriptCommands& r, const ScriptCommand& c) { return r.ExpandNode(c, true); }},
    {"collapse", "<node>", 1, 1,
     [](ScriptCommands& r, const ScriptCommand& c) { return r.ExpandNode(c, false); }},
    {"rename", "<node> <label>", 2, 2, [](ScriptCommands& r, const ScriptCommand& c) { return r.Rename(c); }},
    {"select-row", "<index>", 1, 1, [](ScriptCommands& r, const ScriptCommand& c) { return r.SelectRow(c); }},
    {"remove", "tree|list|elsewhere", 1, 1,
     [](ScriptCommands& r, const ScriptCommand& c) { return r.Remove(c); }},
    {"right-click", "tree|list [<x> <y>] [choose <item>]", 1, 5,
     [](ScriptCommands& r, const ScriptCommand& c) { return r.RightClick(c); }},
    {"start", "", 0, kAnyCount, [](ScriptCommands& r, const ScriptCommand& c) { return r.Start(c); }},
    {"stop", "", 0, kAnyCount,
     [](ScriptCommands& r, const ScriptCommand&) { return r.SendCommand(kStopButton); }},
    {"command", "<id>", 1, 1, [](ScriptCommands& r, const ScriptCommand& c) { return r.Command(c); }},
    {"policy", "<a>,<b>,<c>,<d>", 1, 1,
     [](ScriptCommands& r, const ScriptCommand& c) { return r.Policy(c, false); }},
    {"policy-hex", "<hex>", 0, 1,
     [](ScriptCommands& r, const ScriptCommand& c) { return r.Policy(c, true); }},
    {"password", "<password> [<confirmation>] [level <text>]", 1, 4,
     [](ScriptCommands& r, const ScriptCommand& c) { return r.Password(c); }},
    {"password-cancel", "", 0, kAnyCount,
     [](ScriptCommands& r, const ScriptCommand&) { return r.ClosePassword(pwdcontrols::kCancelButton); }},
    {"password-close", "", 0, kAnyCount,
     [](ScriptCommands& r, const ScriptCommand&) { return r.ClosePassword(pwdcontrols::kCloseButton); }},
    {"virtual", "name=<name>[,key=value]...", 1, 1,
     [](ScriptCommands& r, const ScriptCommand& c) { return r.Virtual(c); }},
    {"virtual-remove", "<name>", 1, 1,
     [](ScriptCommands& r, const ScriptCommand& c) { return r.VirtualAction(c, "removeVirtualRecorder"); }},
    {"virtual-eject", "<name>", 1, 1,
     [](ScriptCommands& r, const ScriptCommand& c) { return r.VirtualAction(c, "ejectVirtualMedium"); }},
    {"virtual-insert", "<name>", 1, 1,
     [](ScriptCommands& r, const ScriptCommand& c) { return r.VirtualAction(c, "insertVirtualMedium"); }},
    {"wait", "<ms>", 1, 1, [](ScriptCommands& r, const ScriptCommand& c) { return r.Wait(c); }},
    {"wait-finished", "[timeout-ms]", 0, 1,
     [](ScriptCommands& r, const ScriptCommand& c) { return r.WaitFinished(c); }},
    {"dump", "", 0, kAnyCount, [](ScriptCommands& r, const ScriptCommand&) { return r.Dump(); }},
    {"screenshot", "<file.png>", 1, 1,
     [](ScriptCommands& r, const ScriptCommand& c) { return r.Screenshot(c); }},
    {"echo", "[<word>...]", 0, kAnyCount,
     [](ScriptCommands& r, const ScriptCommand& c) { return r.Echo(c); }},
};

const ScriptCommands::Entry* ScriptCommands::Find(const QString& name) {
  for (const Entry& entry : kCommands) {
    if (name == QLatin1StringView(entry.name)) return &entry;
  }
  return nullptr;
}

// Handlers return this as well, for an argument they cannot parse and, in several of them, for a
// widget that is missing.
CommandResult ScriptCommands::Usage(const ScriptCommand& command) {
  const Entry* entry = Find(command.name);
  QString usage = QStringLiteral("usage: ") + command.name;
  if (entry != nullptr && entry->shape[0] != '\0')
    usage += QLatin1Char(' ') + QLatin1StringView(entry->shape);
  return {false, usage, {}};
}

CommandResult ScriptCommands::Run(const ScriptCommand& c) {
  const Entry* entry = Find(c.name);
  if (entry == nullptr) return {false, QStringLiteral("unknown command \"%1\"").arg(c.name), {}};
  // Both bounds are allowed counts: recorders-wait passes with 1 or 2 arguments, while 0 or 3 give
  // the usage text. Handlers such as Screenshot rely on this when they read c.args[0] without a
  // check.
  if (c.args.size() < entry->minArgs || c.args.size() > entry->maxArgs) return Usage(c);
  return entry->handler(*this, c);
}

// Goes through ScriptEvents and not straight to the session, because that call also connects the
// finished, status and progress signals of a window it has not seen before.
QWidget* ScriptCommands::Window() { return events_.Window(); }

QWidget* ScriptCommands::Control(int id) { return FindControl(Window(), id); }

std::optional<QStringList> ScriptCommands::OpenContextMenu(QWidget* view, const QPoint& pos,
                                                           const QString& choose) {
  QWidget* target = EventTarget(view);
  // The pointer is moved as well as the button pressed, so code that asks for the cursor position
  // sees the same place as the click. The position belongs to the event target, hence the mapping
  // from there.
  QCursor::setPos(target->mapToGlobal(pos));
  // The right button as a person presses it; the menu request follows its release.
  Click(target, pos, Qt::RightButton);
  const auto shown = ContextMenu(view, pos, choose, [this, &choose](const ShownMenu& menu) {
    // The chosen field repeats the requested text when menu.chosen is set and is null otherwise,
    // so the printed line tells a taken item from one that was not.
    events_.Event(QStringLiteral("menu"),
                  {{QStringLiteral("id"), menu.id},
                   {QStringLiteral("items"), QJsonArray::fromStringList(menu.items)},
                   {QStringLiteral("chosen"), menu.chosen ? QJsonValue(choose) : QJsonValue()}});
  });
  if (!shown) return std::nullopt;
  return shown->items;
}

// ---------------------------------------------------------------------------------------------
// Commands

CommandResult ScriptCommands::RecordersWait(const ScriptCommand& c) {
  int count = 0;
  int timeout = kDefaultRecorderTimeoutMs;
  // The default timeout survives only when the second argument is absent; one that is given but
  // does not parse ends in the usage text, not in the default.
  if (!ParseInt(c.Text(0), &count) || (c.args.size() == 2 && !ParseInt(c.Text(1), &timeout))) return Usage(c);
  auto* combo = qobject_cast<QComboBox*>(Control(kRecorderCombo));
  if (combo == nullptr) return {false, QStringLiteral("no recorder list"), {}};
  // Arrivals may queue one more rescan behind the one that filled the list: the list must also
  // have stayed as it is for a while.
  QStringList seen;
  QElapsedTimer steady;
  steady.start();
  const bool ok = WaitUntil(
      [&] {
        // The snapshot is the entry texts plus the current index as a last element, so a change of
        // selection alone restarts the clock too. The first pass always differs from the empty
        // seen and starts the steady time there.
        QStringList now;
        for (int i = 0; i < combo->count(); ++i) now << combo->itemText(i);
        now << QString::number(combo->currentIndex());
        if (now != seen) {
          seen = now;
          steady.restart();
        }
        // A list that is not empty must also have a current entry. If the second of two expected
        // entries arrives after 200 ms, the wait can succeed at about 500 ms at the earliest,
        // since the steady time counts from that change.
        return combo->count() == count && (count == 0 || combo->currentIndex() >= 0) &&
               steady.elapsed() >= kRecorderListSteadyMs;
      },
      timeout);
  // Read after the wait and reported on failure as well, so a timeout shows what the list really
  // held.
  QJsonArray entries;
  for (int i = 0; i < combo->count(); ++i) entries.append(combo->itemText(i));
  return {ok,
          ok ? QString() : QStringLiteral("the list holds %1 entries").arg(combo->count()),
          {{QStringLiteral("entries"), entries}}};
}

CommandResult ScriptCommands::SelectRecorder(const ScriptCommand& c) {
  auto* combo = qobject_cast<QComboBox*>(Control(kRecorderCombo));
  if (combo == nullptr) return Usage(c);
  int index = -1;
  if (!ParseInt(c.Text(0), &index)) {
    // The failed parse left 0 here, which would select the first entry; -1 means nothing found
    // yet. The search then stops at the first entry that contains the text. A text that is a
    // number, such as "2", is taken as an index and not searched for.
    index = -1;
    for (int i = 0; i < combo->count() && index < 0; ++i) {
      if (combo->itemText(i).contains(c.Text(0))) index = i;
    }
  }
  if (index < 0 || index >= combo->count()) return {false, QStringLiteral("no such recorder entry"), {}};
  combo->setCurrentIndex(index);
  return {true, QString(), {{QStringLiteral("selected"), combo->itemText(index)}}};
}

CommandResult ScriptCommands::Title(const ScriptCommand& c) {
  auto* edit = qobject_cast<QLineEdit*>(Control(kTitleEdit));
  if (edit == nullptr) return Usage(c);
  TypeInto(edit, c.Text(0));
  // Read back from the field, so a length limit or validator on it would show in the answer.
  return {true, QString(), {{QStringLiteral("title"), edit->text()}}};
}

CommandResult ScriptCommands::AddFiles(const ScriptCommand& c) {
  if (c.args.empty()) {
    // An empty optional is still an entry in the queue: OnOpenFiles takes it and returns an
    // invalid QVariant, whereas a list of paths is returned as the answer.
    events_.QueueFileAnswer(std::nullopt);
  } else {
    QByteArrayList paths;
    for (const QByteArray& path : c.args) paths << Absolute(path);
    events_.QueueFileAnswer(paths);
  }
  QWidget* list = Control(kLayoutList);
  // Four pixels in from the lower left corner, which is below the rows as long as they do not fill
  // the list.
  const QPoint empty(4, EventTarget(list)->height() - 4);
  const auto shown = OpenContextMenu(list, empty, QStringLiteral("添加文件"));
  // True when the queue is empty, meaning the dialog was asked for and took the answer. The call
  // also drops an answer nobody took, which a later dialog would otherwise receive.
  const bool asked = events_.EndFileAnswers();
  return {
      shown.has_value(), shown ? QString() : QStringLiteral("no menu"), {{QStringLiteral("dialog"), asked}}};
}

CommandResult ScriptCommands::AddFolder(const ScriptCommand& c) {
  // The same steps as in AddFiles, on the separate queue for folder dialogs; without an argument
  // the dialog gets no folder.
  events_.QueueFolderAnswer(c.args.empty() ? std::optional<QByteArray>() : Absolute(c.args[0]));
  QWidget* list = Control(kLayoutList);
  const auto shown =
      OpenContextMenu(list, QPoint(4, EventTarget(list)->height() - 4), QStringLiteral("添加文件夹"));
  const bool asked = events_.EndFolderAnswers();
  return {
      shown.has_value(), shown ? QString() : QStringLiteral("no menu"), {{QStringLiteral("dialog"), asked}}};
}

CommandResult ScriptCommands::Drop(const ScriptCommand& c) {
  QByteArrayList paths;
  for (const QByteArray& path : c.args) paths << Absolute(path);
  // geometry() is relative to the list's parent, so this centre is a position in the window only
  // while the list is a direct child of it.
  DropFiles(Window(), Control(kLayoutList)->geometry().center(), paths);
  return {true, QString(), {}};
}

CommandResult ScriptCommands::SelectNode(const ScriptCommand& c) {
  auto* tree = qobject_cast<QTreeWidget*>(Control(kLayoutTree));
  if (tree == nullptr) return Usage(c);
  QString error;
  QTreeWidgetItem* node = FindNode(tree, c.Text(0), &error);
  if (node == nullptr) return {false, error, {}};
  // A node that is already current is not clicked again, so selecting it twice causes no further
  // mouse events in the tree.
  if (tree->currentItem() != node) {
    tree->scrollToItem(node);
    // Scrolling moves the rectangle, so it is taken after scrollToItem. It is in viewport
    // coordinates, which is why the click goes to the viewport and not to the tree.
    const QRect rect = tree->visualItemRect(node);
    if (rect.isEmpty()) return {false, QStringLiteral("the node is not shown (its parent is collapsed)"), {}};
    Click(tree->viewport(), rect.center());
  }
  const bool ok = tree->currentItem() == node;
  return {ok,
          ok ? QString() : QStringLiteral("the node could not be selected"),
          {{QStringLiteral("node"), node->text(0)}}};
}

CommandResult ScriptCommands::ExpandNode(const ScriptCommand& c, bool expand) {
  // The arrow keys act on the current item, so the node has to be made current first; a failed
  // selection is passed on as this command's result.
  CommandResult selected = SelectNode(c);
  if (!selected.ok) return selected;
  auto* tree = qobject_cast<QTreeWidget*>(Control(kLayoutTree));
  QTreeWidgetItem* node = tree->currentItem();
  // The key goes out only when the state differs: Right on an expanded node, or Left on a
  // collapsed one, can move the current item elsewhere. A node without children may stay as it
  // was; the command still succeeds and the expanded field tells the state.
  if (node->isExpanded() != expand) Key(tree, expand ? Qt::Key_Right : Qt::Key_Left);
  return {
      true,
      QString(),
      {{QStringLiteral("expanded"), node->isExpanded()}, {QStringLiteral("children"), node->childCount()}}};
}

CommandResult ScriptCommands::Rename(const ScriptCommand& c) {
  ScriptCommand select = c;
  select.args.resize(1);
  CommandResult selected = SelectNode(select);
  if (!selected.ok) return selected;
  auto* tree = qobject_cast<QTreeWidget*>(Control(kLayoutTree));
  QTreeWidgetItem* node = tree->currentItem();
  Key(tree, Qt::Key_F2);
  QLineEdit* editor = nullptr;
  // The tree creates its label editor as a child of the viewport. One left from an earlier edit
  // may still be waiting for its deletion there, so a visible one is looked for.
  for (QLineEdit* edit : tree->viewport()->findChildren<QLineEdit*>()) {
    if (edit->isVisible()) editor = edit;
  }
  if (editor == nullptr) return {false, QStringLiteral("the label cannot be edited"), {}};
  TypeInto(editor, c.Text(1));
  Key(editor, Qt::Key_Return);
  // Qt lets go of an item editor with deleteLater, and processEvents does not carry out deletions
  // deferred at this loop level. Sending them here removes the old editor before the next command
  // looks for one. The null receiver means pending deletions of other objects are carried out too.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return {true, QString(), {{QStringLiteral("label"), node->text(0)}}};
}

CommandResult ScriptCommands::SelectRow(const ScriptCommand& c) {
  auto* list = qobject_cast<QTreeWidget*>(Control(kLayoutList));
  int index = -1;
  if (list == nullptr || !ParseInt(c.Text(0), &index)) return Usage(c);
  // topLevelItem gives null for an index below 0 or past the end, so this one test covers the
  // whole range.
  QTreeWidgetItem* row = list->topLevelItem(index);
  if (row == nullptr) return {false, QStringLiteral("no row %1").arg(index), {}};
  list->scrollToItem(row);
  Click(list->viewport(), list->visualItemRect(row).center());
  return {row->isSelected(),
          row->isSelected() ? QString() : QStringLiteral("the row could not be selected"),
          {{QStringLiteral("row"), row->text(0)}}};
}

CommandResult ScriptCommands::Remove(const ScriptCommand& c) {
  const QString where = c.Text(0);
  QWidget* view = nullptr;
  if (where == QLatin1String("tree"))
    view = Control(kLayoutTree);
  else if (where == QLatin1String("list"))
    view = Control(kLayoutList);
  else if (where == QLatin1String("elsewhere"))
    view = Control(kStatusLine);
  if (view == nullptr) return Usage(c);
  // The word itself is not passed to the window: it takes effect only through where the pointer
  // rests, so the pointer has to be placed before the command is sent.
  QCursor::setPos(view->mapToGlobal(view->rect().center()));
  return SendCommand(kCommandRemove);
}

CommandResult ScriptCommands::RightClick(const ScriptCommand& c) {
  // right-click tree|list [<x> <y>] [choose <item>]
  const QString where = c.Text(0);
  // Any word but "tree" looks up the list here; the check below then refuses a word that is
  // neither of the two.
  auto* view =
      qobject_cast<QTreeWidget*>(Control(where == QLatin1String("tree") ? kLayoutTree : kLayoutList));
  if (view == nullptr || (where != QLatin1String("tree") && where != QLatin1String("list"))) return Usage(c);
  std::size_t next = 1;
  std::optional<QPoint> pos;
  // "tree 10 20 choose X" sets the position to 10,20 and moves next to 3, while "tree choose X"
  // has "choose" in second place and leaves next at 1.
  if (c.args.size() >= 3 && c.Text(1) != QLatin1String("choose")) {
    int x = 0;
    int y = 0;
    if (!ParseInt(c.Text(1), &x) || !ParseInt(c.Text(2), &y))
      return {false, QStringLiteral("bad position"), {}};
    pos = QPoint(x, y);
    next = 3;
  }
  QString choose;
  if (next < c.args.size()) {
    // What remains must be exactly "choose" and one item. "list 10" ends here as well: two
    // arguments are too few for a position, so "10" is compared with "choose" and refused.
    if (c.Text(next) != QLatin1String("choose") || next + 2 != c.args.size()) return Usage(c);
    choose = c.Text(next + 1);
  }
  if (!pos) {
    QTreeWidgetItem* current = view->currentItem();
    // Without a position the tree is clicked on the label of its current node; the list, or a tree
    // with no current node, near the lower left corner of its viewport.
    if (where == QLatin1String("tree") && current != nullptr) {
      pos = LabelPoint(view, current);
    } else {
      pos = QPoint(4, view->viewport()->height() - 4);
    }
  }
  const auto shown = OpenContextMenu(view, *pos, choose);
  // No menu opening is a valid outcome here, unlike in AddFiles: the command succeeds and the menu
  // field says false.
  return {true, QString(), {{QStringLiteral("menu"), shown.has_value()}}};
}

CommandResult ScriptCommands::Start(const ScriptCommand&) {
  // Results of earlier burns are dropped before the click. Done afterwards, this could also drop
  // the result of a burn that ended while the click was being handled.
  events_.ForgetFinished();
  QWidget* start = Control(kStartButton);
  // Taken before the click, because handling the click can change it. The command succeeds whether
  // or not a burn began, so a script has to look at both fields.
  const bool enabled = start->isEnabled();
  Click(start, start->rect().center());
  const bool running = WorkerRunning(Window());
  return {
      true, QString(), {{QStringLiteral("enabled"), enabled}, {QStringLiteral("workerRunning"), running}}};
}

CommandResult ScriptCommands::Command(const ScriptCommand& c) {
  int id = 0;
  if (!ParseInt(c.Text(0), &id)) return Usage(c);
  return SendCommand(id);
}

CommandResult ScriptCommands::SendCommand(int id) {
  // The method is found by name at run time, and false means the window has none that takes an
  // int. Widgets live on this thread, so the call is direct: a modal dialog the command runs has
  // ended by the time SendCommand returns. Success says the command was delivered, not what it
  // achieved.
  if (!QMetaObject::invokeMethod(Window(), "command", Q_ARG(int, id))) {
    return {false, QStringLiteral("the window takes no commands"), {}};
  }
  return {true, QString(), {{QStringLiteral("id"), id}}};
}

CommandResult ScriptCommands::Policy(const ScriptCommand& c, bool hex) {
  QString error;
  const auto payload = hex ? ParsePolicyHex(c.Text(0), &error) : ParsePolicyList(c.Text(0), &error);
  if (!payload) return {false, error, {}};
  session_.DeliverPolicy(*payload);
  // The queue delivers on its own thread; a box it raises needs this thread meanwhile.
  const bool delivered = WaitUntil([this] { return session_.WaitQueueIdle(1); }, kPolicyTimeoutMs);
  // Handles what the delivery has posted to this thread before the result is reported.
  QCoreApplication::processEvents();
  return {delivered,
          delivered ? QString() : QStringLiteral("the queue did not deliver"),
          {{QStringLiteral("bytes"), static_cast<int>(payload->size())}}};
}

CommandResult ScriptCommands::Password(const ScriptCommand& c) {
  // password <password> [<confirmation>] [level <text>]; the texts are never printed.
  QWidget* dialog = QApplication::activeModalWidget();
  if (dialog == nullptr) return {false, QStringLiteral("no dialog is open"), {}};
  std::vector<QString> texts;
  std::optional<QString> level;
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    // "level" is a keyword only after a first password text and with another text behind it. In
    // "level level high" the first word is therefore the password and "high" the level; a closing
    // "level" with nothing after it counts as a password text.
    if (c.Text(i) == QLatin1String("level") && i + 1 < c.args.size() && texts.size() >= 1) {
      level = c.Text(i + 1);
      ++i;
    } else {
      texts.push_back(c.Text(i));
    }
  }
  if (texts.empty() || texts.size() > 2) return Usage(c);
  // A single text also serves as its own confirmation; two different ones let a script try a
  // mismatch.
  if (texts.size() == 1) texts.push_back(texts[0]);
  auto* password = qobject_cast<QLineEdit*>(FindControl(dialog, pwdcontrols::kPasswordEdit, true));
  auto* confirmation = qobject_cast<QLineEdit*>(FindControl(dialog, pwdcontrols::kConfirmEdit, true));
  if (password == nullptr || confirmation == nullptr) {
    // When the known ids are not both found, the first two line edits among the dialog's children
    // stand in, the password first and the confirmation second.
    const QList<QLineEdit*> edits = dialog->findChildren<QLineEdit*>();
    if (edits.size() < 2) return {false, QStringLiteral("the dialog has no password fields"), {}};
    password = edits.at(0);
    confirmation = edits.at(1);
  }
  // Settled before anything is typed, so an unknown level leaves both fields as they were.
  // findText wants the whole entry text, in the same case.
  if (level) {
    auto* levels = qobject_cast<QComboBox*>(FindControl(dialog, pwdcontrols::kLevelCombo, true));
    const int index = levels != nullptr ? levels->findText(*level) : -1;
    if (index < 0) return {false, QStringLiteral("no level \"%1\"").arg(*level), {}};
    levels->setCurrentIndex(index);
  }
  TypeInto(password, texts[0]);
  TypeInto(confirmation, texts[1]);
  texts.clear();
  return ClosePassword(pwdcontrols::kOkButton);
}

CommandResult ScriptCommands::ClosePassword(int button) {
  QWidget* dialog = QApplication::activeModalWidget();
  if (dialog == nullptr) return {false, QStringLiteral("no dialog is open"), {}};
  auto* target = qobject_cast<QAbstractButton*>(FindControl(dialog, button, true));
  if (target == nullptr) return {false, QStringLiteral("the dialog has no button %1").arg(button), {}};
  // The click may delete the dialog. QPointer turns null when that happens, where a plain pointer
  // would dangle in the isVisible call below. A dialog that stays open, for instance after
  // refusing its input, gives closed as false while the command itself succeeds.
  QPointer<QWidget> open = dialog;
  Click(target, target->rect().center());
  QCoreApplication::processEvents();
  return {
      true,
      QString(),
      {{QStringLiteral("button"), button}, {QStringLiteral("closed"), open.isNull() || !open->isVisible()}}};
}

CommandResult ScriptCommands::Virtual(const ScriptCommand& c) {
  QString error;
  // Two kinds of failure are kept apart: invokeMethod returning false means the window has no such
  // method, while a text in error is the window's own refusal. An empty text means success.
  if (!QMetaObject::invokeMethod(Window(), "configureVirtualRecorder", Q_RETURN_ARG(QString, error),
                                 Q_ARG(QString, c.Text(0)))) {
    return {false, QStringLiteral("the window offers no virtual recorders"), {}};
  }
  return {error.isEmpty(), error, {}};
}

CommandResult ScriptCommands::VirtualAction(const ScriptCommand& c, const char* method) {
  QString error;
  // The name comes from kCommands and must match an invokable method that takes and returns a
  // QString; a misspelt one shows up only at run time, as this same message.
  if (!QMetaObject::invokeMethod(Window(), method, Q_RETURN_ARG(QString, error), Q_ARG(QString, c.Text(0)))) {
    return {false, QStringLiteral("the window offers no virtual recorders"), {}};
  }
  return {error.isEmpty(), error, {}};
}

CommandResult ScriptCommands::Wait(const ScriptCommand& c) {
  int ms = 0;
  if (!ParseInt(c.Text(0), &ms) || ms < 0) return Usage(c);
  // The condition never holds, so this handles events for the given time, or until the script is
  // interrupted, and succeeds in both cases.
  WaitUntil([] { return false; }, ms);
  return {true, QString(), {}};
}

CommandResult ScriptCommands::WaitFinished(const ScriptCommand& c) {
  int timeout = kDefaultFinishTimeoutMs;
  if (c.args.size() == 1 && !ParseInt(c.Text(0), &timeout)) return Usage(c);
  QElapsedTimer elapsed;
  elapsed.start();
  // Waits for the worker to end, not for a finished signal, so it returns at once when no worker
  // is running.
  const bool ended = WaitUntil([this] { return !WorkerRunning(Window()); }, timeout);
  return {
      ended,
      ended ? QString() : QStringLiteral("the burn has not finished"),
      {{QStringLiteral("finished"), events_.Finished()}, {QStringLiteral("elapsedMs"), elapsed.elapsed()}}};
}

bool ScriptCommands::StopRunningBurn() {
  if (Window() == nullptr || !WorkerRunning(Window())) return false;
  SendCommand(kStopButton);
  // The last argument keeps this wait going after an interrupt signal; without it WaitUntil would
  // give up on its first pass while the worker still runs. False therefore means that no burn was
  // running or that it outlasted the timeout.
  return WaitUntil([this] { return !WorkerRunning(Window()); }, kDefaultFinishTimeoutMs, false);
}

CommandResult ScriptCommands::Dump() { return {true, QString(), windowprobe::WindowState(Window())}; }

CommandResult ScriptCommands::Screenshot(const ScriptCommand& c) {
  const QString file = QFile::decodeName(Absolute(c.args[0]));
  // The image format follows from the file's suffix, so a name without a known one ends in this
  // error.
  if (!windowprobe::WindowPicture(Window()).save(file))
    return {false, QStringLiteral("cannot save %1").arg(file), {}};
  return {true, QString(), {{QStringLiteral("file"), file}}};
}

CommandResult ScriptCommands::Echo(const ScriptCommand& c) {
  QStringList words;
  // Words are joined by single spaces; without arguments the text field is present but empty.
  for (std::size_t i = 0; i < c.args.size(); ++i) words << c.Text(i);
  return {true, QString(), {{QStringLiteral("text"), words.join(QLatin1Char(' '))}}};
}

}  // namespace zel
