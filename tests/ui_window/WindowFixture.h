#pragma once
// A burn window inside a frame, as the host shows it, with the pieces a window test drives: a
// temporary folder (application folder, virtual media, source files), virtual recorders, and a
// script bridge that records every message box and answers the file dialogs.

#include "ui/BurnDialog.h"
#include "ui/LayoutViews.h"
#include "ui/XrayComboBox.h"

#include <QByteArrayList>
#include <QCheckBox>
#include <QLabel>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace zel;


// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

struct RecordedBox {
  QString text;
  QString caption;
  QString icon;  // "none", "error", ...
};

// Named kScriptBridgeName below the application, so the window asks it instead of showing boxes
// and dialogs.
class TestBridge : public QObject {
  Q_OBJECT

 public:
  explicit TestBridge(QObject* parent);

  std::vector<RecordedBox> boxes;
  // Title and folder of each open dialog shown.
  std::vector<std::pair<QString, QString>> fileDialogs;
  int folderDialogs = 0;
  // The start folder of each folder dialog shown.
  QStringList folderDialogFolders;
  // The next answers; an empty optional cancels the dialog.
  std::deque<std::optional<QByteArrayList>> fileAnswers;
  std::deque<std::optional<QByteArray>> folderAnswers;

  Q_INVOKABLE int messageBox(const QString& text, const QString& caption, const QString& icon);
  Q_INVOKABLE QVariant openFiles(const QString& title, const QString& folder);
  Q_INVOKABLE QVariant openFolder(const QString& folder);
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates the window (again) at this resolution.
  void OpenWindow(int dpiX = 96, int dpiY = 96);
  void CloseWindow();

  // A virtual recorder `name` with this description tail ("state=blank,capacity=..."), waited for in the
  // combo box.
  void AddRecorder(const QString& name, const QString& settings = QStringLiteral("state=blank"));
  // Runs the event loop until `done` holds or `ms` pass; returns `done()`.
  static bool WaitFor(const std::function<bool()>& done, int ms = 5000);

  // Files below the temporary folder.
  QByteArray Path(const QString& relative) const;
  QByteArray MakeFile(const QString& relative, qint64 size = 10);
  QByteArray MakeFolder(const QString& relative);

  // User actions through the widgets.
  void Command(int id);
  void Drop(const QList<QByteArray>& paths);
  void ClickNode(QTreeWidgetItem* node);
  void ClickRow(int row);
  // A context-menu request at `pos` of the view's viewport; returns the menu's item texts when a
  // menu was shown, and chooses `choose` from it (empty closes it).
  std::optional<QStringList> ContextMenu(QWidget* view, const QPoint& pos, const QString& choose = QString());
  void PointerOver(QWidget* view);
  void SendPolicy(std::int32_t burnForbidden, std::int32_t secureBurn, std::int32_t reserved,
                  std::int32_t closeDisc);

  // What the window shows.
  QStringList NodeLabels(QTreeWidgetItem* parent = nullptr) const;
  QStringList RowNames() const;
  QStringList RowColumn(int column) const;
  QTreeWidgetItem* Root() const;
  QTreeWidgetItem* Node(const QString& label, QTreeWidgetItem* parent = nullptr) const;
  QString Status() const;
  QStringList BoxTexts() const;
  std::vector<LayoutEntry> Entries() const;

  std::unique_ptr<QTemporaryDir> temp_;
  TestBridge* bridge_ = nullptr;
  QWidget* frame_ = nullptr;
  std::unique_ptr<CBurnDialog> dialog_;
  BurnWindow* window_ = nullptr;
};
