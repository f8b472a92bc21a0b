#pragma once
// The look the window gives its layout views and progress bar when it starts. dpiX decides
// between the high-resolution and the normal font sizes, dpiY turns points into pixels.

#include <QIcon>

class QTreeView;

namespace zel {

class CXrayListViewCtrl;
class CXrayProgressBarCtrl;

// The layout tree: font 8 / 10 pt, text RGB(36,66,75), 1-pixel frame in the skin's frame colour,
// the selected node in the skin's teal with white text.
void ApplyLayoutTreeStyle(QTreeView* tree, int dpiX, int dpiY);

// The file list and its header: font 7 / 9 pt, text RGB(51,51,51), full-row selection, rows 20
// pixels high, 1-pixel frame in the skin's frame colour.
void ApplyFileListStyle(CXrayListViewCtrl* list, int dpiX, int dpiY);

// The progress bar: font 7 / 8 pt, black text, fill picture 102.
void ApplyProgressBarStyle(CXrayProgressBarCtrl* bar, int dpiX, int dpiY);

// The tree's root node (the disc): picture 124, the same for the normal and the selected state.
QIcon LayoutRootIcon();

}  // namespace zel
