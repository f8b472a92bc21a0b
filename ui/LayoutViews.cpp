/*
 * Supplies the items and widgets that show a disc layout as a tree of folders and a list of files.
 * Nodes and rows carry a native path and, when they stand for something in the layout, its entry.
 * Rows look up their texts and picture late, on the first request for them, while nodes get theirs
 * when made. MakeFolderNode builds a node for a layout entry, and FillSubfolders adds one level of
 * children below a node.
 */
#include "ui/LayoutViews.h"

#include "ui/XrayPaint.h"

#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <utility>

namespace zel {

namespace {

// The folder's picture, with its open picture for the selected state.
QIcon FolderIcon(const FileInfoItem& item) {
  QIcon icon;
  const QIcon closed = SmallIconFor(item, false);
  const QIcon open = SmallIconFor(item, true);
  const QSize size(kSmallIconSize, kSmallIconSize);
  // A picture that can't be found is left out; without an open picture, QIcon falls back to the
  // closed one for a selected node.
  if (!closed.isNull()) icon.addPixmap(closed.pixmap(size), QIcon::Normal, QIcon::Off);
  if (!open.isNull()) icon.addPixmap(open.pixmap(size), QIcon::Selected, QIcon::Off);
  return icon;
}

LayoutNodeItem* MakeNode(const FileInfoItem& item, std::optional<LayoutEntry> entry) {
  auto* node = new LayoutNodeItem(item.nativePath, std::move(entry));
  node->setText(0, item.name);
  node->setIcon(0, FolderIcon(item));
  node->setFlags(node->flags() | Qt::ItemIsEditable);
  return node;
}

}  // namespace

LayoutNodeItem::LayoutNodeItem(const QByteArray& nativePath, std::optional<LayoutEntry> entry)
    : nativePath_(nativePath), entry_(std::move(entry)) {}

LayoutRowItem::LayoutRowItem(const QByteArray& nativePath, std::optional<LayoutEntry> entry)
    : nativePath_(nativePath), entry_(std::move(entry)) {}

// The description is already at hand here, so Describe only has to fetch the picture.
LayoutRowItem::LayoutRowItem(const FileInfoItem& item) : nativePath_(item.nativePath), info_(item) {}

void LayoutRowItem::Describe() const {
  if (described_) return;
  // Set before the look-up, so a path that can't be described is tried once and not at each
  // repaint.
  described_ = true;
  if (!info_) info_ = DescribeItem(nativePath_);
  if (info_) icon_ = SmallIconFor(*info_);
}

// When the description failed, the name and path are derived from the native path, and size and
// type stay empty. For a row with a layout entry the path column shows the entry's path, whatever
// the description says.
QVariant LayoutRowItem::data(int column, int role) const {
  if (role == Qt::DisplayRole || role == Qt::EditRole) {
    Describe();
    switch (column) {
      case kName:
        return info_ ? info_->name : DisplayNameOf(nativePath_);
      case kSize:
        return info_ ? info_->sizeText : QString();
      case kType:
        return info_ ? info_->typeText : QString();
      case kPath:
        if (entry_) return entry_->path;
        return info_ ? info_->path : QFile::decodeName(nativePath_);
      default:
        return QVariant();
    }
  }
  if (role == Qt::DecorationRole && column == kName) {
    Describe();
    return icon_;
  }
  return QTreeWidgetItem::data(column, role);
}

LayoutTree::LayoutTree(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setRootIsDecorated(false);
  setSortingEnabled(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Clicking a node that is already selected, or pressing the edit key, starts renaming its label.
  setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  setExpandsOnDoubleClick(true);
  setIconSize(QSize(kSmallIconSize, kSmallIconSize));
  setContextMenuPolicy(Qt::CustomContextMenu);
}

QTreeWidgetItem* LayoutTree::SelectedNode() const {
  const QList<QTreeWidgetItem*> selected = selectedItems();
  return selected.isEmpty() ? nullptr : selected.first();
}

// itemAt accepts the whole row, so the text's rectangle is worked out as the style would lay it
// out. The icon has to be in the option, or the style would reserve no room for it and place the
// text too far left.
QTreeWidgetItem* LayoutTree::ItemLabelAt(const QPoint& pos) const {
  QTreeWidgetItem* item = itemAt(pos);
  if (item == nullptr) return nullptr;
  const QModelIndex index = indexFromItem(item);
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  option.index = index;
  option.text = item->text(0);
  option.features |= QStyleOptionViewItem::HasDisplay;
  if (!item->icon(0).isNull()) {
    option.icon = item->icon(0);
    option.features |= QStyleOptionViewItem::HasDecoration;
    option.decorationSize = iconSize();
  }
  QRect label = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  // The style's text rectangle can reach to the end of the row, so it is cut to the text plus a
  // margin on both sides. With a focus margin of 2, margin is 3 and a text 60 pixels wide gives a
  // label of at most 66.
  label.setWidth(
      qMin(label.width(), QFontMetrics(item->font(0)).horizontalAdvance(option.text) + 2 * margin));
  return label.contains(pos) ? item : nullptr;
}

// The right button is kept from the base class, so a right-click doesn't move the selection that
// the menu's remove command acts on.
void LayoutTree::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  QTreeWidget::mousePressEvent(event);
}

void LayoutTree::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  QTreeWidget::mouseReleaseEvent(event);
}

