#include "ui/HighDpiLayout.h"

#include "resources/ControlTable.h"

#include <array>

namespace {

using namespace controls;

constexpr std::array<DpiOffsets, 12> kTable{{
    {kLayoutTree, 0, 0, 0, 0},
    {kRecorderLabel, 0, -8, 5, -3},
    {kTitleLabel, 0, -8, 5, -3},
    {kProgressLabel, 0, 0, 5, 0},
    {kStopButton, 0, 0, 0, 0},
    {kStartButton, 0, 0, 0, 0},
    {kLayoutList, 5, 0, 40, 0},
    {kTitleEdit, 2, -10, 0, -3},
    {kRecorderCombo, 2, -10, 0, -3},
    {kProgressBar, 0, 0, 0, 0},
    {kStatusLine, 3, 3, 0, 0},
    {kSecureBurnCheck, 2, -8, 15, 0},
}};

// trunc(value × 96 / dpi); C++ integer division truncates toward zero.
int Scale(int value, int dpi) {
  return dpi == 0 ? value : static_cast<int>(static_cast<long long>(value) * 96 / dpi);
}

int Shift(int dpi) { return static_cast<int>((dpi - 96) * 0.25); }

}  // namespace

std::span<const DpiOffsets> HighDpiTable() { return kTable; }

EdgeRect HighDpiRect(const EdgeRect& rect, int dpiX, int dpiY, const DpiOffsets& offsets) {
  const int dx = Shift(dpiX);
  const int dy = Shift(dpiY);
  return EdgeRect{offsets.left + Scale(rect.left, dpiX) + dx, offsets.top + Scale(rect.top, dpiY) + dy,
                  offsets.right + Scale(rect.right, dpiX) + dx,
                  offsets.bottom + Scale(rect.bottom, dpiY) + dy};
}

int HighDpiFontHeight(int dpiY, int textHeight) {
  return static_cast<int>(-(static_cast<long long>(dpiY) * textHeight) / 144);
}
