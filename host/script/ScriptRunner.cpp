/*
 * Runs a script against the plug-in window: each line read is looked up in kCommands, carried out
 * by its handler and reported as one JSON line. Handlers keep Qt's event loop turning while they
 * wait, so signals, audit records and dialogs print their own event lines in between. A modal
 * dialog that opens during a command is served by a nested RunFrom on the same reader, so the
 * following script lines act on it until it closes. Answers for file and folder dialogs are queued
 * before the menu item that asks for them is chosen, and the bridge object fetches them.
 */
#include "host/script/ScriptRunner.h"

#include "core/HexText.h"
#include "core/ScriptBridge.h"
#include "host/PolicyArgs.h"
#include "host/script/WidgetDriver.h"
#include "resources/ControlTable.h"
#include "resources/PwdDialogTable.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTreeWidget>

#include <limits>
#include <utility>

namespace {

using namespace controls;
using namespace widgetdriver;

// As an upper limit it rejects nothing, since no argument count can exceed it.
constexpr std::size_t kAnyCount = std::numeric_limits<std::size_t>::max();

// Both the period of the watch timer and the longest time WaitForInput sleeps before it lets
// RunFrom look at its dialog again.
constexpr int kWatchIntervalMs = 20;
// RunScriptMode tests the result of Run against its own constant of this value, so the two have to
// change together.
constexpr int kExitUnreadable = 2;
constexpr int kDefaultFinishTimeoutMs = 60000;
constexpr int kDefaultRecorderTimeoutMs = 10000;
constexpr int kPolicyTimeoutMs = 5000;
// RecordersWait accepts the list only after it has kept the same entries and the same choice for
// this long.
constexpr int kRecorderListSteadyMs = 300;
constexpr int kLabelInset = 8;  // from the icon's right edge into a node's label

// Walks down from the first top-level item, which the path itself does not name: "Music/Live"
// looks for "Music" below the root and then "Live" below that. Empty parts are skipped, so an
// empty path or "/" gives the root. Of several children with the same label the first one is
// taken, and a label that contains a slash cannot be reached.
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

// The point is in viewport coordinates, as visualItemRect gives them. With a row starting at x =
// 20 and icons 16 wide, x becomes 20 + 16 + 8 = 44, which is past the icon and inside the label.
QPoint LabelPoint(QTreeWidget* tree, QTreeWidgetItem* node) {
  const QRect rect = tree->visualItemRect(node);
  return QPoint(rect.left() + tree->iconSize().width() + kLabelInset, rect.center().y());
}

// Calls itself for the children, so the result mirrors the whole subtree. "selected" compares with
// the tree's current item, so at most one node in the tree has it set.
QJsonObject NodeJson(const QTreeWidget* tree, const QTreeWidgetItem* node) {
  QJsonObject object{{QStringLiteral("label"), node->text(0)},
                     {QStringLiteral("expanded"), node->isExpanded()},
                     {QStringLiteral("selected"), tree->currentItem() == node}};
  QJsonArray children;
  for (int i = 0; i < node->childCount(); ++i) children.append(NodeJson(tree, node->child(i)));
  object.insert(QStringLiteral("children"), children);
  return object;
}

// Meant for output only: bytes that are not valid UTF-8 turn into replacement characters, so the
// text cannot be turned back into the path.
QString FileText(const QByteArray& path) { return QString::fromUtf8(path); }

// Joins bytes rather than text, so a name that is not valid UTF-8 stays as the script wrote it. In
// /home/work, "a.iso" becomes "/home/work/a.iso"; parts such as ".." are kept.
QByteArray Absolute(const QByteArray& path) {
  if (path.startsWith('/')) return path;
  return QFile::encodeName(QDir::currentPath()) + '/' + path;
}

QJsonArray PathArray(const QByteArrayList& paths) {
  QJsonArray array;
  for (const QByteArray& path : paths) array.append(FileText(path));
  return array;
}

// On failure *value becomes 0, not what it held before, so a caller with a default value must not
// go on after false.
bool ParseInt(const QString& text, int* value) {
  bool ok = false;
  *value = text.toInt(&ok);
  return ok;
}

}  // namespace

// Being a child of qApp under a fixed object name makes the bridge discoverable without a pointer
// to the runner. The calls it receives are passed straight on to the runner.
ScriptBridgeObject::ScriptBridgeObject(ScriptRunner& runner) : QObject(qApp), runner_(runner) {
  setObjectName(QLatin1StringView(kScriptBridgeName));
}

int ScriptBridgeObject::messageBox(const QString& text, const QString& caption, const QString& icon) {
  return runner_.OnMessageBox(text, caption, icon);
}

QVariant ScriptBridgeObject::openFiles(const QString& title, const QString& folder) {
  return runner_.OnOpenFiles(title, folder);
}

QVariant ScriptBridgeObject::openFolder() { return runner_.OnOpenFolder(); }

ScriptRunner::ScriptRunner(HostSession& session, std::function<void(const QByteArray&)> print)
    : session_(session), print_(std::move(print)) {
  bridge_ = new ScriptBridgeObject(*this);
  watch_.setInterval(kWatchIntervalMs);
  connect(&watch_, &QTimer::timeout, this, [this] { OnWatch(); });
  // Starts at the present end of the store, so only records added from now on are printed. A store
  // that does not exist yet is read from its beginning once it appears.
  const QFileInfo store(session_.AuditStorePath());
  auditOffset_ = store.exists() ? store.size() : 0;
}

// qApp is the bridge's parent and would keep it alive, but it holds a reference to this runner and
// must not outlive it.
ScriptRunner::~ScriptRunner() { delete bridge_; }

// Runs the script to its end and gives the exit code. The watch timer runs only during this call,
// and reader_ points to the caller's reader only for as long.
int ScriptRunner::Run(ScriptReader& reader, QString* readError) {
  reader_ = &reader;
  inputEnded_ = false;
  watch_.start();
  RunFrom(QPointer<QWidget>());
  // Lets signals that are still queued print their lines and write their audit records before the
  // last flush picks those up.
  QCoreApplication::processEvents();
  FlushAudit();
  watch_.stop();
  reader_ = nullptr;
  // A script that could not be read to its end gives 2 even if commands failed as well; the
  // failure count decides only between 0 and 1.
  if (!readError_.isEmpty()) {
    *readError = readError_;
    return kExitUnreadable;
  }
  return failures_ == 0 ? 0 : 1;
}

