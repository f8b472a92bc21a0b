#pragma once
// The file list's header: background picture 111 stretched under every item, picture 113 as the
// first item's left edge and as the 1-pixel separator left of every item, and each item's text
// centred (whatever alignment the item asks for), ending with "…" when it does not fit.

#include <QColor>
#include <QHeaderView>

namespace zel {

class CXrayHeaderCtrl : public QHeaderView {
  Q_OBJECT

 public:
  explicit CXrayHeaderCtrl(QWidget* parent = nullptr);

  void SetTextColor(const QColor& colour);
  QColor TextColor() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int firstEdgeId_;
  int backgroundId_;
  int separatorId_;
  QColor textColour_;
};

}  // namespace zel
