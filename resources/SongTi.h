#pragma once
// "宋体", the face every text of the window and the dialogs names. This machine has no such font;
// the face is mapped once to the best installed font that covers Simplified Chinese.

#include <QFont>
#include <QString>

namespace zel {

// The installed family that stands for "宋体"; empty when no CJK font is installed (or before a
// QGuiApplication exists), in which case fonts fall back to Qt's default.
QString SongTiFamily();

// The pixel height of a font of `points` at `dpi` dots per inch: points × dpi / 72 rounded to
// the nearest integer, halves away from zero (as a Windows font height is computed).
int FontPixelHeight(int points, int dpi);

// "宋体" of `points` at `dpiY`, with the given weight.
QFont SongTiFont(int points, int dpiY, QFont::Weight weight = QFont::Normal);

}  // namespace zel
