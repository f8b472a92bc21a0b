/*
 * Replaces QProgressBar's painting completely while keeping its range and value. SetText and
 * SetMeter switch between two text layouts by setting the state that paintEvent reads: background
 * and frame come first, then the fill or overflow colour, then the text.
 */
#include "ui/XrayProgressBarCtrl.h"

#include "resources/BitmapIds.h"
#include "resources/SkinColors.h"
#include "ui/XrayPaint.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zel {

namespace {
// One pixel for the frame and one of background between frame and fill.
constexpr int kInnerInset = 2;
}

CXrayProgressBarCtrl::CXrayProgressBarCtrl(QWidget* parent)
    : QProgressBar(parent), fillId_(kBitmapProgressFill), textColour_(QColor::fromRgb(skin::kProgressText)) {
  setTextVisible(true);
}

namespace {
constexpr int kMinimumMeterPixels = 8;
}  // namespace

void CXrayProgressBarCtrl::SetText(const QString& text) {
  // The same text must still go through while the meter is on, or the bar would stay a meter.
  if (text_ == text && !meter_) return;
  text_ = text;
  meter_ = false;
  overflow_ = false;
  update();
}

void CXrayProgressBarCtrl::SetMeter(const QString& text, bool overflow) {
  text_ = text;
  meter_ = true;
  overflow_ = overflow;
  update();
}

QString CXrayProgressBarCtrl::text() const { return text_; }

void CXrayProgressBarCtrl::SetPos(int position) { setValue(std::clamp(position, minimum(), maximum())); }

void CXrayProgressBarCtrl::SetFillPicture(int bitmapId) {
  fillId_ = bitmapId;
  update();
}

void CXrayProgressBarCtrl::SetTextColor(const QColor& colour) {
  textColour_ = colour;
  update();
}

QColor CXrayProgressBarCtrl::TextColor() const { return textColour_; }

double CXrayProgressBarCtrl::FillWidth(int innerWidth, int low, int high, int position) {
  // Measured from the low limit, so a range that does not start at 0 still fills in proportion.
  if (high <= low || position <= low || innerWidth <= 0) return 0;
  // Converted to double before subtracting, so a very wide range cannot overflow int. With 196
  // pixels, range 50..150 and position 75, the result is 196 * 25 / 100 = 49.
  const double width = double(innerWidth) * (double(position) - double(low)) / (double(high) - double(low));
  return std::min(width, double(innerWidth));
}

void CXrayProgressBarCtrl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect client = rect();
  painter.fillRect(client, palette().brush(QPalette::Base));
  FrameRect(painter, client, skin::kFrame);

  const QRect inner = client.adjusted(kInnerInset, kInnerInset, -kInnerInset, -kInnerInset);
  const double width = FillWidth(inner.width(), minimum(), maximum(), value());
  // Column i is filled when i + 0.5 is less than the width: 2.5 gives 2 columns, 2.6 gives 3.
  const int columns = width > 0 ? int(std::ceil(width - 0.5)) : 0;
  if (IsOverflowing()) {
    painter.fillRect(inner, QColor::fromRgb(kOverflowColour));
  } else if (columns > 0) {
    TileBitmap(painter, fillId_, QRect(inner.left(), inner.top(), columns, inner.height()));
  }

  if (text_.isEmpty()) return;
  if (meter_) {
    // Whole in the bar: a smaller font where the bar's is too tall or too wide.
    const QRect area = client.adjusted(2, 1, -2, -1);
    QFont shown = font();
    // QFontInfo gives a pixel size even when the font was set in points, where QFont::pixelSize()
    // returns -1. Each pass measures the current size and steps down one pixel; at the minimum the
    // loop stops, and elidedText deals with text still too wide.
    for (int size = QFontInfo(shown).pixelSize(); size > kMinimumMeterPixels; --size) {
      const QFontMetrics metrics(shown);
      if (metrics.height() <= area.height() + 2 && metrics.horizontalAdvance(text_) <= area.width()) break;
      shown.setPixelSize(size - 1);
    }
    painter.setFont(shown);
    painter.setPen(IsOverflowing() ? QColor(Qt::white) : textColour_);
    painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(text_, Qt::ElideRight, area.width()));
    return;
  }
  const int x = (client.width() - 2) / 2;
  // For a bar 200 wide x is 99 and the clip covers 99..198, leaving the frame's right column at
  // 199 untouched.
  painter.setClipRect(QRect(x, 1, client.width() - 1 - x, client.height() - 2));
  // A bar lower than its font (the high-resolution layout shrinks it) gets a font that fits it.
  QFont shown = font();
  // Only the height is fitted here; text that is too long is cut by the clip.
  for (int size = QFontInfo(shown).pixelSize();
       size > kMinimumMeterPixels && QFontMetrics(shown).height() > client.height() + 2; --size)
    shown.setPixelSize(size - 1);
  painter.setFont(shown);
  painter.setPen(textColour_);
  painter.drawText(QRect(x, 0, client.width() - x, client.height()),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text_);
}

}  // namespace zel
