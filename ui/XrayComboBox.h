#pragma once
// The recorder list: a drop-down list drawn with a 1-pixel frame, the arrow picture 125 and, before
// every item, one item icon (picture 126) scaled to the box's height minus 6.

#include <QComboBox>
#include <QImage>

namespace zel {

class CXrayComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit CXrayComboBox(QWidget* parent = nullptr);

  // The icon drawn before every item; with a null image the text starts at the item's left edge.
  // Picture 126 unless replaced.
  void SetItemImage(const QImage& image);
  QImage ItemImage() const;

  // The side of the square the item icon is drawn in: the box's height minus 6.
  int ItemIconSide() const;
  // The height of one item: a line of text plus 6.
  int ItemHeight() const;

  // The width of the open list: the longest entry's, at least the box's.
  int PopupWidth() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  void showPopup() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage itemImage_;
};

}  // namespace zel
