#pragma once
// The plug-in's pictures, keyed by their numeric ids, with the size each one is drawn at.
// The generator (tools/bitmapgen) draws exactly this set; LoadBitmapResource finds them by id.

#include <array>

namespace zel {

enum BitmapId : int {
  kBitmapProgressFill = 102,        // progress bar fill, tiled
  kBitmapWindowBackground = 104,    // burn window background
  kBitmapDialogButtonPushed = 107,  // OK / Cancel of the password dialog
  kBitmapDialogButtonNormal = 108,
  kBitmapDialogButtonFocus = 109,
  kBitmapListRow = 110,           // file list row, not selected
  kBitmapHeaderBackground = 111,  // file list header background
  kBitmapListRowSelected = 112,   // file list row, selected
  kBitmapHeaderSeparator = 113,   // header first edge and separators
  kBitmapTreeRoot = 124,          // layout tree root node (the disc)
  kBitmapComboArrow = 125,        // recorder list drop-down arrow
  kBitmapComboItem = 126,         // recorder list item icon
  kBitmapStartPushed = 127,       // start button faces
  kBitmapStartBurning = 128,
  kBitmapStartNormal = 129,
  kBitmapStartFocus = 130,
  kBitmapStartDisabled = 131,
  kBitmapStopFocus = 132,  // stop button faces
  kBitmapStopDisabled = 133,
  kBitmapStopPushed = 134,
  kBitmapStopNormal = 135,
  kBitmapPasswordBackground = 142,  // password dialog background with its texts
  kBitmapCloseButtonPushed = 144,   // close button of the password dialog
  kBitmapCloseButtonNormal = 145,
};

struct BitmapInfo {
  int id;
  int width;
  int height;
};

inline constexpr std::array<BitmapInfo, 24> kPluginBitmaps{{
    {kBitmapProgressFill, 12, 13},       {kBitmapWindowBackground, 794, 509},
    {kBitmapDialogButtonPushed, 75, 22}, {kBitmapDialogButtonNormal, 75, 22},
    {kBitmapDialogButtonFocus, 75, 22},  {kBitmapListRow, 615, 22},
    {kBitmapHeaderBackground, 615, 22},  {kBitmapListRowSelected, 615, 22},
    {kBitmapHeaderSeparator, 2, 22},     {kBitmapTreeRoot, 16, 16},
    {kBitmapComboArrow, 15, 15},         {kBitmapComboItem, 16, 16},
    {kBitmapStartPushed, 75, 22},        {kBitmapStartBurning, 75, 22},
    {kBitmapStartNormal, 75, 22},        {kBitmapStartFocus, 75, 22},
    {kBitmapStartDisabled, 75, 22},      {kBitmapStopFocus, 75, 22},
    {kBitmapStopDisabled, 75, 22},       {kBitmapStopPushed, 75, 22},
    {kBitmapStopNormal, 75, 22},         {kBitmapPasswordBackground, 340, 240},
    {kBitmapCloseButtonPushed, 33, 20},  {kBitmapCloseButtonNormal, 33, 20},
}};

}  // namespace zel
