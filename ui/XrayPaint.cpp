#include "ui/XrayPaint.h"

#include "resources/Resources.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace zel {

void FrameRect(QPainter& painter, const QRect& rect, QRgb colour) {
  if (rect.width() <= 0 || rect.height() <= 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(QColor::fromRgb(colour), 0));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(rect.adjusted(0, 0, -1, -1));
  painter.restore();
}

bool StretchBitmap(QPainter& painter, int id, const QRect& target) {
  const QImage image = LoadBitmapResource(id);
  if (image.isNull()) return false;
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
