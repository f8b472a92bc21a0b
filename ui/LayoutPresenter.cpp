/*
 * Keeps a tree and a list in step with the disc layout. The constructor registers the object as
 * the layout's view steps, and Attach and Detach tie it to a window and release it while the
 * layout lives on. Selecting the root lists the layout's own files, while selecting another node
 * lists that folder from the file system. Subfolders are read when a node is first expanded. The
 * views are reached through Tree() and List(), which are null without a window, so the methods
 * test them before acting.
 */
#include "ui/LayoutPresenter.h"

#include "burn/DiscFormatData.h"
#include "burn/DiscRecorder.h"
#include "burn/RecorderDiscovery.h"
#include "core/WindowChannel.h"
#include "layout/FileInfo.h"
#include "resources/ControlTable.h"
#include "ui/BurnWindow.h"
#include "ui/LayoutViews.h"
#include "ui/RecorderCombo.h"
#include "ui/WindowDialogs.h"
#include "ui/XrayEdit.h"
#include "ui/XrayStyle.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QSignalBlocker>

namespace zel {

LayoutPresenter::LayoutPresenter(DiscLayout& layout, RecorderCombo& recorders)
    : layout_(layout), recorders_(recorders) {
  layout_.SetViewSteps(this);
}

// Unregisters, so that the layout keeps no pointer to a destroyed object.
LayoutPresenter::~LayoutPresenter() { layout_.SetViewSteps(nullptr); }

// The root is made current before the signals are connected, so this doesn't trigger a refresh;
// the closing ShowRootView fills the list once. The window is the connections' context object, so
// they end when it is destroyed. Detach doesn't cut them, but the handlers then find no tree and
// return.
void LayoutPresenter::Attach(BurnWindow* window) {
  window_ = window;
  windowObject_ = window;
  LayoutTree* tree = window->Tree();
  auto* root = new QTreeWidgetItem();
  root->setIcon(0, LayoutRootIcon());
  root->setFlags(root->flags() | Qt::ItemIsEditable);
  tree->addTopLevelItem(root);
  tree->SetRoot(root);
  root->setExpanded(true);
  tree->setCurrentItem(root);
  QObject::connect(tree, &QTreeWidget::currentItemChanged, window,
                   [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnTreeSelectionChanged(current); });
  QObject::connect(tree, &QTreeWidget::itemExpanded, window,
                   [this](QTreeWidgetItem* item) { OnTreeItemExpanded(item); });
  QObject::connect(window->TitleEdit(), &QLineEdit::textChanged, window,
                   [this](const QString& text) { OnTitleChanged(text); });
  // Folders only become nodes here; ShowRootView reads the file entries itself.
  for (const LayoutEntry& entry : layout_.Entries(kRootNodeKey)) {
    if (entry.kind == EntryKind::Folder) AddFolderNode(entry);
  }
  ShowRootView();
}

// The window is held twice: the QPointer serves the window's thread, while the atomic pointer can
// be read by ClearNodesAndRows from whichever thread calls it.
void LayoutPresenter::Detach() {
  windowObject_ = nullptr;
  window_ = nullptr;
}

LayoutTree* LayoutPresenter::Tree() const { return window_ ? window_->Tree() : nullptr; }
LayoutList* LayoutPresenter::List() const { return window_ ? window_->List() : nullptr; }

std::optional<int> LayoutPresenter::ChooseFromContextMenu(QWidget* clicked, const QPoint& globalPos) {
  LayoutTree* tree = Tree();
  LayoutList* list = List();
  if (tree == nullptr) return std::nullopt;
  if (clicked == tree) {
    if (tree->ItemLabelAt(tree->viewport()->mapFromGlobal(globalPos)) == nullptr) return std::nullopt;
  } else if (clicked != list) {
    return std::nullopt;
  }
  QMenu menu;
  menu.setObjectName(QString::number(controls::kLayoutMenuId));
  // "移除" acts on the view's selection: nothing to act on, nothing to choose.
  const bool removable =
      clicked == tree ? SelectedFirstLevelNode().has_value() : IsRootSelected() && SelectedRow().has_value();
  for (const MenuItemDesc& item : LayoutMenuItems()) {
    QAction* action = menu.addAction(QString::fromUtf16(item.text));
    action->setData(item.command);
    if (item.command == controls::kCommandRemove) action->setEnabled(removable);
  }
  // menu.exec runs its own event loop, in which the window can be destroyed. This local copy
  // becomes null then, and nothing after exec reads a member.
  QPointer<BurnWindow> window = window_;
  QAction* chosen = menu.exec(globalPos);
  if (chosen == nullptr || !window) return std::nullopt;
  return chosen->data().toInt();
}

PointerTarget LayoutPresenter::TargetUnderPointer() const {
  if (!window_) return PointerTarget::Elsewhere;
  const QPoint pos = QCursor::pos();
  auto over = [&pos](const QWidget* view) {
    return view->isVisible() && QRect(view->mapToGlobal(QPoint(0, 0)), view->size()).contains(pos);
  };
  if (over(window_->Tree())) return PointerTarget::Tree;
  if (over(window_->List())) return PointerTarget::List;
  return PointerTarget::Elsewhere;
}

void LayoutPresenter::OnTreeSelectionChanged(QTreeWidgetItem* current) {
  LayoutTree* tree = Tree();
  if (tree == nullptr || current == nullptr) return;
  // The root is a plain QTreeWidgetItem, the other nodes are LayoutNodeItem, so the root must be
  // ruled out before the cast.
  if (current == tree->Root()) {
    ShowRootView();
  } else {
    ShowFolderView(static_cast<LayoutNodeItem*>(current));
  }
}

void LayoutPresenter::OnTitleChanged(const QString& text) {
  LayoutTree* tree = Tree();
  if (tree != nullptr && tree->Root() != nullptr) tree->Root()->setText(0, text);
}

void LayoutPresenter::ShowRootView() {
  LayoutList* list = List();
  if (list == nullptr) return;
  list->clear();
  for (const LayoutEntry& entry : layout_.Entries(kRootNodeKey)) {
    if (entry.kind == EntryKind::File) AddFileRow(entry);
  }
}

// A path that isn't a folder leaves the list as it was; a folder that can't be listed leaves it
// empty.
void LayoutPresenter::ShowFolderView(LayoutNodeItem* folder) {
  LayoutList* list = List();
  if (list == nullptr || !IsFolderPath(folder->NativePath())) return;
  list->clear();
  const auto items = ListFolder(folder->NativePath());
  if (!items) return;
  for (const FileInfoItem& item : *items) list->addTopLevelItem(new LayoutRowItem(item));
}

void LayoutPresenter::OnTreeItemExpanded(QTreeWidgetItem* item) {
  LayoutTree* tree = Tree();
  if (tree == nullptr || item == tree->Root()) return;
  auto* node = static_cast<LayoutNodeItem*>(item);
  // A node is marked before it is filled, so collapsing and expanding it again adds no duplicates.
  // A folder whose listing failed is not read again either.
  if (node->Filled()) return;
  node->SetFilled();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  FillSubfolders(node);
  QApplication::restoreOverrideCursor();
}

// An entry that can't be described as a folder gets no node. Otherwise the root becomes current,
// which brings the list back to the layout's files if another node was selected.
void LayoutPresenter::AddFolderNode(const LayoutEntry& entry) {
  LayoutTree* tree = Tree();
  if (tree == nullptr) return;
  LayoutNodeItem* node = MakeFolderNode(entry);
  if (node == nullptr) return;
  QTreeWidgetItem* root = tree->Root();
  root->addChild(node);
  root->setExpanded(true);
  tree->setCurrentItem(root);
}

void LayoutPresenter::AddFileRow(const LayoutEntry& entry) {
  LayoutList* list = List();
  if (list == nullptr || !CanExamine(entry.NativePath())) return;
  list->addTopLevelItem(new LayoutRowItem(entry.NativePath(), entry));
}

void LayoutPresenter::ClearNodesAndRows() {
  WindowChannel::RunOnWindowThread(Window(), [this]() -> std::intptr_t {
    if (LayoutTree* tree = Tree(); tree != nullptr && tree->Root() != nullptr) {
      // No view refresh in between: the entries are still in the layout until this returns.
      const QSignalBlocker quiet(tree);
      // takeChildren hands over ownership of the nodes, so they have to be deleted here.
      qDeleteAll(tree->Root()->takeChildren());
      // The next additions go to the disc again.
      tree->setCurrentItem(tree->Root());
    }
    if (LayoutList* list = List()) list->clear();
    return 0;
  });
}

// Without a selected recorder the default-made result is returned. Free space is asked for only
// once CheckMedia has accepted the medium.
MediumCheck LayoutPresenter::CheckSelectedMedium() {
  MediumCheck check;
  const std::shared_ptr<CDiscRecorder> recorder = GetSelectedRecorder(recorders_);
  if (!recorder) return check;
  QString error;
  if (!CheckMedia(recorder.get(), &error)) {
    check.state = MediumCheck::State::Invalid;
    check.errorText = error;
    return check;
  }
  check.state = MediumCheck::State::Ready;
  check.freeBytes = GetFreeBytes(recorder.get());
  return check;
}

bool LayoutPresenter::IsRootSelected() const {
  LayoutTree* tree = Tree();
  return tree != nullptr && tree->Root() != nullptr && tree->SelectedNode() == tree->Root();
}

std::optional<std::vector<QByteArray>> LayoutPresenter::ChooseFiles(const QString& title,
                                                                    const QString& folder) {
  if (!window_) return std::nullopt;
  return ChooseFilesToAdd(window_, title, folder);
}

std::optional<QByteArray> LayoutPresenter::ChooseFolder(const QString& folder) {
  if (!window_) return std::nullopt;
  return ChooseFolderToAdd(window_, folder);
}

// The outer optional is empty unless a direct child of the root is selected: the root has no
// parent, and a deeper node has another one. The inner optional is the entry stored in the node.
std::optional<std::optional<LayoutEntry>> LayoutPresenter::SelectedFirstLevelNode() const {
  LayoutTree* tree = Tree();
  if (tree == nullptr) return std::nullopt;
  QTreeWidgetItem* node = tree->SelectedNode();
  if (node == nullptr || tree->Root() == nullptr || node->parent() != tree->Root()) return std::nullopt;
  return static_cast<LayoutNodeItem*>(node)->Entry();
}

// Deleting an item also takes it out of its tree, and deleting null does nothing. Whichever node
// is selected goes, so call this only after SelectedFirstLevelNode has found one. The layout entry
// isn't touched.
void LayoutPresenter::DeleteSelectedNode() {
  if (LayoutTree* tree = Tree()) delete tree->SelectedNode();
}

// A row listed from a folder has no layout entry, so it gives a filled outer optional around an
// empty inner one; no selected row gives an empty outer one.
std::optional<std::optional<LayoutEntry>> LayoutPresenter::SelectedRow() const {
  LayoutList* list = List();
  LayoutRowItem* row = list != nullptr ? list->SelectedRow() : nullptr;
  if (row == nullptr) return std::nullopt;
  return row->Entry();
}

void LayoutPresenter::DeleteSelectedRow() {
  if (LayoutList* list = List()) delete list->SelectedRow();
}

}  // namespace zel