// With a null pointer this is the main loop over the whole script. With a dialog it is a nested
// loop that takes lines from the same reader until the dialog is gone or the input ends.
void ScriptRunner::RunFrom(const QPointer<QWidget>& modal) {
  // Remembered at the start because the pointer becomes null when the dialog is deleted, and a
  // nested loop would then look like the main one and run the rest of the script.
  const bool serving = !modal.isNull();
  while (!inputEnded_) {
    // Tested before reading, so the first line after the dialog has closed stays in the reader for
    // the outer loop.
    if (serving && (modal.isNull() || !modal->isVisible())) return;
    ScriptCommand command;
    QString error;
    switch (reader_->Next(&command, &error)) {
      case ScriptReader::Status::Command:
        Execute(command);
        break;
      case ScriptReader::Status::Waiting:
        WaitForInput();
        break;
      case ScriptReader::Status::End:
        // The flag is shared by all nested loops, so an end found while a dialog is served also
        // stops the loop that was running before it.
        inputEnded_ = true;
        break;
      case ScriptReader::Status::Failed:
        readError_ = error;
        inputEnded_ = true;
        break;
    }
  }
}

void ScriptRunner::WaitForInput() {
  QEventLoop loop;
  // Lives only as long as this wait. Left in place it would fire again and again while a command
  // runs and its input is still unread.
  QSocketNotifier readable(reader_->Descriptor(), QSocketNotifier::Read);
  connect(&readable, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
  // Also wakes up now and then, so a dialog being served that has closed meanwhile is noticed.
  QTimer::singleShot(kWatchIntervalMs, &loop, &QEventLoop::quit);
  loop.exec();
}

// Carries out one command and prints its result line. If the command opens a dialog and waits for
// it, the lines that answer the dialog are executed inside this call, so their results are printed
// before this one.
void ScriptRunner::Execute(const ScriptCommand& command) {
  // Handles what earlier commands left in the queue, so the command meets the window in its
  // present state.
  QCoreApplication::processEvents();
  Result result;
  if (!command.error.isEmpty()) {
    result.ok = false;
    result.error = command.error;
  } else if (Window() == nullptr) {
    result.ok = false;
    result.error = QStringLiteral("the plug-in has no window");
  } else {
    result = Dispatch(command);
  }
  // Lets what the command has posted take effect, and prints the resulting events and audit
  // records ahead of the result line.
  QCoreApplication::processEvents();
  FlushAudit();
  QJsonObject line{{QStringLiteral("line"), command.line},
                   {QStringLiteral("cmd"), command.name},
                   {QStringLiteral("ok"), result.ok}};
  // Inserted after the fixed keys, so a handler must not use "line", "cmd" or "ok" as a field
  // name: its value would replace the one set above.
  for (auto it = result.fields.begin(); it != result.fields.end(); ++it) line.insert(it.key(), it.value());
  if (!result.ok) {
    line.insert(QStringLiteral("error"), result.error);
    ++failures_;
  }
  Print(line);
}

// Dispatch checks the argument counts; a handler checks what each argument says.
const ScriptRunner::CommandEntry ScriptRunner::kCommands[] = {
    {"recorders-wait", "<count> [timeout-ms]", 1, 2,
     [](ScriptRunner& r, const ScriptCommand& c) { return r.RecordersWait(c); }},
    {"recorder", "<index>|<text>", 1, 1,
     [](ScriptRunner& r, const ScriptCommand& c) { return r.SelectRecorder(c); }},
    {"title", "<text>", 0, 1, [](ScriptRunner& r, const ScriptCommand& c) { return r.Title(c); }},
    {"add-files", "[<path>...]", 0, kAnyCount,
     [](ScriptRunner& r, const ScriptCommand& c) { return r.AddFiles(c); }},
    {"add-folder", "[<path>]", 0, 1, [](ScriptRunner& r, const ScriptCommand& c) { return r.AddFolder(c); }},
    {"drop", "<path>...", 1, kAnyCount, [](ScriptRunner& r, const ScriptCommand& c) { return r.Drop(c); }},
    {"select", "[<node>]", 0, 1, [](ScriptRunner& r, const ScriptCommand& c) { return r.SelectNode(c); }},
    {"expand", "<node>", 1, 1, [](ScriptRunner& r, const ScriptCommand& c) { return r.ExpandNode(c, true); }},
    {"collapse", "<node>", 1, 1,
     [](ScriptRunner& r, const ScriptCommand& c) { return r.ExpandNode(c, false); }},
    {"rename", "<node> <label>", 2, 2, [](ScriptRunner& r, const ScriptCommand& c) { return r.Rename(c); }},
    {"select-row", "<index>", 1, 1, [](ScriptRunner& r, const ScriptCommand& c) { return r.SelectRow(c); }},
    {"remove", "tree|list|elsewhere", 1, 1,
     [](ScriptRunner& r, const ScriptCommand& c) { return r.Remove(c); }},
    {"right-click", "tree|list [<x> <y>] [choose <item>]", 1, 5,
     [](ScriptRunner& r, const ScriptCommand& c) { return r.RightClick(c); }},
    {"start", "", 0, kAnyCount, [](ScriptRunner& r, const ScriptCommand& c) { return r.Start(c); }},
    {"stop", "", 0, kAnyCount,
     [](ScriptRunner& r, const ScriptCommand&) { return r.SendCommand(kStopButton); }},
    {"command", "<id>", 1, 1, [](ScriptRunner& r, const ScriptCommand& c) { return r.Command(c); }},
    {"policy", "<a>,<b>,<c>,<d>", 1, 1,
     [](ScriptRunner& r, const ScriptCommand& c) { return r.Policy(c, false); }},
    {"policy-hex", "<hex>", 0, 1, [](ScriptRunner& r, const ScriptCommand& c) { return r.Policy(c, true); }},
    {"password", "<password> [<confirmation>] [level <text>]", 1, 4,
     [](ScriptRunner& r, const ScriptCommand& c) { return r.Password(c); }},
    {"password-cancel", "", 0, kAnyCount,
     [](ScriptRunner& r, const ScriptCommand&) { return r.ClosePassword(pwdcontrols::kCancelButton); }},
    {"password-close", "", 0, kAnyCount,
     [](ScriptRunner& r, const ScriptCommand&) { return r.ClosePassword(pwdcontrols::kCloseButton); }},
    {"virtual", "name=<name>[,key=value]...", 1, 1,
     [](ScriptRunner& r, const ScriptCommand& c) { return r.Virtual(c); }},
    {"virtual-remove", "<name>", 1, 1,
     [](ScriptRunner& r, const ScriptCommand& c) { return r.VirtualAction(c, "removeVirtualRecorder"); }},
    {"virtual-eject", "<name>", 1, 1,
     [](ScriptRunner& r, const ScriptCommand& c) { return r.VirtualAction(c, "ejectVirtualMedium"); }},
    {"virtual-insert", "<name>", 1, 1,
     [](ScriptRunner& r, const ScriptCommand& c) { return r.VirtualAction(c, "insertVirtualMedium"); }},
    {"wait", "<ms>", 1, 1, [](ScriptRunner& r, const ScriptCommand& c) { return r.Wait(c); }},
    {"wait-finished", "[timeout-ms]", 0, 1,
     [](ScriptRunner& r, const ScriptCommand& c) { return r.WaitFinished(c); }},
    {"dump", "", 0, kAnyCount, [](ScriptRunner& r, const ScriptCommand&) { return r.Dump(); }},
    {"screenshot", "<file.png>", 1, 1,
     [](ScriptRunner& r, const ScriptCommand& c) { return r.Screenshot(c); }},
    {"echo", "[<word>...]", 0, kAnyCount, [](ScriptRunner& r, const ScriptCommand& c) { return r.Echo(c); }},
};

// The match is exact and case-sensitive. Usage and Dispatch both rely on it, so the usage text
// comes from the same entry as the limits.
const ScriptRunner::CommandEntry* ScriptRunner::FindCommand(const QString& name) {
  for (const CommandEntry& entry : kCommands) {
    if (name == QLatin1StringView(entry.name)) return &entry;
  }
  return nullptr;
}

// Also the answer of handlers whose arguments have the right count but cannot be read: "wait soon"
// gives "usage: wait <ms>".
ScriptRunner::Result ScriptRunner::Usage(const ScriptCommand& command) {
  const CommandEntry* entry = FindCommand(command.name);
  QString usage = QStringLiteral("usage: ") + command.name;
  if (entry != nullptr && entry->shape[0] != '\0')
    usage += QLatin1Char(' ') + QLatin1StringView(entry->shape);
  return {false, usage, {}};
}

ScriptRunner::Result ScriptRunner::Dispatch(const ScriptCommand& c) {
  const CommandEntry* entry = FindCommand(c.name);
  if (entry == nullptr) return {false, QStringLiteral("unknown command \"%1\"").arg(c.name), {}};
  // From here on a handler may index args below its minimum without asking, as Drop and Screenshot
  // do. "rename a" stops here, with one argument where two are needed.
  if (c.args.size() < entry->minArgs || c.args.size() > entry->maxArgs) return Usage(c);
  return entry->handler(*this, c);
}

// The compact form holds no line breaks, and those inside texts are escaped, so each object stays
// on one output line.
void ScriptRunner::Print(const QJsonObject& object) {
  print_(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The "event" key tells these lines from command results, which have "cmd" instead. It is inserted
// last and replaces a field of the same name.
void ScriptRunner::Event(const QString& name, QJsonObject fields) {
  fields.insert(QStringLiteral("event"), name);
  Print(fields);
}

// Called by the watch timer whenever an event loop runs, including the loop of a modal dialog that
// a command has opened. That is how the script gets control while the command itself is still
// blocked.
void ScriptRunner::OnWatch() {
  FlushAudit();
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr) return;
  // A dialog stays active over many ticks; without this test each of them would start another
  // Serve for it.
  for (const QPointer<QWidget>& served : served_) {
    if (served == modal) return;
  }
  // Message boxes are answered here and never reach Serve, so no script line is used up for them.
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
    // Printed before the button is pressed, because closing the box resumes the code that showed
    // it, and that may print lines of its own.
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
  // Entered before the timer is set, so a tick that comes before Serve starts already finds the
  // dialog listed.
  served_.push_back(modal);
  // Answered from a fresh timer, so this watch keeps running meanwhile.
  QTimer::singleShot(0, this, [this, dialog = QPointer<QWidget>(modal)] { Serve(dialog); });
}

// Works on a guarded pointer, since the dialog may be deleted before the timer fires or while
// script lines act on it. After each step it is tested again.
void ScriptRunner::Serve(QPointer<QWidget> modal) {
  if (modal) {
    Event(QStringLiteral("dialog"),
          {{QStringLiteral("id"), modal->objectName()}, {QStringLiteral("title"), modal->windowTitle()}});
    // Suppose the click made by "start" opens a dialog and waits in it, and the next line is
    // "password abc". This loop reads and executes that line; once the dialog is hidden the loop
    // returns, "start" can end, and its result follows that of "password".
    RunFrom(modal);
  }
  // RunFrom returns with the dialog still visible only when the input has ended, by its regular
  // end or by a read error.
  if (modal && modal->isVisible()) {
    // Nothing in the script answers it: close it so the command that opened it can end.
    Event(QStringLiteral("dialog-unanswered"), {{QStringLiteral("id"), modal->objectName()}});
    // Counts like a failed command, so a script that leaves a dialog open does not end with 0.
    ++failures_;
    if (auto* dialog = qobject_cast<QDialog*>(modal.data()))
      dialog->reject();
    else
      modal->close();
  }
  // Allows the same dialog to be served again when it is shown later. If it has been deleted, the
  // pointer is null and so is its entry, which still compare equal; other entries whose dialogs
  // are gone leave with it.
  std::erase(served_, modal);
}

// Prints the lines added to the audit store since the last call. The watch timer and the commands
// both call it, so auditOffset_ and auditPartial_ carry the position from one call to the next.
void ScriptRunner::FlushAudit() {
  QFile store(session_.AuditStorePath());
  if (!store.exists()) return;
  // A store smaller than the position has been cut or replaced, so it is read from the start: with
  // the position at 500 and a size of 120, all 120 bytes are new.
  if (store.size() < auditOffset_) auditOffset_ = 0;
  if (store.size() == auditOffset_ || !store.open(QIODevice::ReadOnly)) return;
  store.seek(auditOffset_);
  const QByteArray added = store.readAll();
  // Advances by the bytes read rather than by the size asked for earlier, since the store may have
  // grown in between.
  auditOffset_ += added.size();
  // The last line may be only partly written. If the text ends after {"a":1}, a line end and {"b",
  // the first record is printed now and {"b" waits here for the rest.
  auditPartial_ += added;
  qsizetype end = 0;
  while ((end = auditPartial_.indexOf('\n')) >= 0) {
    const QByteArray line = auditPartial_.left(end);
    auditPartial_.remove(0, end + 1);
    // The store writes each record as one JSON object a line, so a whole line goes out as it is,
    // without parsing and writing it again on the window's thread; a torn one goes out as text.
    if (line.startsWith('{') && line.endsWith('}')) {
      // The record {"a":1} becomes {"event":"audit","record":{"a":1}}. Only the first and last
      // character were tested, so the text between them goes out unparsed.
      print_(QByteArrayLiteral("{\"event\":\"audit\",\"record\":") + line + '}');
    } else {
      Event(QStringLiteral("audit"), {{QStringLiteral("raw"), QString::fromUtf8(line)}});
    }
  }
}

// Replies at once without showing anything, so the script needs no line for such a box. The answer
// printed and the value returned have to stay the same.
int ScriptRunner::OnMessageBox(const QString& text, const QString& caption, const QString& icon) {
  Event(QStringLiteral("messagebox"), {{QStringLiteral("text"), text},
                                       {QStringLiteral("caption"), caption},
                                       {QStringLiteral("icon"), icon},
                                       {QStringLiteral("answer"), 1}});
  return 1;
}

// Gives the oldest queued answer. An empty queue and a queued nullopt both come back as an invalid
// QVariant and are printed as null. The event shows the paths as text, while the caller gets the
// original bytes.
QVariant ScriptRunner::OnOpenFiles(const QString& title, const QString& folder) {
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

// Works like OnOpenFiles but with a single path. Removing the answer from the queue is also what
// tells AddFolder that the dialog was asked for.
QVariant ScriptRunner::OnOpenFolder() {
  std::optional<QByteArray> answer;
  if (!folderAnswers_.empty()) {
    answer = folderAnswers_.front();
    folderAnswers_.pop_front();
  }
  Event(QStringLiteral("folder-dialog"),
        {{QStringLiteral("answer"), answer ? QJsonValue(FileText(*answer)) : QJsonValue()}});
  return answer ? QVariant(*answer) : QVariant();
}

// The cast keeps the bits of a negative code, so -1 is written from 0xFFFFFFFF instead of with a
// minus sign. The object is stored too, because WaitFinished reports all those received since the
// last Start.
void ScriptRunner::OnBurnFinished(int hr, const QString& text) {
  const QJsonObject finished{
      {QStringLiteral("hr"), Hex32Text(static_cast<std::uint32_t>(hr), HexDigits::Upper)},
      {QStringLiteral("text"), text}};
  finished_.append(finished);
  Event(QStringLiteral("finished"), finished);
}

void ScriptRunner::OnStatusChanged(const QString& text) {
  Event(QStringLiteral("status"), {{QStringLiteral("text"), text}});
}

void ScriptRunner::OnProgressChanged(int action, const QString& text, int position, int maximum) {
  // Every write event reaches the window; only a changed text is worth a line.
  if (text == lastProgressText_) return;
  lastProgressText_ = text;
  Event(QStringLiteral("progress"), {{QStringLiteral("action"), action},
                                     {QStringLiteral("text"), text},
                                     {QStringLiteral("position"), position},
                                     {QStringLiteral("maximum"), maximum}});
}

// Looks the window up on each call and connects its signals the first time it is seen, even though
// the method is const. Without the comparison each call would add connections, and every event
// would be printed several times.
QWidget* ScriptRunner::Window() const {
  QWidget* window = session_.Window();
  if (window != nullptr && connectedWindow_ != window) {
    auto* self = const_cast<ScriptRunner*>(this);
    self->connectedWindow_ = window;
    // The signals are named as strings and resolved at run time, so a plain QWidget pointer is
    // enough here. A signal renamed in the window would not stop the build; its events would just
    // be missing.
    connect(window, SIGNAL(burnFinished(int, QString)), self, SLOT(OnBurnFinished(int, QString)));
    connect(window, SIGNAL(statusChanged(QString)), self, SLOT(OnStatusChanged(QString)));
    connect(window, SIGNAL(progressChanged(int, QString, int, int)), self,
            SLOT(OnProgressChanged(int, QString, int, int)));
  }
  return window;
}

QWidget* ScriptRunner::Control(int id) const { return FindControl(Window(), id); }

// Repeats the test about every 5 ms and runs the event loop in between, so timers, signals and
// even nested script commands go on. The test comes before the clock: with 0 ms a condition that
// already holds still succeeds. With 12 ms and a condition that stays false, the wait ends at the
// first round that finds 12 ms or more gone.
bool ScriptRunner::WaitUntil(const std::function<bool()>& done, int milliseconds) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    if (elapsed.elapsed() >= milliseconds) return false;
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// Opens the menu of a view at a point given in the coordinates of its event target, and prints the
// items and the choice. The result is nullopt when no menu came up.
std::optional<QStringList> ScriptRunner::OpenContextMenu(QWidget* view, const QPoint& pos,
                                                         const QString& choose) {
  QWidget* target = EventTarget(view);
  // Moves the real pointer as well, since code that handles the menu may ask QCursor for the
  // position instead of the event.
  QCursor::setPos(target->mapToGlobal(pos));
  // The right button as a person presses it; the menu request follows its release.
  Click(target, pos, Qt::RightButton);
  const auto shown = ContextMenu(view, pos, choose, [this, &choose](const ShownMenu& menu) {
    Event(QStringLiteral("menu"),
          {{QStringLiteral("id"), menu.id},
           {QStringLiteral("items"), QJsonArray::fromStringList(menu.items)},
           {QStringLiteral("chosen"), menu.chosen ? QJsonValue(choose) : QJsonValue()}});
  });
  if (!shown) return std::nullopt;
  return shown->items;
}

// ---------------------------------------------------------------------------------------------
// Commands

ScriptRunner::Result ScriptRunner::RecordersWait(const ScriptCommand& c) {
  int count = 0;
  int timeout = kDefaultRecorderTimeoutMs;
  // The timeout is parsed only if it was given, because a failed ParseInt would overwrite the
  // default.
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
        QStringList now;
        for (int i = 0; i < combo->count(); ++i) now << combo->itemText(i);
        // With the current index added to the texts, one comparison notices a changed choice as
        // well as a changed entry.
        now << QString::number(combo->currentIndex());
        if (now != seen) {
          seen = now;
          steady.restart();
        }
        // A list that reaches the right count at 1000 ms and changes once more at 1100 ms is
        // accepted at about 1400 ms, not 1300. A list that is not meant to be empty must also have
        // a current entry.
        return combo->count() == count && (count == 0 || combo->currentIndex() >= 0) &&
               steady.elapsed() >= kRecorderListSteadyMs;
      },
      timeout);
  // Filled in after a timeout too, so the result shows what the list held instead.
  QJsonArray entries;
  for (int i = 0; i < combo->count(); ++i) entries.append(combo->itemText(i));
  return {ok,
          ok ? QString() : QStringLiteral("the list holds %1 entries").arg(combo->count()),
          {{QStringLiteral("entries"), entries}}};
}

// A number is taken as an index first, so "1" means the second entry even if another entry has a 1
// in its text. Any other argument selects the first entry that contains it.
ScriptRunner::Result ScriptRunner::SelectRecorder(const ScriptCommand& c) {
  auto* combo = qobject_cast<QComboBox*>(Control(kRecorderCombo));
  if (combo == nullptr) return Usage(c);
  int index = -1;
  if (!ParseInt(c.Text(0), &index)) {
    // The failed parse has left 0 here, which would end the search before it starts and select the
    // first entry.
    index = -1;
    for (int i = 0; i < combo->count() && index < 0; ++i) {
      if (combo->itemText(i).contains(c.Text(0))) index = i;
    }
  }
  if (index < 0 || index >= combo->count()) return {false, QStringLiteral("no such recorder entry"), {}};
  combo->setCurrentIndex(index);
  return {true, QString(), {{QStringLiteral("selected"), combo->itemText(index)}}};
}

ScriptRunner::Result ScriptRunner::Title(const ScriptCommand& c) {
  auto* edit = qobject_cast<QLineEdit*>(Control(kTitleEdit));
  if (edit == nullptr) return Usage(c);
  TypeInto(edit, c.Text(0));
  // Read back from the edit, so the result shows what the control accepted, which need not be the
  // whole argument.
  return {true, QString(), {{QStringLiteral("title"), edit->text()}}};
}

// The answer is queued before the menu is opened, because choosing the item may ask for the files
// before OpenContextMenu returns.
ScriptRunner::Result ScriptRunner::AddFiles(const ScriptCommand& c) {
  if (c.args.empty()) {
    // Without arguments the dialog is answered as cancelled.
    fileAnswers_.push_back(std::nullopt);
  } else {
    QByteArrayList paths;
    for (const QByteArray& path : c.args) paths << Absolute(path);
    fileAnswers_.push_back(paths);
  }
  QWidget* list = Control(kLayoutList);
  // A point 4 pixels from the left and bottom edges, meant to lie below the last row: in a target
  // 200 high it is (4, 196).
  const QPoint empty(4, EventTarget(list)->height() - 4);
  const auto shown = OpenContextMenu(list, empty, QStringLiteral("添加文件"));
  // An empty queue means that OnOpenFiles has taken the answer. The command can succeed without
  // this, if the menu came up but no dialog followed.
  const bool asked = fileAnswers_.empty();
  // An answer that was not used must not be given to a dialog opened by a later command.
  fileAnswers_.clear();
  return {
      shown.has_value(), shown ? QString() : QStringLiteral("no menu"), {{QStringLiteral("dialog"), asked}}};
}

// Follows the same steps as AddFiles with the folder queue: queue the answer, choose the menu
// item, see whether the answer was taken, then drop what is left. Without an argument the dialog
// counts as cancelled.
ScriptRunner::Result ScriptRunner::AddFolder(const ScriptCommand& c) {
  folderAnswers_.push_back(c.args.empty() ? std::optional<QByteArray>() : Absolute(c.args[0]));
  QWidget* list = Control(kLayoutList);
  const auto shown =
      OpenContextMenu(list, QPoint(4, EventTarget(list)->height() - 4), QStringLiteral("添加文件夹"));
  const bool asked = folderAnswers_.empty();
  folderAnswers_.clear();
  return {
      shown.has_value(), shown ? QString() : QStringLiteral("no menu"), {{QStringLiteral("dialog"), asked}}};
}

ScriptRunner::Result ScriptRunner::Drop(const ScriptCommand& c) {
  QByteArrayList paths;
  for (const QByteArray& path : c.args) paths << Absolute(path);
  // geometry() is relative to the list's parent, so this point suits the window as long as the
  // list is its direct child.
  DropFiles(Window(), Control(kLayoutList)->geometry().center(), paths);
  return {true, QString(), {}};
}

// Selects by a mouse click, as a user would, and then checks that the node really became current.
// ExpandNode and Rename begin with this call, because their keys act on the current item.
ScriptRunner::Result ScriptRunner::SelectNode(const ScriptCommand& c) {
  auto* tree = qobject_cast<QTreeWidget*>(Control(kLayoutTree));
  if (tree == nullptr) return Usage(c);
  QString error;
  QTreeWidgetItem* node = FindNode(tree, c.Text(0), &error);
  if (node == nullptr) return {false, error, {}};
  // A node that is already current is not clicked again, so repeating the command has no further
  // effect on the tree.
  if (tree->currentItem() != node) {
    // Scrolling comes first, because the rectangle depends on the scroll position and a point
    // outside the viewport could not be clicked.
    tree->scrollToItem(node);
    const QRect rect = tree->visualItemRect(node);
    // An item that is not laid out has an empty rectangle, and a click at its centre could hit
    // another row.
    if (rect.isEmpty()) return {false, QStringLiteral("the node is not shown (its parent is collapsed)"), {}};
    Click(tree->viewport(), rect.center());
  }
  const bool ok = tree->currentItem() == node;
  return {ok,
          ok ? QString() : QStringLiteral("the node could not be selected"),
          {{QStringLiteral("node"), node->text(0)}}};
}

ScriptRunner::Result ScriptRunner::ExpandNode(const ScriptCommand& c, bool expand) {
  Result selected = SelectNode(c);
  if (!selected.ok) return selected;
  auto* tree = qobject_cast<QTreeWidget*>(Control(kLayoutTree));
  QTreeWidgetItem* node = tree->currentItem();
  // The key is sent only if the state differs: in a tree view, Left on a collapsed node goes to
  // its parent, and Right on an expanded one can go to its first child.
  if (node->isExpanded() != expand) Key(tree, expand ? Qt::Key_Right : Qt::Key_Left);
  // Success here means that the node was selected. Whether the key had an effect is told by
  // "expanded".
  return {
      true,
      QString(),
      {{QStringLiteral("expanded"), node->isExpanded()}, {QStringLiteral("children"), node->childCount()}}};
}

// Edits the label through the tree's own editor: select the node, press F2, type, press Return.
// The label in the result is read from the node afterwards, so it shows whether the tree took the
// new text.
ScriptRunner::Result ScriptRunner::Rename(const ScriptCommand& c) {
  ScriptCommand select = c;
  select.args.resize(1);
  Result selected = SelectNode(select);
  if (!selected.ok) return selected;
  auto* tree = qobject_cast<QTreeWidget*>(Control(kLayoutTree));
  QTreeWidgetItem* node = tree->currentItem();
  Key(tree, Qt::Key_F2);
  QLineEdit* editor = nullptr;
  // An editor that has been closed may still be a child of the viewport until it is deleted, so
  // only a visible one counts.
  for (QLineEdit* edit : tree->viewport()->findChildren<QLineEdit*>()) {
    if (edit->isVisible()) editor = edit;
  }
  if (editor == nullptr) return {false, QStringLiteral("the label cannot be edited"), {}};
  TypeInto(editor, c.Text(1));
  Key(editor, Qt::Key_Return);
  QCoreApplication::processEvents();
  // Deletions asked for with deleteLater can remain queued after processEvents. Sending them here
  // removes the closed editor before the next command looks at the tree.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return {true, QString(), {{QStringLiteral("label"), node->text(0)}}};
}

ScriptRunner::Result ScriptRunner::SelectRow(const ScriptCommand& c) {
  auto* list = qobject_cast<QTreeWidget*>(Control(kLayoutList));
  int index = -1;
  if (list == nullptr || !ParseInt(c.Text(0), &index)) return Usage(c);
  // Gives null for a negative index as well as for one past the end, so no separate range test is
  // needed.
  QTreeWidgetItem* row = list->topLevelItem(index);
  if (row == nullptr) return {false, QStringLiteral("no row %1").arg(index), {}};
  list->scrollToItem(row);
  Click(list->viewport(), list->visualItemRect(row).center());
  // The click alone proves nothing, so success depends on the row being selected afterwards.
  return {row->isSelected(),
          row->isSelected() ? QString() : QStringLiteral("the row could not be selected"),
          {{QStringLiteral("row"), row->text(0)}}};
}

// All three places send the same command id; they differ only in where the pointer rests when it
// is sent. The status line serves as a place outside both views.
ScriptRunner::Result ScriptRunner::Remove(const ScriptCommand& c) {
  const QString where = c.Text(0);
  QWidget* view = nullptr;
  if (where == QLatin1String("tree"))
    view = Control(kLayoutTree);
  else if (where == QLatin1String("list"))
    view = Control(kLayoutList);
  else if (where == QLatin1String("elsewhere"))
    view = Control(kStatusLine);
  if (view == nullptr) return Usage(c);
  QCursor::setPos(view->mapToGlobal(view->rect().center()));
  return SendCommand(kCommandRemove);
}

ScriptRunner::Result ScriptRunner::RightClick(const ScriptCommand& c) {
  // right-click tree|list [<x> <y>] [choose <item>]
  const QString where = c.Text(0);
  // Any word other than "tree" picks the list at this point; the next test then rejects the words
  // that are neither.
  auto* view =
      qobject_cast<QTreeWidget*>(Control(where == QLatin1String("tree") ? kLayoutTree : kLayoutList));
  if (view == nullptr || (where != QLatin1String("tree") && where != QLatin1String("list"))) return Usage(c);
  std::size_t next = 1;
  std::optional<QPoint> pos;
  // A position needs two words, and the first must not be "choose". "tree 10 20 choose X" takes
  // the position and goes on at index 3; "tree choose X" also has three words but stays at index
  // 1.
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
    // Only "choose" and one item may be left. "tree 10" ends here with the usage text, because a
    // single number is no position and is not "choose" either.
    if (c.Text(next) != QLatin1String("choose") || next + 2 != c.args.size()) return Usage(c);
    choose = c.Text(next + 1);
  }
  // Without a position the tree's current node is clicked on its label. The list, or a tree
  // without a current node, is clicked near the bottom left corner.
  if (!pos) {
    QTreeWidgetItem* current = view->currentItem();
    if (where == QLatin1String("tree") && current != nullptr) {
      pos = LabelPoint(view, current);
    } else {
      pos = QPoint(4, view->viewport()->height() - 4);
    }
  }
  const auto shown = OpenContextMenu(view, *pos, choose);
  // A missing menu is reported in the field and is not a failure, unlike in AddFiles and
  // AddFolder.
  return {true, QString(), {{QStringLiteral("menu"), shown.has_value()}}};
}

