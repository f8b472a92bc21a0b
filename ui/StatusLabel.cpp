#include "ui/StatusLabel.h"

#include <QFontMetrics>
#include <QPainter>

namespace zel {

StatusLabel::StatusLabel(Kind kind, const QString& text, QWidget* parent) : QLabel(text, parent) {
  if (kind == Kind::StatusLine) {
    setWordWrap(true);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
}

int StatusLabel::Flags() const { return (wordWrap() ? int(Qt::TextWordWrap) : 0) | int(alignment()); }

bool StatusLabel::Fits(const QFont& font) const {
  const QRect area = contentsRect();
  const QRect needed = QFontMetrics(font).boundingRect(area, Flags(), text());
  return needed.width() <= area.width() && needed.height() <= area.height();
}

QFont StatusLabel::ShownFont() const {
  QFont shown = font();
  if (text().isEmpty() || Fits(shown)) return shown;
  // QFontInfo gives the pixel size in use even for a font set in points, where QFont::pixelSize
  // would return -1.
  int size = QFontInfo(shown).pixelSize();
  while (size > kMinimumPixelSize) {
    shown.setPixelSize(--size);
    if (Fits(shown)) break;
  }
  return shown;
}

bool StatusLabel::TextFits() const { return text().isEmpty() || Fits(ShownFont()); }

void StatusLabel::paintEvent(QPaintEvent* event) {
  const QFont shown = ShownFont();
  if (shown == font()) {
    setToolTip(QString());
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter.setFont(shown);
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
  const QRect area = contentsRect();
  QString shownText = text();
  if (!Fits(shown)) {
    shownText = QFontMetrics(shown).elidedText(text(), Qt::ElideMiddle, area.width());
    setToolTip(text());
  } else {
    setToolTip(QString());
  }
  painter.drawText(area, Flags(), shownText);
}

}  // namespace zel
