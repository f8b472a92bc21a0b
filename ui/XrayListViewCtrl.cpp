/*
 * Paints each row of a tree widget by hand: drawRow stretches one picture behind the visible
 * columns, then draws the icon and the cell texts, so the item delegate is left with only the row
 * height to decide. Horizontal positions come from the header, which keeps cells under their
 * header sections when the view scrolls or columns are resized. Painting and tooltips share the
 * same shortening routine, so a tooltip appears exactly when that routine changes the text.
 */
#include "ui/XrayListViewCtrl.h"

#include "resources/BitmapIds.h"
#include "resources/SkinColors.h"
#include "ui/XrayHeaderCtrl.h"
#include "ui/XrayPaint.h"

#include <QHelpEvent>
#include <QIcon>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>

namespace zel {

namespace {

constexpr int kDefaultRowHeight = 20;

// Supplies the row height and nothing else, since drawRow never calls a delegate to paint. The
// list is also its QObject parent, so list_ stays valid for the delegate's lifetime.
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

// A decoration value may hold an icon, a pixmap or an image. Anything else, such as a colour or an
// empty value, gives a null icon, which drawRow skips.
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
  // Without indentation column 0 starts at its section's left edge, which the icon and text
  // positions rely on.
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
  // Stored before the relayout, because the delegate reads it back through RowHeight() while the
  // rows are measured.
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
  // Finds the span of the visible sections, whatever order they stand in. Columns 100 and 50 wide,
  // scrolled by 30, give -30..70 and 70..120, so the picture is stretched over -30..120.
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

  // The painter is shared by the rows, so without the restore the last cell's clip would cut off
  // the next row.
  painter->save();
  StretchBitmap(*painter, selected ? selectedRowId_ : normalRowId_, QRect(left, top, right - left, height));

  const QModelIndex first = model()->index(index.row(), 0, index.parent());
  const int column0 = columns->sectionViewportPosition(0);
  // Centred vertically: in a 20-pixel row the icon starts (20 - 16) / 2 = 2 pixels below the top.
  const QRect iconRect(column0 + kIconLeft, top + (height - kIconSize) / 2, kIconSize, kIconSize);
  const QIcon icon = IconOf(first.data(Qt::DecorationRole));
  if (!icon.isNull()) icon.paint(painter, iconRect, Qt::AlignCenter, QIcon::Normal, QIcon::Off);

  painter->setFont(option.font);
  painter->setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
  for (int column = 0; column < columnCount; ++column) {
    if (columns->isSectionHidden(column)) continue;
    const QModelIndex cellIndex = model()->index(index.row(), column, index.parent());
    QRect cell = TextRect(cellIndex);
    cell.moveTop(top);
    cell.setHeight(height);
    // Column 0 loses 24 pixels to the icon and its gaps, so at 20 pixels wide its text width is -4
    // and nothing is drawn.
    if (cell.width() <= 0) continue;
    const bool leftAligned = column == 0 || column == columnCount - 1;
    // Replaces the previous cell's clip and keeps text from running into the neighbouring column.
    painter->setClipRect(cell);
    painter->drawText(
        cell, (leftAligned ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter | Qt::TextSingleLine,
        ShownText(cellIndex, option.font));
  }
  painter->restore();
}

QRect CXrayListViewCtrl::TextRect(const QModelIndex& index) const {
  const QHeaderView* columns = header();
  const QRect row = visualRect(index);
  QRect cell(columns->sectionViewportPosition(index.column()), row.top(),
             columns->sectionSize(index.column()), row.height());
  // Only the left edge moves: a column spanning 0..99 keeps its right edge and leaves 24..99 for
  // text.
  if (index.column() == 0)
    cell.setLeft(columns->sectionViewportPosition(0) + kIconLeft + kIconSize + kIconTextGap);
  return cell;
}

QString CXrayListViewCtrl::ShownText(const QModelIndex& index, const QFont& font) const {
  const QString text = index.data(Qt::DisplayRole).toString();
  // Measured on the part in view, so a column that runs past the view's edge ends in "…" too.
  const QRect cell = TextRect(index);
  // QRect::right() is the last pixel inside, hence the - 1 and + 1. A cell at 150..249 in a
  // 200-pixel viewport has 199 - 150 + 1 = 50 pixels.
  const int width = std::min(cell.right(), viewport()->width() - 1) - cell.left() + 1;
  const QFontMetrics metrics(font);
  if (width <= 0 || metrics.horizontalAdvance(text) <= width) return text;
  // Shortened by whole characters (grapheme clusters), never through one.
  return metrics.elidedText(text, elideModes_.value(index.column(), Qt::ElideRight), width);
}

void CXrayListViewCtrl::SetColumnElideMode(int column, Qt::TextElideMode mode) {
  elideModes_.insert(column, mode);
  viewport()->update();
}

QString CXrayListViewCtrl::ShownText(int row, int column) const {
  const QModelIndex index = model()->index(row, column);
  return index.isValid() ? ShownText(index, font()) : QString();
}

// Tooltip events are answered here and never reach the base class; an unshortened or empty cell
// hides the tooltip instead.
bool CXrayListViewCtrl::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QTreeWidget::viewportEvent(event);
  auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex index = indexAt(help->pos());
  const QString text = index.isValid() ? index.data(Qt::DisplayRole).toString() : QString();
  if (!text.isEmpty() && ShownText(index, font()) != text) {
    QToolTip::showText(help->globalPos(), text, viewport(), TextRect(index));
  } else {
    QToolTip::hideText();
    event->ignore();
  }
  return true;
}

}  // namespace zel
