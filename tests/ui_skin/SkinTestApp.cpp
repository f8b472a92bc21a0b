/*
 * Turns widgets into RGB32 images for pixel checks: colours are read with the alpha byte masked
 * off, and a bounding rectangle is grown around the pixels that a caller's predicate picks.
 */
#include "SkinTestApp.h"

#include "common/WidgetTestApp.h"

#include <cstdlib>

QImage Render(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }

QRgb Rgb(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xffffff; }

QRect InkBounds(const QRect& area, const std::function<bool(int, int)>& differs) {
  QRect bounds;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      // Uniting with a null rectangle yields the other one, so the first hit starts the bounds and
      // no hit leaves them empty.
      if (differs(x, y)) bounds |= QRect(x, y, 1, 1);
    }
  }
  return bounds;
}

bool Differs(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) > tolerance || std::abs(qGreen(a) - qGreen(b)) > tolerance ||
         std::abs(qBlue(a) - qBlue(b)) > tolerance;
}
