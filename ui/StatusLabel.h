#pragma once
// The status line (control 1011): a transparent static whose text wraps onto a second line and,
// when it is still too long, is drawn in a smaller font down to kMinimumPixelSize, then shortened
// with "…" (the whole text is its tooltip then). Its own font does not change.

#include <QFont>
#include <QLabel>

class StatusLabel : public QLabel {
  Q_OBJECT

 public:
  static constexpr int kMinimumPixelSize = 9;

  explicit StatusLabel(QWidget* parent = nullptr);

  // The font the text is drawn in: the label's own, or a smaller one that lets it fit.
  QFont ShownFont() const;
  // Whether the whole text shows (in ShownFont).
  bool TextFits() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool Fits(const QFont& font) const;
};
