/*
 * The getters give ByResolution two point sizes to choose between, except the button caption,
 * which has one fixed size.
 */
#include "ui/Fonts.h"

namespace zel {

namespace {
constexpr int kNormalDpi = 96;

// The test is strict: 96 dpi takes normalPoints and 97 takes highPoints, so LabelFont drops from 9
// to 7 points there.
QFont ByResolution(int dpiX, int dpiY, int highPoints, int normalPoints, QFont::Weight weight) {
  return SongTiFont(IsHighResolution(dpiX) ? highPoints : normalPoints, dpiY, weight);
}
}  // namespace

bool IsHighResolution(int dpiX) { return dpiX > kNormalDpi; }

QFont LabelFont(int dpiX, int dpiY) { return ByResolution(dpiX, dpiY, 7, 9, QFont::Bold); }

QFont LayoutTreeFont(int dpiX, int dpiY) { return ByResolution(dpiX, dpiY, 8, 10, QFont::Normal); }

QFont FileListFont(int dpiX, int dpiY) { return ByResolution(dpiX, dpiY, 7, 9, QFont::Normal); }

QFont ProgressFont(int dpiX, int dpiY) { return ByResolution(dpiX, dpiY, 7, 8, QFont::Normal); }

QFont ButtonCaptionFont(int dpiY) { return SongTiFont(10, dpiY); }

}  // namespace zel
