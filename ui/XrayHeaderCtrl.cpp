#include "ui/XrayHeaderCtrl.h"

#include "resources/BitmapIds.h"
#include "resources/Resources.h"
#include "resources/SkinColors.h"

#include <QAbstractItemModel>
#include <QPainter>

namespace zel {

namespace {
constexpr int kTextInset = 2;
// Longer texts are cut to this many UTF-16 units before they are measured.
constexpr int kMaxTextLength = 255;
constexpr int kVerticalPadding = 8;

// Draws nothing for a null picture or an empty target, so callers need not check for either.
void StretchImage(QPainter& painter, const QImage& image, const QRect& target) {
  if (!image.isNull() && !target.isEmpty()) painter.drawImage(target, image);
}
}  // namespace

CXrayHeaderCtrl::CXrayHeaderCtrl(QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent),
      firstEdgeId_(kBitmapHeaderSeparator),
      backgroundId_(kBitmapHeaderBackground),
      separatorId_(kBitmapHeaderSeparator),
      textColour_(QColor::fromRgb(skin::kHeaderText)) {
  // The list is never sorted and its columns keep their order.
  setSectionsClickable(false);
  setSectionsMovable(false);
  setSortIndicatorShown(false);
  setHighlightSections(false);
  setStretchLastSection(false);
}

void CXrayHeaderCtrl::SetTextColor(const QColor& colour) {
  textColour_ = colour;
  // The header paints into its viewport, so that is the widget to update.
  viewport()->update();
}

QColor CXrayHeaderCtrl::TextColor() const { return textColour_; }

QSize CXrayHeaderCtrl::sizeHint() const {
  return QSize(QHeaderView::sizeHint().width(), fontMetrics().height() + kVerticalPadding);
}

void CXrayHeaderCtrl::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  const QImage background = LoadBitmapResource(backgroundId_);
  const QImage separator = LoadBitmapResource(separatorId_);
  // Both ids start out equal, and the picture is then loaded once and shared.
  const QImage firstEdge = firstEdgeId_ == separatorId_ ? separator : LoadBitmapResource(firstEdgeId_);
  const int height = viewport()->height();
  StretchImage(painter, background, viewport()->rect());

  painter.setFont(font());
  painter.setPen(textColour_);
  const QAbstractItemModel* items = model();
  for (int visual = 0; visual < count(); ++visual) {
    // Sections are walked by position on screen, but size, visibility and text are asked for by
    // logical index.
    const int logical = logicalIndex(visual);
    if (logical < 0 || isSectionHidden(logical)) continue;
    const int left = sectionViewportPosition(logical);
    const int width = sectionSize(logical);
    if (visual == 0) StretchImage(painter, firstEdge, QRect(left, 0, 1, height));
    // A section at 100 with width 80 gets its background on pixels 101 to 180 and its separator on
    // 99. The next section starts at 180 and puts its separator on 179, over the end of this
    // background, so the order of drawing matters.
    StretchImage(painter, background, QRect(left + 1, 0, width, height));
    StretchImage(painter, separator, QRect(left - 1, 0, 1, height));

    // Without a model the pictures are still drawn, just no texts.
    if (items == nullptr) continue;
    const QString text =
        items->headerData(logical, orientation(), Qt::DisplayRole).toString().left(kMaxTextLength);
    const QRect textRect =
        QRect(left, 0, width, height).adjusted(kTextInset, kTextInset, -kTextInset, -kTextInset);
    if (textRect.width() <= 0 || text.isEmpty()) continue;
    const QString shown =
        painter.fontMetrics().elidedText(text, Qt::ElideRight, textRect.width(), Qt::TextSingleLine);
    painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, shown);
  }
}

}  // namespace zel
