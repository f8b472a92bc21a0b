/*
 * Gives each window test its own burn window in a temporary folder and drives it through its
 * widgets. SetUp points the process-wide folder and log settings at that folder and creates the
 * bridge before OpenWindow builds the dialog, frame and window; TearDown undoes this, with the
 * folder last. CloseWindow leaves dialog_ alive but clears window_, so the helpers that go through
 * window_ need OpenWindow first. Waiting is done by running the event loop, because recorders show
 * up in the window asynchronously.
 */
#include "WindowFixture.h"

#include "common/WidgetTestApp.h"

#include "burn/BurnWorker.h"
#include "core/AppFolder.h"
#include "core/PolicyChannel.h"
#include "core/RunLog.h"
#include "core/ScriptBridge.h"
#include "host/script/WidgetDriver.h"
#include "platform/virtual/VirtualRecorders.h"
#include "resources/Resources.h"
#include "ui/HighDpiLayout.h"
#include "ui/LayoutViews.h"
#include "ui/XrayComboBox.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTest>

#include <cstring>

using namespace zel;


namespace {

int g_policyContext = 0;

}  // namespace

TestBridge::TestBridge(QObject* parent) : QObject(parent) {
  setObjectName(QLatin1StringView(kScriptBridgeName));
}

int TestBridge::messageBox(const QString& text, const QString& caption, const QString& icon) {
  boxes.push_back(RecordedBox{text, caption, icon});
  return 1;
}

QVariant TestBridge::openFiles(const QString& title, const QString& folder) {
  fileDialogs.emplace_back(title, folder);
  // With nothing queued the dialog counts as cancelled, so an unexpected request neither blocks
  // nor fails here; it can still be seen in fileDialogs.
  if (fileAnswers.empty()) return QVariant();
  const std::optional<QByteArrayList> answer = fileAnswers.front();
  fileAnswers.pop_front();
  return answer ? QVariant::fromValue(*answer) : QVariant();
}

QVariant TestBridge::openFolder(const QString& folder) {
  ++folderDialogs;
  folderDialogFolders << folder;
  if (folderAnswers.empty()) return QVariant();
  const std::optional<QByteArray> answer = folderAnswers.front();
  folderAnswers.pop_front();
  // An engaged but empty path still gives a valid QVariant, unlike a cancelled dialog.
  return answer ? QVariant(*answer) : QVariant();
}

void WindowTest::SetUp() {
  temp_ = std::make_unique<QTemporaryDir>();
  ASSERT_TRUE(temp_->isValid());
  ASSERT_TRUE(QDir(temp_->path()).mkpath(QStringLiteral("app")));
  const std::string app = QFile::encodeName(temp_->filePath(QStringLiteral("app"))).toStdString();
  // Both paths must be set before OpenWindow, since the window writes to the run log as it opens.
  appfolder_testing::SetApplicationFolder(app);
  runlog_testing::SetExecutablePath(app + "/zelburn-host");
  bridge_ = new TestBridge(qApp);
  OpenWindow();
}

// Also runs after a failed assertion in SetUp, when bridge_ or frame_ may still be null; deleting
// null is harmless.
void WindowTest::TearDown() {
  SetBurnWorkerEntry(&BurnWorker);
  CloseWindow();
  dialog_.reset();
  RemoveAllVirtualRecorders();
  // The policy outlives the window, so it is zeroed here to keep one test's values out of the
  // next.
  SendPolicy(0, 0, 0, 0);
  delete bridge_;
  bridge_ = nullptr;
  high_dpi_testing::SetScreenResolution(0, 0);
  appfolder_testing::SetApplicationFolder(std::string());
  runlog_testing::SetExecutablePath(std::string());
  // Deletes the folder from disk, so it comes after the recorders whose medium files lie in it are
  // gone.
  temp_.reset();
}

void WindowTest::OpenWindow(int dpiX, int dpiY) {
  // An existing dialog is reused together with its layout; a test that wants a fresh one resets
  // dialog_ between CloseWindow and this call.
  if (!dialog_) dialog_ = std::make_unique<CBurnDialog>();
  high_dpi_testing::SetScreenResolution(dpiX, dpiY);
  frame_ = new QWidget;
  window_ = dialog_->Create(frame_);
  ASSERT_NE(window_, nullptr);
  window_->move(0, 0);
  // The window only becomes visible with its frame, which first takes on the window's size.
  window_->show();
  frame_->setFixedSize(window_->size());
  frame_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_));
}

void WindowTest::CloseWindow() {
  // The window goes with its parent frame, so window_ must not be used afterwards.
  delete frame_;
  frame_ = nullptr;
  window_ = nullptr;
}

bool WindowTest::WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    if (elapsed.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents returns as soon as nothing is pending; the short sleep keeps the loop from
    // spinning.
    QTest::qSleep(2);
  }
  return true;
}

