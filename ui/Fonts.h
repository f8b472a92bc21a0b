#pragma once
// The fonts of the burn window and the password dialog. Every one is "宋体" (mapped to the
// installed CJK font, see resources/SongTi.h). "High resolution" is a horizontal resolution above
// 96 dpi, measured when the window starts; the vertical resolution turns points into pixels.

#include "resources/SongTi.h"

#include <QFont>

namespace zel {

bool IsHighResolution(int dpiX);

// Labels 1008, 1009, 1010: bold, 7 points at high resolution, else 9.
QFont LabelFont(int dpiX, int dpiY);
// The layout tree: 8 points at high resolution, else 10.
QFont LayoutTreeFont(int dpiX, int dpiY);
// The file list and its header, one font for every file list: 7 points at high resolution, else 9.
QFont FileListFont(int dpiX, int dpiY);
// The progress bar's text: 7 points at high resolution, else 8.
QFont ProgressFont(int dpiX, int dpiY);
// Captions painted on CXBitmapButton: 10 points at the painting device's resolution.
QFont ButtonCaptionFont(int dpiY);

}  // namespace zel
