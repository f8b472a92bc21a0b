#include "ui/BitmapButton.h"

#include "resources/Resources.h"
#include "resources/SkinColors.h"
#include "ui/Fonts.h"

#include <QPainter>

namespace zel {

CBitmapButton::CBitmapButton(QWidget* parent) : QPushButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover, false);
  setMouseTracking(false);
  setFlat(true);
}

void CBitmapButton::SetImageList(const QList<QImage>& images, const QSize& imageSize) {
  images_ = images;
  imageSize_ = imageSize;
  updateGeometry();
  update();
}

const QList<QImage>& CBitmapButton::ImageList() const { return images_; }

QSize CBitmapButton::ImageSize() const { return imageSize_; }

void CBitmapButton::SetImages(int normal, int pushed, int focusOrHover, int disabled) {
  normal_ = normal;
  pushed_ = pushed;
  focus_ = focusOrHover;
  disabled_ = disabled;
  update();
}

void CBitmapButton::SizeToImage() {
  if (imageSize_.isValid()) resize(imageSize_);
}

// Disabled goes before pressed, and pressed before focus. With the indexes 0, 1, -1, 3 a focused
// button falls back to 0; an index past the end of the list gives -1.
int CBitmapButton::CurrentImageIndex() const {
  int chosen = normal_;
  if (!isEnabled())
    chosen = disabled_;
  else if (isDown())
    chosen = pushed_;
  else if (hasFocus())
    chosen = focus_;
  if (chosen == -1) chosen = normal_;
  return chosen >= 0 && chosen < images_.size() ? chosen : -1;
}

QSize CBitmapButton::sizeHint() const { return imageSize_.isValid() ? imageSize_ : QPushButton::sizeHint(); }

QSize CBitmapButton::minimumSizeHint() const { return sizeHint(); }

void CBitmapButton::PaintFace(QPainter& painter) const {
  const int index = CurrentImageIndex();
  if (index < 0) return;
  const QImage& image = images_.at(index);
  if (!image.isNull()) painter.drawImage(0, 0, image);
}

void CBitmapButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintFace(painter);
}

CXBitmapButton::CXBitmapButton(QWidget* parent) : CBitmapButton(parent) {}

void CXBitmapButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintFace(painter);
  painter.setFont(ButtonCaptionFont(logicalDpiY()));
  painter.setPen(QColor::fromRgb(skin::kCaptionText));
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

// An image that is null still takes its place, so positions in the result match positions in
// `bitmapIds`.
QList<QImage> LoadImageList(const QList<int>& bitmapIds) {
  QList<QImage> images;
  images.reserve(bitmapIds.size());
  for (int id : bitmapIds) images.append(LoadBitmapResource(id));
  return images;
}

}  // namespace zel
