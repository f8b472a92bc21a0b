#pragma once
// Push buttons drawn from an image list. Four image indexes (normal, pushed, focus, disabled)
// choose the face; -1 stands for the normal image. The focus image shows while the button has the
// keyboard focus; the mouse passing over changes nothing, and no tooltip is ever shown.
//
// CBitmapButton shows only its image (start and stop carry their captions in the picture);
// CXBitmapButton paints its own text over the image in "宋体" 10 pt, RGB(31,66,75), centred.

#include <QImage>
#include <QList>
#include <QPushButton>
#include <QSize>

namespace zel {

class CBitmapButton : public QPushButton {
  Q_OBJECT

 public:
  explicit CBitmapButton(QWidget* parent = nullptr);

  // The images the faces are chosen from; `imageSize` is the list's fixed image size. A null image
  // (a picture that could not be loaded) is simply not drawn.
  void SetImageList(const QList<QImage>& images, const QSize& imageSize);
  const QList<QImage>& ImageList() const;
  QSize ImageSize() const;

  // Indexes into the image list.
  void SetImages(int normal, int pushed = -1, int focusOrHover = -1, int disabled = -1);

  // The automatic size: the button becomes as large as its images.
  void SizeToImage();

  // The index of the image the button shows in its present state (-1 when it shows none).
  int CurrentImageIndex() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void PaintFace(QPainter& painter) const;

 private:
  QList<QImage> images_;
  QSize imageSize_;
  int normal_ = -1;
  int pushed_ = -1;
  int focus_ = -1;
  int disabled_ = -1;
};

class CXBitmapButton : public CBitmapButton {
  Q_OBJECT

 public:
  explicit CXBitmapButton(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The pictures with these bitmap ids, in order, for SetImageList.
QList<QImage> LoadImageList(const QList<int>& bitmapIds);

}  // namespace zel