// Clicks the start button and reports what followed. The command succeeds even if the button was
// disabled, so a script has to look at "enabled" and "workerRunning".
ScriptRunner::Result ScriptRunner::Start(const ScriptCommand&) {
  // Both are reset before the click, because signals of the new burn may arrive during it. A first
  // progress text equal to the last one of the previous burn is then printed again.
  finished_ = QJsonArray();
  lastProgressText_.clear();
  QWidget* start = Control(kStartButton);
  // Read before the click, which may change the state of the button.
  const bool enabled = start->isEnabled();
  Click(start, start->rect().center());
  bool running = false;
  QMetaObject::invokeMethod(Window(), "workerRunning", Q_RETURN_ARG(bool, running));
  return {
      true, QString(), {{QStringLiteral("enabled"), enabled}, {QStringLiteral("workerRunning"), running}}};
}

ScriptRunner::Result ScriptRunner::Command(const ScriptCommand& c) {
  int id = 0;
  if (!ParseInt(c.Text(0), &id)) return Usage(c);
  return SendCommand(id);
}

// Calls the window's method by name; stop, remove and command all end here. Success means that the
// window has such a method, not that it did something for this id.
ScriptRunner::Result ScriptRunner::SendCommand(int id) {
  if (!QMetaObject::invokeMethod(Window(), "command", Q_ARG(int, id))) {
    return {false, QStringLiteral("the window takes no commands"), {}};
  }
  return {true, QString(), {{QStringLiteral("id"), id}}};
}

