#pragma once
// The colours of the plug-in's own look, shared by the painted controls and the bitmap generator.

#include <QColor>

namespace zel {

namespace skin {
constexpr QRgb kFrame = qRgb(189, 215, 223);             // frames of edits, combo, progress bar
constexpr QRgb kCaptionText = qRgb(31, 66, 75);          // captions painted on buttons
constexpr QRgb kHeaderText = qRgb(106, 115, 117);        // file list header
constexpr QRgb kStaticText = qRgb(70, 98, 106);          // labels and check boxes
constexpr QRgb kStaticBackground = qRgb(220, 238, 242);  // brush of labels and check boxes
constexpr QRgb kTreeText = qRgb(36, 66, 75);             // layout tree
constexpr QRgb kListText = qRgb(51, 51, 51);             // file list rows
constexpr QRgb kProgressText = qRgb(0, 0, 0);            // progress bar text
constexpr QRgb kListRowLine = qRgb(221, 229, 232);       // bottom line of an unselected row
constexpr QRgb kTreeSelection = qRgb(58, 150, 180);      // selected node of the layout tree
}  // namespace skin

}  // namespace zel
