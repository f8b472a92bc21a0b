/*
 * Holds the burn window's layout as constant tables and converts its dialog units to pixels.
 * Callers take the whole description from BurnDialogTemplate or one row from
 * FindBurnDialogControl, then pass rectangles or the dialog itself to the two conversion
 * functions, which both round through MulDiv. The accessors return references, pointers and spans
 * into the static tables, so nothing needs freeing.
 */
#include "resources/ControlTable.h"

#include <array>
#include <cstdint>

namespace zel {

namespace {

using namespace controls;

constexpr std::uint32_t kTreeStyles =
    kStyleTreeHasLines | kStyleTreeEditLabels | kStyleTreeShowSelAlways | kStyleTreeNoScroll;
constexpr std::uint32_t kListStyles =
    kStyleListReport | kStyleListSingleSel | kStyleOwnerDraw | kStyleListAlignLeft | kStyleListFullRowSelect;

// Ids must stay unique here, since FindBurnDialogControl returns the first match.
const std::array<ControlDesc, 13> kBurnDialogControls{{
    {kStopButton, ControlKind::BitmapButton, u"停止刻录", QRect(453, 268, 53, 14),
     kStyleOwnerDraw | kStyleHidden | kStyleDisabled},
    {kStartButton, ControlKind::BitmapButton, u"开始刻录", QRect(421, 286, 53, 14), kStyleOwnerDraw},
    {kLayoutTree, ControlKind::TreeView, u"", QRect(1, 23, 115, 243), kTreeStyles},
    {kLayoutList, ControlKind::ListView, u"", QRect(123, 23, 406, 243), kListStyles},
    {kTitleEdit, ControlKind::Edit, u"", QRect(220, 5, 205, 15), kStyleEditAutoHScroll},
    {kRecorderCombo, ControlKind::ComboBox, u"", QRect(56, 5, 115, 68), kStyleComboSorted | kStyleOwnerDraw},
    {kProgressBar, ControlKind::ProgressBar, u"", QRect(58, 287, 309, 11), kStyleNone},
    {kRecorderLabel, ControlKind::Static, u"刻录设备:", QRect(16, 8, 40, 12), kStyleNone},
    {kTitleLabel, ControlKind::Static, u"光盘标题:", QRect(179, 8, 39, 12), kStyleNone},
    {kProgressLabel, ControlKind::Static, u"刻录进度:", QRect(14, 288, 39, 10), kStyleNone},
    {kStatusLine, ControlKind::Static, u"", QRect(58, 267, 312, 19), kStyleNone},
    {kCloseDiscCheck, ControlKind::CheckBox, u"", QRect(378, 272, 11, 10), kStyleDisabled},
    {kSecureBurnCheck, ControlKind::CheckBox, u"安全刻录", QRect(433, 8, 48, 10), kStyleDisabled},
}};

const DialogDesc kBurnDialog{kBurnDialogId, 529, 313, u"MS Shell Dlg", 8, true, kBurnDialogControls};

const std::array<MenuItemDesc, 3> kLayoutMenu{{
    {kCommandAddFiles, u"添加文件"},
    {kCommandAddFolder, u"添加文件夹"},
    {kCommandRemove, u"移除"},
}};

}  // namespace

const DialogDesc& BurnDialogTemplate() { return kBurnDialog; }

const ControlDesc* FindBurnDialogControl(int id) {
  for (const ControlDesc& control : kBurnDialogControls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

std::span<const MenuItemDesc> LayoutMenuItems() { return kLayoutMenu; }

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  std::int64_t product = std::int64_t{number} * numerator;
  std::int64_t divisor = denominator;
  if (divisor < 0) {
    divisor = -divisor;
    product = -product;
  }
  const std::int64_t half = divisor / 2;
  // Integer division truncates toward zero, so half the divisor is added with the product's sign:
  // 53 · 6 / 4 gives (318 + 2) / 4 = 80, and -53 gives -80.
  const std::int64_t rounded = product >= 0 ? (product + half) / divisor : (product - half) / divisor;
  return static_cast<int>(rounded);
}

QRect DialogUnitsToPixels(const QRect& du) {
  const int left = MulDiv(du.x(), kBaseUnitX, 4);
  const int top = MulDiv(du.y(), kBaseUnitY, 8);
  // Uses x + width because QRect::right() is one less. For the stop button, left 453 becomes 680
  // and right 506 becomes 759, a width of 79, where converting 53 alone would give 80.
  const int right = MulDiv(du.x() + du.width(), kBaseUnitX, 4);
  const int bottom = MulDiv(du.y() + du.height(), kBaseUnitY, 8);
  return QRect(left, top, right - left, bottom - top);
}

QSize DialogSizeInPixels(const DialogDesc& dialog) {
  // 529 × 313 units come to 793.5 × 508.625, rounded to 794 × 509, the size listed for
  // kBitmapWindowBackground.
  return QSize(MulDiv(dialog.widthDu, kBaseUnitX, 4), MulDiv(dialog.heightDu, kBaseUnitY, 8));
}

}  // namespace zel
