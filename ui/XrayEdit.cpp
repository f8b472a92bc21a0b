#include "ui/XrayEdit.h"

#include "resources/SkinColors.h"
#include "ui/XrayPaint.h"

#include <QPainter>

namespace zel {

CXrayEdit::CXrayEdit(QWidget* parent) : QLineEdit(parent) {
  // The style's own border is replaced by the frame; the text keeps clear of it.
  setFrame(false);
  setTextMargins(2, 1, 2, 1);
}

void CXrayEdit::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(this);
    painter.fillRect(rect(), palette().brush(QPalette::Base));
  }
  QLineEdit::paintEvent(event);
  QPainter painter(this);
  FrameRect(painter, rect(), skin::kFrame);
}

}  // namespace zel
