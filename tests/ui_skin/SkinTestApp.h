#pragma once
// The QApplication of the skin tests (created once, with the plug-in's resources registered as
// Load registers them) and pixel helpers for offscreen renders.

#include <QImage>
#include <QRect>
#include <QWidget>

#include <functional>

// A render of the widget as it paints now, as opaque RGB.
QImage Render(QWidget* widget);

// RGB of one pixel without alpha.
QRgb Rgb(const QImage& image, int x, int y);

// The smallest rectangle holding every pixel of `area` for which `differs(x, y)` holds; empty when
// there is none.
QRect InkBounds(const QRect& area, const std::function<bool(int x, int y)>& differs);

// True when two colours differ by more than `tolerance` in any channel.
bool Differs(QRgb a, QRgb b, int tolerance = 24);