void WindowTest::AddRecorder(const QString& name, const QString& settings) {
  const QString medium = temp_->filePath(name + QStringLiteral(".iso"));
  QString error;
  ASSERT_TRUE(ConfigureVirtualRecorderFromText(
      QStringLiteral("name=%1,file=%2,%3").arg(name, medium, settings), &error))
      << qPrintable(error);
  QComboBox* combo = window_->RecorderBox();
  // The arrivals of one new recorder may queue a further rescan behind the one that lists it:
  // the list must also stay as it is for a moment.
  QStringList seen;
  QElapsedTimer steady;
  steady.start();
  ASSERT_TRUE(WaitFor([&] {
    // The selected index is part of the snapshot, so a change of selection restarts the 150 ms as
    // well. If the last change comes at 140 ms, the wait succeeds at about 290 ms at the earliest.
    QStringList now{QString::number(combo->currentIndex())};
    bool listed = false;
    for (int i = 0; i < combo->count(); ++i) {
      now << combo->itemText(i);
      // The tip's first line is the medium file, the second what is in it.
      listed =
          listed || combo->itemData(i, Qt::ToolTipRole).toString().section(QLatin1Char('\n'), 0, 0) == medium;
    }
    if (now != seen) {
      seen = now;
      steady.restart();
    }
    return listed && combo->currentIndex() >= 0 && steady.elapsed() >= 150;
  })) << "the recorder never appeared in the list";
}

QByteArray WindowTest::Path(const QString& relative) const {
  return QFile::encodeName(temp_->filePath(relative));
}

QByteArray WindowTest::MakeFile(const QString& relative, qint64 size) {
  const QByteArray path = Path(relative);
  QDir().mkpath(QFileInfo(QFile::decodeName(path)).path());
  QFile file(QFile::decodeName(path));
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  // Replaces earlier content; the file is flushed and closed on return, before the caller uses the
  // path.
  file.write(QByteArray(size, 'x'));
  return path;
}

QByteArray WindowTest::MakeFolder(const QString& relative) {
  const QByteArray path = Path(relative);
  EXPECT_TRUE(QDir().mkpath(QFile::decodeName(path)));
  return path;
}

void WindowTest::Command(int id) { window_->command(id); }

void WindowTest::Drop(const QList<QByteArray>& paths) {
  widgetdriver::DropFiles(window_, window_->rect().center(), paths);
}

void WindowTest::ClickNode(QTreeWidgetItem* node) {
  LayoutTree* tree = window_->Tree();
  ASSERT_NE(node, nullptr);
  // No click is sent for a node that is already current, so no new selection change follows.
  if (tree->currentItem() == node) return;
  // Item rectangles are in viewport coordinates; a node scrolled out of view would put the click
  // outside the viewport.
  tree->scrollToItem(node);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(node).center());
  ASSERT_EQ(tree->currentItem(), node);
}

void WindowTest::ClickRow(int row) {
  LayoutList* list = window_->List();
  QTreeWidgetItem* item = list->topLevelItem(row);
  ASSERT_NE(item, nullptr);
  // Nothing is scrolled here, so the row must already be in view.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
  ASSERT_TRUE(item->isSelected());
}

std::optional<QStringList> WindowTest::ContextMenu(QWidget* view, const QPoint& pos, const QString& choose) {
  const auto shown = widgetdriver::ContextMenu(view, pos, choose);
  if (!shown) return std::nullopt;
  return shown->items;
}

void WindowTest::PointerOver(QWidget* view) { widgetdriver::PointerOver(view); }

void WindowTest::SendPolicy(std::int32_t burnForbidden, std::int32_t secureBurn, std::int32_t reserved,
                            std::int32_t closeDisc) {
  const std::int32_t values[4] = {burnForbidden, secureBurn, reserved, closeDisc};
  unsigned char payload[16];
  for (int i = 0; i < 4; ++i) {
    const auto v = static_cast<std::uint32_t>(values[i]);
    // Each value is written as four bytes, lowest first: closeDisc = 1 gives payload[12] = 1 and
    // zeros in 13 to 15. The unsigned cast makes -1 four 0xFF bytes.
    for (int b = 0; b < 4; ++b) payload[i * 4 + b] = static_cast<unsigned char>(v >> (8 * b));
  }
  PolicyMessageCallback(payload, 16, &g_policyContext);
  // Delivers events the callback may have queued before the test looks at the window.
  QCoreApplication::processEvents();
}

QStringList WindowTest::NodeLabels(QTreeWidgetItem* parent) const {
  if (parent == nullptr) parent = Root();
  QStringList labels;
  for (int i = 0; i < parent->childCount(); ++i) labels << parent->child(i)->text(0);
  return labels;
}

QStringList WindowTest::RowColumn(int column) const {
  QStringList texts;
  LayoutList* list = window_->List();
  for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(column);
  return texts;
}

QStringList WindowTest::RowNames() const { return RowColumn(LayoutRowItem::kName); }

QTreeWidgetItem* WindowTest::Root() const { return window_->Tree()->Root(); }

QTreeWidgetItem* WindowTest::Node(const QString& label, QTreeWidgetItem* parent) const {
  if (parent == nullptr) parent = Root();
  for (int i = 0; i < parent->childCount(); ++i) {
    if (parent->child(i)->text(0) == label) return parent->child(i);
  }
  // Only direct children are searched and the first match wins; ClickNode reports a null result as
  // a failure.
  return nullptr;
}

QString WindowTest::Status() const { return window_->StatusLine()->text(); }

QStringList WindowTest::BoxTexts() const {
  QStringList texts;
  for (const RecordedBox& box : bridge_->boxes) texts << box.text;
  return texts;
}

// Reads the dialog's layout at its root, not the rows on display, so it also works while the
// window is closed.
std::vector<LayoutEntry> WindowTest::Entries() const { return dialog_->Layout().Entries(kRootNodeKey); }
