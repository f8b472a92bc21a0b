#pragma once
// The burn window's layout for screens above 96 dpi: a fixed table of edge offsets per control,
// applied to the control rectangles after scaling them by 96 / dpi (pure functions, so they are
// checked without a screen of that resolution), and the screen resolution the last window was
// laid out for, kept process-wide. GUI thread.

#include <span>

class QWidget;

namespace zel {

// A rectangle by its edges, right and bottom exclusive, in the window's client pixels.
struct EdgeRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  friend bool operator==(const EdgeRect&, const EdgeRect&) = default;
};

struct DpiOffsets {
  int controlId;
  int left;
  int top;
  int right;
  int bottom;
};

// The controls that move, in the order they are moved (and later given their scaled font).
std::span<const DpiOffsets> HighDpiTable();

// Each edge scaled by 96 / dpi (truncated toward zero) plus its offset, then the whole rectangle
// shifted by (dpi − 96) / 4 (truncated) on each axis.
EdgeRect HighDpiRect(const EdgeRect& rect, int dpiX, int dpiY, const DpiOffsets& offsets);

// Whether the table applies: only the horizontal resolution decides.
inline bool NeedsHighDpiLayout(int dpiX) { return dpiX > 96; }

// The pixel height of the font each moved control gets: trunc(−(dpiY × textHeight) / 144), where
// textHeight is the height of "中" in the control's current font (a negative value asks for the
// character height, as a font height below zero does).
int HighDpiFontHeight(int dpiY, int textHeight);

// The normal resolution: nothing moves at or below it.
inline constexpr int kNormalDpi = 96;

// Reads the desktop's resolution (the primary screen, else `window`'s), keeps it process-wide
// and returns it.
void ReadScreenResolution(QWidget* window, int* dpiX, int* dpiY);
// The resolution read last (96 until a window has read one).
int ScreenDpiX();
int ScreenDpiY();

// Moves the controls of `window` (its direct children named by control id) as the table says,
// then gives each a font scaled to the resolution. The combo box keeps its closed height.
void ApplyHighDpiLayout(QWidget* window, int dpiX, int dpiY);

namespace high_dpi_testing {
// Replaces the resolution the next ReadScreenResolution reports (0, 0 reads the screen again).
void SetScreenResolution(int dpiX, int dpiY);
}  // namespace high_dpi_testing

}  // namespace zel
