#pragma once
// Drawing steps the skinned controls share. Each paint loads the pictures it needs; a picture
// that cannot be loaded is skipped and the caller goes on with the rest of its paint.

#include <QColor>
#include <QRect>

class QPainter;

namespace zel {

// A 1-pixel frame along the inside of `rect`.
void FrameRect(QPainter& painter, const QRect& rect, QRgb colour);

// The keyboard focus: a dotted 1-pixel frame along the inside of `rect`, in the skin's focus
// colour (the skin draws no focus of its own).
void FocusFrame(QPainter& painter, const QRect& rect);

// Bitmap `id` stretched over `target`; false when the picture is missing.
bool StretchBitmap(QPainter& painter, int id, const QRect& target);

// Bitmap `id` repeated over `target`, the first tile at its top-left corner; false when missing.
bool TileBitmap(QPainter& painter, int id, const QRect& target);

}  // namespace zel
