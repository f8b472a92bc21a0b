#pragma once
// The disc title field: a line edit whose border is a 1-pixel frame in the skin's frame colour.

#include <QLineEdit>

namespace zel {

class CXrayEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit CXrayEdit(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace zel
