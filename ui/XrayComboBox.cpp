#include "ui/XrayComboBox.h"

#include "resources/BitmapIds.h"
#include "resources/Resources.h"
#include "resources/SkinColors.h"
#include "ui/XrayPaint.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>

namespace zel {

namespace {

// The face's item area lies inside a 3-pixel margin, left of the arrow.
constexpr int kFaceMargin = 3;
constexpr int kArrowRightGap = 2;  // arrow's right edge inside the box's right edge
constexpr int kArrowTop = 4;
constexpr int kIconTextGap = 3;
// Used when the arrow picture is null, so that the text area keeps the same kind of gap on the
// right.
constexpr int kArrowWidth = 15;

// One item: the icon at the item's top-left corner, the text right of it, vertically centred.
// Without an icon the text starts at the item's left edge.
void PaintItem(QPainter& painter, const QRect& rect, const QImage& icon, int iconSide, const QString& text,
               const QColor& textColour) {
  int textLeft = 0;
  if (!icon.isNull() && iconSide > 0) {
    // Saving and restoring confines the smoothing hint to the icon.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(rect.left(), rect.top(), iconSide, iconSide), icon);
    painter.restore();
    textLeft = iconSide + kIconTextGap;
  }
  const QRect textRect = rect.adjusted(textLeft, 0, 0, 0);
  painter.setPen(textColour);
  // Shortened with "…" where the face is too narrow; the open list shows the whole entry.
  painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   painter.fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));
}

class ItemDelegate : public QStyledItemDelegate {
 public:
  // The combo box is also the QObject parent and deletes the delegate, so combo_ stays valid as
  // long as the delegate is in use.
  explicit ItemDelegate(CXrayComboBox* combo) : QStyledItemDelegate(combo), combo_(combo) {}

  // Keeps the base class's width but replaces the height, so a row is as high as the item area of
  // the closed box at its hinted size.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), combo_->ItemHeight());
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = combo_->palette();
    painter->save();
    painter->fillRect(option.rect,
                      selected ? palette.brush(QPalette::Highlight) : palette.brush(QPalette::Base));
    // PopupWidth measures with this same font; drawing with another would make the computed width
    // wrong.
    painter->setFont(combo_->font());
    PaintItem(*painter, option.rect, combo_->ItemImage(), combo_->ItemIconSide(),
              index.data(Qt::DisplayRole).toString(),
              palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->restore();
  }

 private:
  CXrayComboBox* combo_;
};

}  // namespace

CXrayComboBox::CXrayComboBox(QWidget* parent)
    : QComboBox(parent), itemImage_(LoadBitmapResource(kBitmapComboItem)) {
  setItemDelegate(new ItemDelegate(this));
}

void CXrayComboBox::SetItemImage(const QImage& image) {
  itemImage_ = image;
  update();
}

QImage CXrayComboBox::ItemImage() const { return itemImage_; }

// The 6 is kFaceMargin above and below, so the icon fills the item area: a box 27 pixels high
// gives a side of 21.
int CXrayComboBox::ItemIconSide() const { return height() - 6; }

// With a 15-pixel line a row is 21 high and the hinted box 27, whose icon side is 21 again, so
// icon and row agree.
int CXrayComboBox::ItemHeight() const { return fontMetrics().height() + 6; }

QSize CXrayComboBox::sizeHint() const {
  return QSize(QComboBox::sizeHint().width(), ItemHeight() + 2 * kFaceMargin);
}

// Has the same height as sizeHint, so a layout that respects the minimum keeps room for one full
// row.
QSize CXrayComboBox::minimumSizeHint() const {
  return QSize(QComboBox::minimumSizeHint().width(), ItemHeight() + 2 * kFaceMargin);
}

int CXrayComboBox::PopupWidth() const {
  // As wide as the longest entry with its icon, never narrower than the face.
  int widest = 0;
  const QFontMetrics metrics(font());
  for (int i = 0; i < count(); ++i) widest = qMax(widest, metrics.horizontalAdvance(itemText(i)));
  const int icon = itemImage_.isNull() ? 0 : ItemIconSide() + kIconTextGap;
  const int frame = 2 * view()->frameWidth() + 2 * kFaceMargin;
  int scrollBar = 0;
  // A scroll bar takes width from the rows once there are more entries than the list shows at a
  // time.
  if (count() > maxVisibleItems())
    scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  return qMax(width(), widest + icon + frame + scrollBar);
}

void CXrayComboBox::showPopup() {
  const int popup = PopupWidth();
  // Equal minimum and maximum fix the width. It is worked out at each opening because entries,
  // font and box size may have changed since the last one.
  view()->setMinimumWidth(popup);
  view()->setMaximumWidth(popup);
  QComboBox::showPopup();
}

void CXrayComboBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect client = rect();
  painter.fillRect(client, palette().brush(QPalette::Base));
  FrameRect(painter, client, skin::kFrame);
  if (hasFocus()) FocusFrame(painter, client);
  const QImage arrow = LoadBitmapResource(kBitmapComboArrow);
  const int arrowWidth = arrow.isNull() ? kArrowWidth : arrow.width();
  if (!arrow.isNull())
    painter.drawImage(client.right() + 1 - arrowWidth - kArrowRightGap, client.top() + kArrowTop, arrow);
  if (currentIndex() < 0) return;
  const QRect item(kFaceMargin, kFaceMargin,
                   client.width() - kFaceMargin - arrowWidth - kArrowRightGap - kFaceMargin,
                   client.height() - 2 * kFaceMargin);
  painter.setClipRect(item);
  painter.setFont(font());
  PaintItem(painter, item, itemImage_, ItemIconSide(), currentText(),
            palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
}

}  // namespace zel