ScriptRunner::Result ScriptRunner::Policy(const ScriptCommand& c, bool hex) {
  QString error;
  const auto payload = hex ? ParsePolicyHex(c.Text(0), &error) : ParsePolicyList(c.Text(0), &error);
  // Text that cannot be parsed ends the command before anything is delivered.
  if (!payload) return {false, error, {}};
  session_.DeliverPolicy(*payload);
  // The queue delivers on its own thread; a box it raises needs this thread meanwhile.
  const bool delivered = WaitUntil([this] { return session_.WaitQueueIdle(1); }, kPolicyTimeoutMs);
  // Handles what the delivery has posted to this thread, so its effects are visible before the
  // result is printed.
  QCoreApplication::processEvents();
  return {delivered,
          delivered ? QString() : QStringLiteral("the queue did not deliver"),
          {{QStringLiteral("bytes"), static_cast<int>(payload->size())}}};
}

// Needs an open modal dialog, so it normally runs in the nested loop that Serve starts. It fills
// the fields and then leaves through ClosePassword with the OK button.
ScriptRunner::Result ScriptRunner::Password(const ScriptCommand& c) {
  // password <password> [<confirmation>] [level <text>]; the texts are never printed.
  QWidget* dialog = QApplication::activeModalWidget();
  if (dialog == nullptr) return {false, QStringLiteral("no dialog is open"), {}};
  std::vector<QString> texts;
  std::optional<QString> level;
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    // "level" is a keyword only after a first text and with a word behind it. "abc level high"
    // sets a level, "level" alone is the password itself, and in "abc level" it is the
    // confirmation.
    if (c.Text(i) == QLatin1String("level") && i + 1 < c.args.size() && texts.size() >= 1) {
      level = c.Text(i + 1);
      ++i;
    } else {
      texts.push_back(c.Text(i));
    }
  }
  if (texts.empty() || texts.size() > 2) return Usage(c);
  // A single text is typed into both fields, so the confirmation has to be given only when it
  // should differ.
  if (texts.size() == 1) texts.push_back(texts[0]);
  auto* password = qobject_cast<QLineEdit*>(FindControl(dialog, pwdcontrols::kPasswordEdit, true));
  auto* confirmation = qobject_cast<QLineEdit*>(FindControl(dialog, pwdcontrols::kConfirmEdit, true));
  // If the fields are not found by their ids, the first two line edits of the dialog are used, in
  // the order findChildren returns them.
  if (password == nullptr || confirmation == nullptr) {
    const QList<QLineEdit*> edits = dialog->findChildren<QLineEdit*>();
    if (edits.size() < 2) return {false, QStringLiteral("the dialog has no password fields"), {}};
    password = edits.at(0);
    confirmation = edits.at(1);
  }
  // Done before typing, so an unknown level leaves both fields as they were.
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

