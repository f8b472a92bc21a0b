#pragma once
// The burn progress bar: a 1-pixel frame, an inner area 2 pixels inside the bar filled from the
// left with picture 102 repeated, and the bar's own text drawn from the horizontal middle to the
// right (not centred), cut at the frame.
//
// The range and position are QProgressBar's; the text is the one SetText gives, whatever the
// position (the burn job writes "进度: 25%" and the like into it).
//
// While no burn runs the bar is a capacity meter (SetMeter): its text is centred and shortened
// with "…" when it does not fit, and a layout that overflows the medium fills the bar in the
// overflow colour. SetText ends the meter.

#include <QColor>
#include <QProgressBar>
#include <QRgb>
#include <QString>

namespace zel {

class CXrayProgressBarCtrl : public QProgressBar {
  Q_OBJECT

 public:
  explicit CXrayProgressBarCtrl(QWidget* parent = nullptr);

  void SetText(const QString& text);
  QString text() const override;

  // The meter's text, and whether the layout overflows the medium.
  void SetMeter(const QString& text, bool overflow);
  bool IsMeter() const { return meter_; }
  bool IsOverflowing() const { return meter_ && overflow_; }
  static constexpr QRgb kOverflowColour = 0xffd9534f;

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
  bool meter_ = false;
  bool overflow_ = false;
  int fillId_;
  QColor textColour_;
};

}  // namespace zel