void LayoutTree::paintEvent(QPaintEvent* event) {
  QTreeWidget::paintEvent(event);
  if (!hasFocus()) return;
  // Painted after the base class, so the frame lies on top of the items. A scroll area draws its
  // contents on the viewport, so the painter must be opened there and not on the widget.
  QPainter painter(viewport());
  FocusFrame(painter, viewport()->rect());
}

LayoutList::LayoutList(QWidget* parent) : CXrayListViewCtrl(parent) {
  setContextMenuPolicy(Qt::CustomContextMenu);
  // Names and paths keep their start and their end; type and size texts their start.
  SetColumnElideMode(LayoutRowItem::kName, Qt::ElideMiddle);
  SetColumnElideMode(LayoutRowItem::kPath, Qt::ElideMiddle);
  header()->setSectionsClickable(false);
}

// Depends on the row count alone, so a selected folder with nothing in it shows the hint too.
QString LayoutList::HintShown() const {
  return topLevelItemCount() == 0 ? QStringLiteral("拖放文件或文件夹到这里，或单击右键添加") : QString();
}

void LayoutList::paintEvent(QPaintEvent* event) {
  CXrayListViewCtrl::paintEvent(event);
  QPainter painter(viewport());
  if (hasFocus()) FocusFrame(painter, viewport()->rect());
  const QString hint = HintShown();
  if (hint.isEmpty()) return;
  painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
  painter.drawText(viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, hint);
}

// The cast relies on the list holding only LayoutRowItem rows. An index out of range gives null.
LayoutRowItem* LayoutList::Row(int index) const { return static_cast<LayoutRowItem*>(topLevelItem(index)); }

LayoutRowItem* LayoutList::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = selectedItems();
  return selected.isEmpty() ? nullptr : static_cast<LayoutRowItem*>(selected.first());
}

// Reads one level only. The children have no children of their own yet, so the expand arrow is set
// by asking HasSubfolders; a later expansion fills them. They get no layout entry, which marks
// them as lying below an added folder.
void FillSubfolders(LayoutNodeItem* node) {
  const auto items = ListFolder(node->NativePath());
  if (!items) return;
  for (const FileInfoItem& item : *items) {
    if (!item.isFolder) continue;
    LayoutNodeItem* child = MakeNode(item, std::nullopt);
    child->setChildIndicatorPolicy(HasSubfolders(item.nativePath) ? QTreeWidgetItem::ShowIndicator
                                                                  : QTreeWidgetItem::DontShowIndicator);
    node->addChild(child);
  }
}

LayoutNodeItem* MakeFolderNode(const LayoutEntry& entry) {
  const auto item = DescribeItem(entry.NativePath());
  if (!item || !item->isFolder) return nullptr;
  LayoutNodeItem* node = MakeNode(*item, entry);
  // The arrow is shown without checking for subfolders. By default a node without children has
  // none, and could then not be expanded to be filled.
  node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  return node;
}

}  // namespace zel
