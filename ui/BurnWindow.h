#pragma once
// The burn window widget: the controls of the window description, found by id (object name
// "1003" and so on; property "controlId"), and the files dropped on it. It decides nothing: what
// the user asks for goes to its owner. GUI thread.

#include "ui/StatusLabel.h"
#include "ui/WindowAutomation.h"

#include <QByteArray>
#include <QPoint>

#include <vector>

class QCheckBox;
class QLabel;

namespace zel {

class BurnWindow;
class CBitmapButton;
class CXrayComboBox;
class CXrayEdit;
class CXrayProgressBarCtrl;
class LayoutList;
class LayoutTree;

// What the window's controls, menu and drops ask for. The owner outlives every window it made.
class BurnWindowOwner {
 public:
  virtual ~BurnWindowOwner() = default;
  // A control or command id, from a button, the menu or the automation surface.
  virtual void OnCommand(int id) = 0;
  virtual void OnContextMenu(QWidget* clicked, const QPoint& globalPos) = 0;
  // The Delete key in the tree or the list: "移除" for that view's selection.
  virtual void OnRemoveKey(QWidget* view) = 0;
  // Paths are file-system bytes, empty for a dropped URL that is not a local file.
  virtual void OnDrop(const QPoint& pos, const std::vector<QByteArray>& paths) = 0;
  virtual bool IsWorkerRunning() const = 0;
  // From the window's destructor, while its controls still exist.
  virtual void OnWindowDestroyed(BurnWindow* window) = 0;
};

class BurnWindow final : public WindowAutomation {
  Q_OBJECT

 public:
  // Made hidden, sized and with its controls; the skin is applied afterwards.
  BurnWindow(BurnWindowOwner& owner, QWidget* parent);
  ~BurnWindow() override;

  QWidget* Control(int id) const;
  LayoutTree* Tree() const { return tree_; }
  LayoutList* List() const { return list_; }
  CXrayEdit* TitleEdit() const { return title_; }
  CXrayComboBox* RecorderBox() const { return recorders_; }
  CXrayProgressBarCtrl* ProgressBar() const { return progress_; }
  QLabel* StatusLine() const { return status_; }
  CBitmapButton* StartButton() const { return start_; }
  CBitmapButton* StopButton() const { return stop_; }
  QCheckBox* CloseDiscCheck() const { return closeDisc_; }
  QCheckBox* SecureBurnCheck() const { return secureBurn_; }

  // WindowAutomation
  void command(int id) override;
  bool workerRunning() const override;

 protected:
  // The keys of the tree and the list: Delete removes, Shift+F10 and the Menu key open the
  // context menu at the current entry.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CreateControls();
  // Where the keyboard's context menu opens in `view`, in global coordinates.
  QPoint KeyboardMenuPoint(QWidget* view) const;

  BurnWindowOwner& owner_;
  CBitmapButton* stop_ = nullptr;
  CBitmapButton* start_ = nullptr;
  LayoutTree* tree_ = nullptr;
  LayoutList* list_ = nullptr;
  CXrayEdit* title_ = nullptr;
  CXrayComboBox* recorders_ = nullptr;
  CXrayProgressBarCtrl* progress_ = nullptr;
  StatusLabel* status_ = nullptr;
  QCheckBox* closeDisc_ = nullptr;
  QCheckBox* secureBurn_ = nullptr;
};

}  // namespace zel
