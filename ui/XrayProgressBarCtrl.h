#pragma once
// The burn progress bar: a 1-pixel frame, an inner area 2 pixels inside the bar filled from the
// left with picture 102 repeated, and the bar's own text drawn from the horizontal middle to the
// right (not centred), cut at the frame.
//
// The range and position are QProgressBar's; the text is the one SetText gives, whatever the
// position (the burn job writes "进度: 25%" and the like into it).

#include <QColor>
#include <QProgressBar>
#include <QString>

class CXrayProgressBarCtrl : public QProgressBar {
  Q_OBJECT

 public:
  explicit CXrayProgressBarCtrl(QWidget* parent = nullptr);

  void SetText(const QString& text);
  QString text() const override;

  // Sets the position, held inside the range (setValue ignores a value outside it).
  void SetPos(int position);

  void SetFillPicture(int bitmapId);
  void SetTextColor(const QColor& colour);
  QColor TextColor() const;

  // Width of the fill for an inner area of `innerWidth` pixels, in floating point; the pixel
  // columns whose centre lies inside it are filled.
  static double FillWidth(int innerWidth, int low, int high, int position);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  int fillId_;
  QColor textColour_;
};