ScriptRunner::Result ScriptRunner::ClosePassword(int button) {
  QWidget* dialog = QApplication::activeModalWidget();
  if (dialog == nullptr) return {false, QStringLiteral("no dialog is open"), {}};
  auto* target = qobject_cast<QAbstractButton*>(FindControl(dialog, button, true));
  if (target == nullptr) return {false, QStringLiteral("the dialog has no button %1").arg(button), {}};
  // The click may delete the dialog, so a guarded pointer is needed to ask about it afterwards.
  QPointer<QWidget> open = dialog;
  Click(target, target->rect().center());
  QCoreApplication::processEvents();
  // A dialog that refuses the input stays open and gives "closed": false, while the command itself
  // still succeeds. The next script lines then go on acting on the same dialog.
  return {
      true,
      QString(),
      {{QStringLiteral("button"), button}, {QStringLiteral("closed"), open.isNull() || !open->isVisible()}}};
}

// The argument is passed on unparsed. There are two ways to fail: the window has no such method,
// or the method returns a text that says what is wrong. An empty text means success.
ScriptRunner::Result ScriptRunner::Virtual(const ScriptCommand& c) {
  QString error;
  if (!QMetaObject::invokeMethod(Window(), "configureVirtualRecorder", Q_RETURN_ARG(QString, error),
                                 Q_ARG(QString, c.Text(0)))) {
    return {false, QStringLiteral("the window offers no virtual recorders"), {}};
  }
  return {error.isEmpty(), error, {}};
}

