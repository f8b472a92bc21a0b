#pragma once
// A static whose text always shows whole where it can: drawn in a smaller font down to
// kMinimumPixelSize when it does not fit, then shortened with "…" (the whole text is its tooltip
// then). Its own font does not change. The status line (control 1011) also wraps its text onto a
// second line; the captions keep one line.

#include <QFont>
#include <QLabel>

namespace zel {

class StatusLabel : public QLabel {
  Q_OBJECT

 public:
  static constexpr int kMinimumPixelSize = 9;

  enum class Kind { Caption, StatusLine };
  explicit StatusLabel(Kind kind, const QString& text, QWidget* parent = nullptr);

  // The font the text is drawn in: the label's own, or a smaller one that lets it fit.
  QFont ShownFont() const;
  // Whether the whole text shows (in ShownFont).
  bool TextFits() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool Fits(const QFont& font) const;
  int Flags() const;
};

}  // namespace zel
