#include "ui/XrayListViewCtrl.h"

#include "resources/BitmapIds.h"
#include "resources/SkinColors.h"
#include "ui/XrayHeaderCtrl.h"
#include "ui/XrayPaint.h"

#include <QIcon>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

constexpr int kDefaultRowHeight = 20;

class RowDelegate : public QStyledItemDelegate {
 public:
  explicit RowDelegate(CXrayListViewCtrl* list) : QStyledItemDelegate(list), list_(list) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (list_->RowHeight() > 0) size.setHeight(list_->RowHeight());
    return size;
  }

 private:
  const CXrayListViewCtrl* list_;
};

QIcon IconOf(const QVariant& value) {
  if (value.metaType() == QMetaType::fromType<QIcon>()) return value.value<QIcon>();
  if (value.metaType() == QMetaType::fromType<QPixmap>()) return QIcon(value.value<QPixmap>());
  if (value.metaType() == QMetaType::fromType<QImage>())
    return QIcon(QPixmap::fromImage(value.value<QImage>()));
  return QIcon();
}

}  // namespace

CXrayListViewCtrl::CXrayListViewCtrl(QWidget* parent)
    : QTreeWidget(parent),
      header_(new CXrayHeaderCtrl(this)),
      rowHeight_(kDefaultRowHeight),
      selectedRowId_(kBitmapListRowSelected),
      normalRowId_(kBitmapListRow) {
  setHeader(header_);
  setItemDelegate(new RowDelegate(this));
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setIndentation(0);
  setUniformRowHeights(true);
  setSortingEnabled(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setAllColumnsShowFocus(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setIconSize(QSize(kIconSize, kIconSize));
  QPalette colours = palette();
  colours.setColor(QPalette::Text, QColor::fromRgb(skin::kListText));
  setPalette(colours);
}

CXrayHeaderCtrl* CXrayListViewCtrl::HeaderCtrl() const { return header_; }

void CXrayListViewCtrl::SetRowHeight(int height) {
  rowHeight_ = height;
  doItemsLayout();
  viewport()->update();
}

int CXrayListViewCtrl::RowHeight() const { return rowHeight_; }

void CXrayListViewCtrl::SetRowPictures(int selectedId, int normalId) {
  selectedRowId_ = selectedId;
  normalRowId_ = normalId;
  viewport()->update();
}

void CXrayListViewCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  const QHeaderView* columns = header();
  const int columnCount = model()->columnCount(index.parent());
  int left = 0;
  int right = 0;
  bool any = false;
  for (int column = 0; column < columnCount; ++column) {
    if (columns->isSectionHidden(column)) continue;
    const int start = columns->sectionViewportPosition(column);
    const int end = start + columns->sectionSize(column);
    left = any ? qMin(left, start) : start;
    right = any ? qMax(right, end) : end;
    any = true;
  }
  if (!any) return;
  const int top = option.rect.top();
  const int height = option.rect.height();
  const bool selected =
      selectionModel() != nullptr && selectionModel()->isRowSelected(index.row(), index.parent());

  painter->save();
  StretchBitmap(*painter, selected ? selectedRowId_ : normalRowId_, QRect(left, top, right - left, height));

  const QModelIndex first = model()->index(index.row(), 0, index.parent());
  const int column0 = columns->sectionViewportPosition(0);
  const QRect iconRect(column0 + kIconLeft, top + (height - kIconSize) / 2, kIconSize, kIconSize);
  const QIcon icon = IconOf(first.data(Qt::DecorationRole));
  if (!icon.isNull()) icon.paint(painter, iconRect, Qt::AlignCenter, QIcon::Normal, QIcon::Off);

  painter->setFont(option.font);
  painter->setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
  for (int column = 0; column < columnCount; ++column) {
    if (columns->isSectionHidden(column)) continue;
    QRect cell(columns->sectionViewportPosition(column), top, columns->sectionSize(column), height);
    if (column == 0) cell.setLeft(iconRect.right() + 1 + kIconTextGap);
    if (cell.width() <= 0) continue;
    const bool leftAligned = column == 0 || column == columnCount - 1;
    const QString text = model()->index(index.row(), column, index.parent()).data(Qt::DisplayRole).toString();
    painter->setClipRect(cell);
    painter->drawText(
        cell, (leftAligned ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter | Qt::TextSingleLine, text);
  }
  painter->restore();
}