// Shared by the commands that take only a recorder name; kCommands supplies the method to call.
// The returned text is treated as in Virtual.
ScriptRunner::Result ScriptRunner::VirtualAction(const ScriptCommand& c, const char* method) {
  QString error;
  if (!QMetaObject::invokeMethod(Window(), method, Q_RETURN_ARG(QString, error), Q_ARG(QString, c.Text(0)))) {
    return {false, QStringLiteral("the window offers no virtual recorders"), {}};
  }
  return {error.isEmpty(), error, {}};
}

ScriptRunner::Result ScriptRunner::Wait(const ScriptCommand& c) {
  int ms = 0;
  if (!ParseInt(c.Text(0), &ms) || ms < 0) return Usage(c);
  // The condition never holds, so this runs the event loop for the whole time, and the false it
  // returns is expected. Dialogs that open meanwhile are served, and with 0 ms it returns at once.
  WaitUntil([] { return false; }, ms);
  return {true, QString(), {}};
}

// Waits until no worker runs, not for a finished signal. Without a burn under way it succeeds
// immediately, and "finished" then holds whatever has come in since the last Start, possibly
// nothing.
ScriptRunner::Result ScriptRunner::WaitFinished(const ScriptCommand& c) {
  int timeout = kDefaultFinishTimeoutMs;
  if (c.args.size() == 1 && !ParseInt(c.Text(0), &timeout)) return Usage(c);
  QElapsedTimer elapsed;
  elapsed.start();
  const bool ended = WaitUntil(
      [this] {
        // Keeps this value if the window has no such method, so that case counts as not running.
        bool running = false;
        QMetaObject::invokeMethod(Window(), "workerRunning", Q_RETURN_ARG(bool, running));
        return !running;
      },
      timeout);
  return {ended,
          ended ? QString() : QStringLiteral("the burn has not finished"),
          {{QStringLiteral("finished"), finished_}, {QStringLiteral("elapsedMs"), elapsed.elapsed()}}};
}

