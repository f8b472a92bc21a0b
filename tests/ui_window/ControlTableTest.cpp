// The window description: dialog units to pixels with the fixed base units, and the controls of
// the burn window and its menu as the window is built from them.

#include "resources/ControlTable.h"

#include <gtest/gtest.h>

#include <QString>

using namespace zel;


namespace {

// Checks the static description of the burn window against literal expectations. The rounding
// helper comes first, because every pixel figure further down depends on how it rounds; then the
// window size, each control in table order, and the layout menu. The cases share no state, so they
// can run in any order.
struct MulDivCase {
  int number, numerator, denominator, expected;
};

TEST(ControlTable, MulDivRoundsHalvesAwayFromZero) {
  // 529 * 6 / 4 is 793.5 and gives 794, while -1 * 6 / 4 is -1.5 and gives -2. A zero denominator
  // yields -1, and the last row needs a product wider than 32 bits.
  const MulDivCase cases[] = {
      {529, 6, 4, 794}, {313, 13, 8, 509}, {1, 6, 4, 2},
      {-1, 6, 4, -2},   {5, 13, 8, 8},     {3, 13, 8, 5},
      {0, 6, 4, 0},     {7, 1, 0, -1},     {2147483647, 2, 2, 2147483647},
  };
  for (const MulDivCase& c : cases) {
    EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected)
        << c.number << " * " << c.numerator << " / " << c.denominator;
  }
}

TEST(ControlTable, WindowIs794By509PixelsAt96Dpi) {
  EXPECT_EQ(DialogSizeInPixels(BurnDialogTemplate()), QSize(794, 509));
  EXPECT_EQ(BurnDialogTemplate().id, 101);
  EXPECT_TRUE(BurnDialogTemplate().acceptsFiles);
}

struct ControlCase {
  int id;
  ControlKind kind;
  const char* caption;
  QRect pixels;  // x, y, width, height
  bool hidden;
  bool disabled;
};

TEST(ControlTable, ControlsOfTheBurnWindow) {
  const ControlCase cases[] = {
      {1001, ControlKind::BitmapButton, "停止刻录", QRect(680, 436, 79, 22), true, true},
      {1002, ControlKind::BitmapButton, "开始刻录", QRect(632, 465, 79, 23), false, false},
      {1003, ControlKind::TreeView, "", QRect(2, 37, 172, 395), false, false},
      {1004, ControlKind::ListView, "", QRect(185, 37, 609, 395), false, false},
      {1005, ControlKind::Edit, "", QRect(330, 8, 308, 25), false, false},
      {1006, ControlKind::ComboBox, "", QRect(84, 8, 173, 111), false, false},
      {1007, ControlKind::ProgressBar, "", QRect(87, 466, 464, 18), false, false},
      {1008, ControlKind::Static, "刻录设备:", QRect(24, 13, 60, 20), false, false},
      {1009, ControlKind::Static, "光盘标题:", QRect(269, 13, 58, 20), false, false},
      {1010, ControlKind::Static, "刻录进度:", QRect(21, 468, 59, 16), false, false},
      {1011, ControlKind::Static, "", QRect(87, 434, 468, 31), false, false},
      {1012, ControlKind::CheckBox, "", QRect(567, 442, 17, 16), false, true},
      {1013, ControlKind::CheckBox, "安全刻录", QRect(650, 13, 72, 16), false, true},
  };
  // A fatal check, since the loop indexes both arrays with the same i.
  ASSERT_EQ(BurnDialogTemplate().controls.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const ControlCase& c = cases[i];
    const ControlDesc& desc = BurnDialogTemplate().controls[i];
    SCOPED_TRACE(c.id);
    EXPECT_EQ(desc.id, c.id);
    // Compares addresses: the lookup must return the table's own entry, so a duplicate id earlier
    // in the table would fail here.
    EXPECT_EQ(FindBurnDialogControl(c.id), &desc);
    EXPECT_EQ(desc.kind, c.kind);
    // The table holds UTF-16 captions and the cases UTF-8, so both become QString first.
    EXPECT_EQ(QString::fromUtf16(desc.caption), QString::fromUtf8(c.caption));
    EXPECT_EQ(DialogUnitsToPixels(desc.dialogUnits), c.pixels);
    EXPECT_EQ((desc.styles & kStyleHidden) != 0, c.hidden);
    EXPECT_EQ((desc.styles & kStyleDisabled) != 0, c.disabled);
  }
  // One past the highest id, to pin the null result for an unknown control.
  EXPECT_EQ(FindBurnDialogControl(1014), nullptr);
}

TEST(ControlTable, LayoutMenu) {
  const auto items = LayoutMenuItems();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].command, 40004);
  EXPECT_EQ(QString::fromUtf16(items[0].text), QStringLiteral("添加文件"));
  EXPECT_EQ(items[1].command, 40008);
  EXPECT_EQ(QString::fromUtf16(items[1].text), QStringLiteral("添加文件夹"));
  EXPECT_EQ(items[2].command, 40005);
  EXPECT_EQ(QString::fromUtf16(items[2].text), QStringLiteral("移除"));
}

}  // namespace
