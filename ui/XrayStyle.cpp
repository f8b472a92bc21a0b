/*
 * Sets fonts, colours and metrics on the tree, the file list and the progress bar, and builds the
 * root node's icon. Each palette step copies the widget's current palette, changes its own roles
 * and sets it back, so successive steps add up instead of undoing one another.
 */
#include "ui/XrayStyle.h"

#include "resources/BitmapIds.h"
#include "resources/Resources.h"
#include "resources/SkinColors.h"
#include "ui/Fonts.h"
#include "ui/XrayHeaderCtrl.h"
#include "ui/XrayListViewCtrl.h"
#include "ui/XrayProgressBarCtrl.h"

#include <QPixmap>
#include <QTreeView>

namespace zel {

namespace {

// Plain pixels, not scaled by dpiX or dpiY, so a larger font does not make the rows taller.
constexpr int kRowHeight = 20;

// A plain 1-pixel box: QFrame draws a plain box in the window-text colour.
void FrameView(QFrame* view) {
  view->setFrameShape(QFrame::Box);
  view->setFrameShadow(QFrame::Plain);
  view->setLineWidth(1);
  QPalette colours = view->palette();
  colours.setColor(QPalette::WindowText, QColor::fromRgb(skin::kFrame));
  view->setPalette(colours);
}

void SetTextColour(QWidget* widget, QRgb colour) {
  QPalette colours = widget->palette();
  colours.setColor(QPalette::Text, QColor::fromRgb(colour));
  widget->setPalette(colours);
}

}  // namespace

void ApplyLayoutTreeStyle(QTreeView* tree, int dpiX, int dpiY) {
  tree->setFont(LayoutTreeFont(dpiX, dpiY));
  FrameView(tree);
  SetTextColour(tree, skin::kTreeText);
  // The selected node in the skin's teal rather than the platform's highlight.
  QPalette colours = tree->palette();
  // Both groups are set so that the selection keeps its colours when the window is inactive; the
  // disabled group is left alone.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    colours.setColor(group, QPalette::Highlight, QColor::fromRgb(skin::kTreeSelection));
    colours.setColor(group, QPalette::HighlightedText, Qt::white);
  }
  tree->setPalette(colours);
}

void ApplyFileListStyle(CXrayListViewCtrl* list, int dpiX, int dpiY) {
  const QFont font = FileListFont(dpiX, dpiY);
  list->setFont(font);
  list->HeaderCtrl()->setFont(font);
  FrameView(list);
  // Reaches the screen through the list's drawRow, which takes its pen from the palette's Text
  // role.
  SetTextColour(list, skin::kListText);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->SetRowHeight(kRowHeight);
}

void ApplyProgressBarStyle(CXrayProgressBarCtrl* bar, int dpiX, int dpiY) {
  bar->setFont(ProgressFont(dpiX, dpiY));
  // The bar paints its text with its own stored colour, so changing the palette would have no
  // effect on it.
  bar->SetTextColor(QColor::fromRgb(skin::kProgressText));
  bar->SetFillPicture(kBitmapProgressFill);
}

QIcon LayoutRootIcon() {
  QIcon icon;
  const QImage image = LoadBitmapResource(kBitmapTreeRoot);
  if (image.isNull()) return icon;
  const QPixmap pixmap = QPixmap::fromImage(image);
  icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
  // Without a pixmap for the selected state, QIcon would derive one from the normal picture, which
  // can come out tinted.
  icon.addPixmap(pixmap, QIcon::Selected, QIcon::Off);
  return icon;
}

}  // namespace zel
