#pragma once
// The two views of the disc layout: the tree (the disc as root, one first-level node per folder
// entry, deeper nodes filled the first time a node expands) and the list (the root's file entries,
// or the content of the selected folder). Every node and row carries its record; deleting the
// node or row frees it, with every node below.

#include "layout/FileInfo.h"
#include "layout/LayoutEntry.h"
#include "ui/XrayListViewCtrl.h"

#include <QByteArray>
#include <QIcon>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <optional>

namespace zel {

// A node of the tree other than the root.
class LayoutNodeItem : public QTreeWidgetItem {
 public:
  LayoutNodeItem(const QByteArray& nativePath, std::optional<LayoutEntry> entry);

  const QByteArray& NativePath() const { return nativePath_; }
  // The entry a first-level node stands for; none for deeper nodes.
  const std::optional<LayoutEntry>& Entry() const { return entry_; }
  // Whether its subfolders have been listed.
  bool Filled() const { return filled_; }
  void SetFilled() { filled_ = true; }

 private:
  QByteArray nativePath_;
  std::optional<LayoutEntry> entry_;
  bool filled_ = false;
};

// A row of the list: its texts and icon are computed the first time the row is shown, then kept.
class LayoutRowItem : public QTreeWidgetItem {
 public:
  enum Column { kName = 0, kSize = 1, kType = 2, kPath = 3 };

  LayoutRowItem(const QByteArray& nativePath, std::optional<LayoutEntry> entry);
  // A folder-view row from its folder's listing (texts known already).
  explicit LayoutRowItem(const FileInfoItem& item);

  QVariant data(int column, int role) const override;

  const QByteArray& NativePath() const { return nativePath_; }
  // The entry of a root-view row; none for rows of a folder view.
  const std::optional<LayoutEntry>& Entry() const { return entry_; }

 private:
  void Describe() const;

  QByteArray nativePath_;
  std::optional<LayoutEntry> entry_;
  mutable std::optional<FileInfoItem> info_;
  mutable bool described_ = false;
  mutable QIcon icon_;
};

// The layout tree (control 1003).
class LayoutTree : public QTreeWidget {
  Q_OBJECT

 public:
  explicit LayoutTree(QWidget* parent = nullptr);

  QTreeWidgetItem* Root() const { return root_; }
  void SetRoot(QTreeWidgetItem* root) { root_ = root; }
  QTreeWidgetItem* SelectedNode() const;

  // The node whose label (text, not icon or indentation) is at `pos` of the viewport, or null.
  QTreeWidgetItem* ItemLabelAt(const QPoint& pos) const;

 protected:
  // A right-click leaves the selection as it is: the menu's commands act on it.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // With the keyboard focus, a focus frame around the view.
  void paintEvent(QPaintEvent* event) override;

 private:
  QTreeWidgetItem* root_ = nullptr;
};

// The file list (control 1004).
class LayoutList : public CXrayListViewCtrl {
  Q_OBJECT

 public:
  explicit LayoutList(QWidget* parent = nullptr);

  LayoutRowItem* Row(int index) const;
  LayoutRowItem* SelectedRow() const;

  // The hint drawn in the list while it has no rows; empty while it has some.
  QString HintShown() const;

 protected:
  // The hint, and with the keyboard focus a focus frame around the view.
  void paintEvent(QPaintEvent* event) override;
};

// Fills `node` with one child per subfolder of its folder, in listing order. Hidden folders are
// left out; a child is marked as having children only when it has subfolders itself.
void FillSubfolders(LayoutNodeItem* node);

// A first-level node for a folder entry; null when the folder cannot be examined.
LayoutNodeItem* MakeFolderNode(const LayoutEntry& entry);

}  // namespace zel
