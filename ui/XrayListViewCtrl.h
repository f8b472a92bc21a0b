#pragma once
// The file list: a report list whose rows are drawn over pictures (112 selected, 110 otherwise),
// with the row's icon in the first column, the first column's text 6 pixels right of the icon,
// the first and last columns left-aligned and the columns between centred. It is never sorted.
//
// A cell text that does not fit is shortened with "…" (at the end unless the column says
// otherwise) and the whole text shows as the cell's tooltip.
//
// Rows are QTreeWidgetItems of one level: texts per column, the icon as column 0's icon.

#include "ui/XrayHeaderCtrl.h"

#include <QHash>
#include <QTreeWidget>

namespace zel {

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

  // Where a column's texts lose their middle part when they do not fit (Qt::ElideRight unless
  // set).
  void SetColumnElideMode(int column, Qt::TextElideMode mode);
  // The text a cell shows: its whole text, or the shortened one when it does not fit.
  QString ShownText(int row, int column) const;

  // Icon position and size in a row, and the gap between the icon and the first column's text.
  static constexpr int kIconLeft = 2;
  static constexpr int kIconSize = 16;
  static constexpr int kIconTextGap = 6;

 protected:
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
  bool viewportEvent(QEvent* event) override;

 private:
  // The rectangle a cell's text is drawn in, in viewport coordinates.
  QRect TextRect(const QModelIndex& index) const;
  QString ShownText(const QModelIndex& index, const QFont& font) const;

  CXrayHeaderCtrl* header_;
  int rowHeight_;
  int selectedRowId_;
  int normalRowId_;
  QHash<int, Qt::TextElideMode> elideModes_;
};

}  // namespace zel
