#pragma once
// The file list: a report list whose rows are drawn over pictures (112 selected, 110 otherwise),
// with the row's icon in the first column, the first column's text 6 pixels right of the icon,
// the first and last columns left-aligned and the columns between centred. It is never sorted.
//
// Rows are QTreeWidgetItems of one level: texts per column, the icon as column 0's icon.

#include "ui/XrayHeaderCtrl.h"

#include <QTreeWidget>

class CXrayListViewCtrl : public QTreeWidget {
  Q_OBJECT

 public:
  explicit CXrayListViewCtrl(QWidget* parent = nullptr);

  CXrayHeaderCtrl* HeaderCtrl() const;

  // Height of every row in pixels; 0 or less keeps the height the rows measure themselves.
  // Applied at once.
  void SetRowHeight(int height);
  int RowHeight() const;

  // Bitmap ids of the selected and the normal row.
  void SetRowPictures(int selectedId, int normalId);

  // Icon position and size in a row, and the gap between the icon and the first column's text.
  static constexpr int kIconLeft = 2;
  static constexpr int kIconSize = 16;
  static constexpr int kIconTextGap = 6;

 protected:
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

 private:
  CXrayHeaderCtrl* header_;
  int rowHeight_;
  int selectedRowId_;
  int normalRowId_;
};
