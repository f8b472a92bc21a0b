#pragma once
// The burn window's description: its size, its controls (ids, kinds, captions, styles, initial
// states, positions in dialog units) and its context menu. The window is built from this table,
// and tests find every control by the id given here.
//
// Dialog units become pixels with fixed base units of 6 × 13 (the averages of an 8-point dialog
// font at 96 dpi): x · 6 / 4 and y · 13 / 8, each rounded as MulDiv rounds, halves away from zero.

#include <QRect>
#include <QString>

#include <cstdint>
#include <span>

namespace zel {

namespace controls {

// Window and control ids of the burn window.
inline constexpr int kBurnDialogId = 101;
inline constexpr int kStopButton = 1001;
inline constexpr int kStartButton = 1002;
inline constexpr int kLayoutTree = 1003;
inline constexpr int kLayoutList = 1004;
inline constexpr int kTitleEdit = 1005;
inline constexpr int kRecorderCombo = 1006;
inline constexpr int kProgressBar = 1007;
inline constexpr int kRecorderLabel = 1008;
inline constexpr int kTitleLabel = 1009;
inline constexpr int kProgressLabel = 1010;
inline constexpr int kStatusLine = 1011;
inline constexpr int kCloseDiscCheck = 1012;
inline constexpr int kSecureBurnCheck = 1013;

// The layout's context menu and its commands.
inline constexpr int kLayoutMenuId = 121;
inline constexpr int kCommandAddFiles = 40004;
inline constexpr int kCommandRemove = 40005;
inline constexpr int kCommandAddFolder = 40008;

}  // namespace controls

enum class ControlKind {
  BitmapButton,  // owner-drawn push button
  TreeView,
  ListView,
  Edit,
  ComboBox,  // drop-down list
  ProgressBar,
  Static,
  CheckBox,
};

// Style bits of the controls, as far as the widgets built from the table honour them.
enum ControlStyle : std::uint32_t {
  kStyleNone = 0,
  kStyleHidden = 1u << 0,          // created without the visible style
  kStyleDisabled = 1u << 1,        // created disabled
  kStyleOwnerDraw = 1u << 2,       // buttons, list rows, combo items
  kStyleTreeHasLines = 1u << 3,    // lines between nodes (none at the root)
  kStyleTreeEditLabels = 1u << 4,  // labels are edited in place
  kStyleTreeShowSelAlways = 1u << 5,
  kStyleTreeNoScroll = 1u << 6,
  kStyleListReport = 1u << 7,
  kStyleListSingleSel = 1u << 8,
  kStyleListAlignLeft = 1u << 9,
  kStyleListFullRowSelect = 1u << 10,
  kStyleEditAutoHScroll = 1u << 11,
  kStyleComboSorted = 1u << 12,
};

struct ControlDesc {
  int id;
  ControlKind kind;
  const char16_t* caption;  // empty for none
  QRect dialogUnits;        // x, y, width, height
  std::uint32_t styles;
};

struct DialogDesc {
  int id;
  int widthDu;
  int heightDu;
  const char16_t* fontFace;
  int fontPoints;
  bool acceptsFiles;
  std::span<const ControlDesc> controls;
};

struct MenuItemDesc {
  int command;
  const char16_t* text;
};

// The burn window (template 101), controls in creation order.
const DialogDesc& BurnDialogTemplate();
// The control of the burn window with this id, or nullptr.
const ControlDesc* FindBurnDialogControl(int id);
// The popup of menu 121, in menu order.
std::span<const MenuItemDesc> LayoutMenuItems();

// Rounds number · numerator / denominator to the nearest integer, halves away from zero, in 64-bit
// arithmetic; -1 when the denominator is 0.
int MulDiv(int number, int numerator, int denominator);

// Fixed dialog base units.
inline constexpr int kBaseUnitX = 6;
inline constexpr int kBaseUnitY = 13;

// A dialog-unit rectangle in pixels: each edge is converted on its own (left and right, top and
// bottom), so adjacent controls stay adjacent.
QRect DialogUnitsToPixels(const QRect& dialogUnits);
// The client size of a dialog in pixels.
QSize DialogSizeInPixels(const DialogDesc& dialog);

}  // namespace zel
