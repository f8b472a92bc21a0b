#pragma once
// The disc layout as the window shows it: the tree with the disc as root and the list, filled
// from the layout and from the file system (layout/FileInfo.h); the selection the adding
// commands act on, the view under the pointer and the layout menu. While it lives it is the
// layout's view steps and the adding commands' host; a window attaches to it and detaches.
// Window thread, except ClearNodesAndRows, which goes to the window's thread itself.

#include "layout/AddCommands.h"
#include "layout/DiscLayout.h"

#include <QPointer>

#include <atomic>
#include <optional>
#include <vector>

class QTreeWidgetItem;

namespace zel {

class BurnWindow;
class LayoutList;
class LayoutNodeItem;
class LayoutTree;
class RecorderCombo;

class LayoutPresenter final : public LayoutViewSteps, public AddCommandHost {
 public:
  // Both outlive the presenter.
  LayoutPresenter(DiscLayout& layout, RecorderCombo& recorders);
  LayoutPresenter(const LayoutPresenter&) = delete;
  LayoutPresenter& operator=(const LayoutPresenter&) = delete;
  ~LayoutPresenter() override;

  // Gives the tree its root, follows the tree's selection and expansion and the title (the root's
  // label), and shows what the layout already holds: a window made again shows the layout that
  // outlived the one before.
  void Attach(BurnWindow* window);
  void Detach();

  // The layout menu for a right-click on `clicked` (the tree only on a node's label); the command
  // chosen, none when the menu was not shown, was closed or the window went while it was open.
  std::optional<int> ChooseFromContextMenu(QWidget* clicked, const QPoint& globalPos);
  PointerTarget TargetUnderPointer() const;

  // LayoutViewSteps
  void AddFolderNode(const LayoutEntry& entry) override;
  void AddFileRow(const LayoutEntry& entry) override;
  void ClearNodesAndRows() override;

  // AddCommandHost
  QObject* Window() const override { return windowObject_.load(); }
  MediumCheck CheckSelectedMedium() override;
  bool IsRootSelected() const override;
  std::optional<std::vector<QByteArray>> ChooseFiles(const QString& title, const QString& folder) override;
  std::optional<QByteArray> ChooseFolder(const QString& folder) override;
  std::optional<std::optional<LayoutEntry>> SelectedFirstLevelNode() const override;
  void DeleteSelectedNode() override;
  std::optional<std::optional<LayoutEntry>> SelectedRow() const override;
  void DeleteSelectedRow() override;

 private:
  void OnTreeSelectionChanged(QTreeWidgetItem* current);
  void OnTreeItemExpanded(QTreeWidgetItem* item);
  void OnTitleChanged(const QString& text);
  void ShowRootView();
  void ShowFolderView(LayoutNodeItem* folder);

  // The views of the attached window (null without one).
  LayoutTree* Tree() const;
  LayoutList* List() const;

  DiscLayout& layout_;
  RecorderCombo& recorders_;
  QPointer<BurnWindow> window_;
  std::atomic<QObject*> windowObject_{nullptr};
};

}  // namespace zel