// Collects the state of the window in one object without changing it. The values come from the
// controls themselves, so they show what a user would see at this moment.
ScriptRunner::Result ScriptRunner::Dump() {
  QJsonObject state;
  auto* combo = qobject_cast<QComboBox*>(Control(kRecorderCombo));
  QJsonArray entries;
  for (int i = 0; i < combo->count(); ++i) entries.append(combo->itemText(i));
  state.insert(QStringLiteral("recorders"), QJsonObject{{QStringLiteral("entries"), entries},
                                                        {QStringLiteral("selected"), combo->currentIndex()}});
  state.insert(QStringLiteral("title"), qobject_cast<QLineEdit*>(Control(kTitleEdit))->text());
  auto* tree = qobject_cast<QTreeWidget*>(Control(kLayoutTree));
  // An empty tree leaves the "tree" key out altogether instead of writing an empty node.
  if (tree->topLevelItem(0) != nullptr)
    state.insert(QStringLiteral("tree"), NodeJson(tree, tree->topLevelItem(0)));
  auto* list = qobject_cast<QTreeWidget*>(Control(kLayoutList));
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
  state.insert(QStringLiteral("status"), qobject_cast<QLabel*>(Control(kStatusLine))->text());
  auto* bar = qobject_cast<QProgressBar*>(Control(kProgressBar));
  state.insert(QStringLiteral("progress"), QJsonObject{{QStringLiteral("text"), bar->text()},
                                                       {QStringLiteral("position"), bar->value()},
                                                       {QStringLiteral("minimum"), bar->minimum()},
                                                       {QStringLiteral("maximum"), bar->maximum()}});
  QJsonObject controls;
  // The controls are keyed by their numeric id as text, since JSON keys are strings. Buttons
  // report whether they are visible, check boxes whether they are checked.
  for (int id : {kStopButton, kStartButton}) {
    QWidget* button = Control(id);
    controls.insert(QString::number(id), QJsonObject{{QStringLiteral("enabled"), button->isEnabled()},
                                                     {QStringLiteral("visible"), button->isVisible()}});
  }
  for (int id : {kCloseDiscCheck, kSecureBurnCheck}) {
    auto* box = qobject_cast<QCheckBox*>(Control(id));
    controls.insert(QString::number(id), QJsonObject{{QStringLiteral("enabled"), box->isEnabled()},
                                                     {QStringLiteral("checked"), box->isChecked()}});
  }
  state.insert(QStringLiteral("controls"), controls);
  bool running = false;
  QMetaObject::invokeMethod(Window(), "workerRunning", Q_RETURN_ARG(bool, running));
  state.insert(QStringLiteral("workerRunning"), running);
  // Stays empty if the window does not offer the method, which gives an empty array in the output.
  QVariantList recorders;
  QMetaObject::invokeMethod(Window(), "virtualRecorders", Q_RETURN_ARG(QVariantList, recorders));
  state.insert(QStringLiteral("virtualRecorders"), QJsonArray::fromVariantList(recorders));
  return {true, QString(), state};
}

