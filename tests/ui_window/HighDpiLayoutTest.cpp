// The high-resolution layout as a pure function of the rectangle and the resolutions, and the
// font height the moved controls get.

#include "ui/HighDpiLayout.h"

#include "resources/ControlTable.h"

#include <gtest/gtest.h>

using namespace zel;


namespace {

const DpiOffsets& OffsetsOf(int id) {
  for (const DpiOffsets& offsets : HighDpiTable()) {
    if (offsets.controlId == id) return offsets;
  }
  static const DpiOffsets none{0, 0, 0, 0, 0};
  ADD_FAILURE() << "no offsets for " << id;
  return none;
}

TEST(HighDpiLayout, TableOrderAndOffsets) {
  const DpiOffsets expected[] = {
      {1003, 0, 0, 0, 0},    {1008, 0, -8, 5, -3}, {1009, 0, -8, 5, -3}, {1010, 0, 0, 5, 0},
      {1001, 0, 0, 0, 0},    {1002, 0, 0, 0, 0},   {1004, 5, 0, 40, 0},  {1005, 2, -10, 0, -3},
      {1006, 2, -10, 0, -3}, {1007, 0, 0, 0, 0},   {1011, 3, 3, 0, 0},   {1013, 2, -8, 15, 0},
  };
  ASSERT_EQ(HighDpiTable().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const DpiOffsets& got = HighDpiTable()[i];
    EXPECT_EQ(got.controlId, expected[i].controlId);
    EXPECT_EQ(got.left, expected[i].left);
    EXPECT_EQ(got.top, expected[i].top);
    EXPECT_EQ(got.right, expected[i].right);
    EXPECT_EQ(got.bottom, expected[i].bottom);
  }
}

TEST(HighDpiLayout, OnlyAboveNinetySixDpi) {
  EXPECT_FALSE(NeedsHighDpiLayout(72));
  EXPECT_FALSE(NeedsHighDpiLayout(96));
  EXPECT_TRUE(NeedsHighDpiLayout(97));
  EXPECT_TRUE(NeedsHighDpiLayout(120));
}

struct DpiCase {
  int id;
  EdgeRect rect;  // pixels at 96 dpi from the window description
  int dpiX;
  int dpiY;
  EdgeRect expected;
};

TEST(HighDpiLayout, RectanglesAt96120And144Dpi) {
  const DpiCase cases[] = {
      // At 96 dpi the scale is 1 and there is no shift: only the offsets remain.
      {1004, {185, 37, 794, 432}, 96, 96, {190, 37, 834, 432}},
      {1008, {24, 13, 84, 33}, 96, 96, {24, 5, 89, 30}},
      {1004, {185, 37, 794, 432}, 120, 120, {159, 35, 681, 351}},
      {1008, {24, 13, 84, 33}, 120, 120, {25, 8, 78, 29}},
      {1006, {84, 8, 257, 119}, 120, 120, {75, 2, 211, 98}},
      {1011, {389, 442, 555, 455}, 120, 120, {320, 362, 450, 370}},
      {1004, {185, 37, 794, 432}, 144, 144, {140, 36, 581, 300}},
      {1008, {24, 13, 84, 33}, 144, 144, {28, 12, 73, 31}},
      {1011, {389, 442, 555, 455}, 144, 144, {274, 309, 382, 315}},
      // The two axes scale and shift on their own.
      {1004, {185, 37, 794, 432}, 144, 120, {140, 35, 581, 351}},
      // Truncation is toward zero, also for negative coordinates: -11 * 96 / 120 = -8.8 gives -8.
      {1003, {-11, -11, 0, 0}, 120, 120, {-2, -2, 6, 6}},
  };
  for (const DpiCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " at " << c.dpiX << " x " << c.dpiY);
    EXPECT_EQ(HighDpiRect(c.rect, c.dpiX, c.dpiY, OffsetsOf(c.id)), c.expected);
  }
}

TEST(HighDpiLayout, FontHeightOfTheMovedControls) {
  struct Case {
    int dpiY, textHeight, expected;
  } const cases[] = {{96, 13, -8}, {120, 16, -13}, {144, 20, -20}, {120, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(HighDpiFontHeight(c.dpiY, c.textHeight), c.expected) << c.dpiY;
}

}  // namespace
