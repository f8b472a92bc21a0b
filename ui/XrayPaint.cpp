/*
 * Drawing helpers that work on the caller's painter and leave its pen, brush and render hints as
 * they were. The two picture functions load their bitmap on every call, and their result tells
 * only whether it loaded, not whether pixels were drawn.
 */
#include "ui/XrayPaint.h"

#include "resources/Resources.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace zel {

namespace {

// Dark enough to show on the white fields and the blue selection alike.
constexpr QRgb kFocusFrameColour = 0xFF1F3F7F;

}  // namespace

void FrameRect(QPainter& painter, const QRect& rect, QRgb colour) {
  if (rect.width() <= 0 || rect.height() <= 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(QColor::fromRgb(colour), 0));
  painter.setBrush(Qt::NoBrush);
  // drawRect with a 1-pixel pen covers one pixel more than the rectangle's size, so a 10-pixel
  // width is passed as 9 to fill pixels 0..9.
  painter.drawRect(rect.adjusted(0, 0, -1, -1));
  painter.restore();
}

void FocusFrame(QPainter& painter, const QRect& rect) {
  if (rect.width() <= 2 || rect.height() <= 2) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(QColor::fromRgb(kFocusFrameColour), 1, Qt::DotLine));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(rect.adjusted(1, 1, -2, -2));
  painter.restore();
}

bool StretchBitmap(QPainter& painter, int id, const QRect& target) {
  const QImage image = LoadBitmapResource(id);
  if (image.isNull()) return false;
  // An empty target is not a missing picture, so it still returns true.
  if (target.isEmpty()) return true;
  // Nearest-pixel scaling keeps the pictures' edge rows (the row line, the gradient ends).
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(target, image);
  painter.restore();
  return true;
}

bool TileBitmap(QPainter& painter, int id, const QRect& target) {
  const QImage image = LoadBitmapResource(id);
  if (image.isNull()) return false;
  if (!target.isEmpty()) painter.drawTiledPixmap(target, QPixmap::fromImage(image));
  return true;
}

}  // namespace zel