ScriptRunner::Result ScriptRunner::Screenshot(const ScriptCommand& c) {
  const QString file = QFile::decodeName(Absolute(c.args[0]));
  QWidget* window = Window();
  // grab() renders the widget itself rather than the screen, so windows lying over it do not
  // appear and the dialog has to be painted in separately.
  QPixmap picture = window->grab();
  // A dialog open over the window is part of what a person sees.
  if (QWidget* dialog = QApplication::activeModalWidget(); dialog != nullptr && dialog != window) {
    QPainter painter(&picture);
    // Places the dialog where it lies relative to the window: with the window's origin at (100,
    // 100) and the dialog's at (150, 180) it is drawn at (50, 80). Parts beyond the window's area
    // are cut off.
    painter.drawPixmap(window->mapFromGlobal(dialog->mapToGlobal(QPoint(0, 0))), dialog->grab());
  }
  // The image format follows from the file's suffix, so a name with an unknown suffix fails just
  // like a path that cannot be written.
  if (!picture.save(file)) return {false, QStringLiteral("cannot save %1").arg(file), {}};
  return {true, QString(), {{QStringLiteral("file"), file}}};
}

// Joins the words with one blank each, so several blanks between words in the script become one,
// while those inside quotes are kept.
ScriptRunner::Result ScriptRunner::Echo(const ScriptCommand& c) {
  QStringList words;
  for (std::size_t i = 0; i < c.args.size(); ++i) words << c.Text(i);
  return {true, QString(), {{QStringLiteral("text"), words.join(QLatin1Char(' '))}}};
}
