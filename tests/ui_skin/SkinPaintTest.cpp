// Offscreen renders of the skinned controls, checked pixel by pixel: frames, fills, picture
// placement, text positions and the faces of the bitmap buttons.

#include "SkinTestApp.h"

#include "resources/BitmapIds.h"
#include "resources/Resources.h"
#include "resources/SkinColors.h"
#include "resources/SongTi.h"
#include "ui/BitmapButton.h"
#include "ui/Fonts.h"
#include "ui/XrayComboBox.h"
#include "ui/XrayEdit.h"
#include "ui/XrayHeaderCtrl.h"
#include "ui/XrayListViewCtrl.h"
#include "ui/XrayProgressBarCtrl.h"
#include "ui/XrayStyle.h"

#include <QApplication>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

using namespace zel;


namespace {

// Pixels are compared as 0xRRGGBB without alpha, so skin colours and qRgb values are masked before
// a comparison.
constexpr QRgb kWhite = 0xffffff;
constexpr QRgb kFrame = skin::kFrame & 0xffffff;

// Every pixel of the outermost ring has the frame colour.
void ExpectFrameRing(const QImage& image, const char* what) {
  const int w = image.width();
  const int h = image.height();
  for (int x = 0; x < w; ++x) {
    // A failing ASSERT leaves only this helper: the first wrong pixel ends the ring check, and the
    // calling test continues.
    ASSERT_EQ(Rgb(image, x, 0), kFrame) << what << " top, x " << x;
    ASSERT_EQ(Rgb(image, x, h - 1), kFrame) << what << " bottom, x " << x;
  }
  for (int y = 0; y < h; ++y) {
    ASSERT_EQ(Rgb(image, 0, y), kFrame) << what << " left, y " << y;
    ASSERT_EQ(Rgb(image, w - 1, y), kFrame) << what << " right, y " << y;
  }
}

QImage Solid(QSize size, QColor colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// ---- progress bar ----

// A 200 x 18 bar: frame at the edge, inner area x 2..197, y 2..15 (196 x 14 pixels).
constexpr int kBarWidth = 200;
constexpr int kBarHeight = 18;
constexpr int kInnerLeft = 2;
constexpr int kInnerTop = 2;
// Worked out by hand from the bar size: 200 − 2 − 2 and 18 − 2 − 2. A change of size or inset has
// to be carried over here and into the column counts of the fill cases.
constexpr int kInnerWidth = 196;
constexpr int kInnerHeight = 14;

// The font is fixed to 96 dpi so that the text positions don't follow the resolution of the
// screen.
void SetUpBar(CXrayProgressBarCtrl& bar) {
  bar.setFont(ProgressFont(96, 96));
  bar.resize(kBarWidth, kBarHeight);
}

struct FillCase {
  const char* name;
  int low;
  int high;
  int position;
  // Column i counts when its centre i + 0.5 lies left of the fill's edge. For 1 of 3 the edge is
  // 196 / 3 = 65.33, and column 65 with its centre at 65.5 stays empty. For 3 of 8 it is 73.5,
  // exactly the centre of column 73, which stays empty too.
  int filledColumns;  // inner width × (position − low) / (high − low), pixel centres inside
};

// Each case predicts every pixel inside the frame: a tile pixel where the bar is filled, white
// elsewhere.
TEST(ProgressBarPaint, FillsTheComputedColumnsWithTheTiledPicture) {
  const FillCase cases[] = {
      {"position 0: frame, no fill", 0, 100, 0, 0},
      {"high limit: the whole inner width", 0, 4000, 4000, kInnerWidth},
      {"a quarter: 49 columns", 0, 4000, 1000, 49},
      {"a third: 65.33 columns", 0, 3, 1, 65},
      {"73.5 columns: the half column stays empty", 0, 8, 3, 73},
      {"range not starting at 0", 100, 300, 200, 98},
  };
  const QImage tile = LoadBitmapResource(kBitmapProgressFill).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(tile.size(), QSize(12, 13));
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.name);
    CXrayProgressBarCtrl bar;
    SetUpBar(bar);
    bar.setRange(c.low, c.high);
    bar.SetPos(c.position);
    const QImage image = Render(&bar);
    ExpectFrameRing(image, c.name);
    // Starts at 1, not at the inner area, so the white gap between frame and fill is checked as
    // well, even at the high limit.
    for (int y = 1; y < kBarHeight - 1; ++y) {
      for (int x = 1; x < kBarWidth - 1; ++x) {
        const bool inner =
            x >= kInnerLeft && x < kInnerLeft + kInnerWidth && y >= kInnerTop && y < kInnerTop + kInnerHeight;
        const bool filled = inner && x - kInnerLeft < c.filledColumns;
        // The tiling starts at the inner corner, not at the widget's: x 14 gives (14 − 2) % 12 = 0
        // and begins the second tile. The picture is 13 rows high and the inner area 14, so y 15
        // shows the tile's first row again.
        const QRgb expected = filled ? Rgb(tile, (x - kInnerLeft) % 12, (y - kInnerTop) % 13) : kWhite;
        ASSERT_EQ(Rgb(image, x, y), expected) << "x " << x << " y " << y;
      }
    }
  }
}

TEST(ProgressBarPaint, PositionOutsideTheRangeIsHeldAtTheLimit) {
  CXrayProgressBarCtrl bar;
  bar.setRange(0, 4000);
  // SetPos limits the value itself, not just the drawing: 5000 is stored as 4000, and −3 as 0.
  bar.SetPos(5000);
  EXPECT_EQ(bar.value(), 4000);
  bar.SetPos(-3);
  EXPECT_EQ(bar.value(), 0);
  // With equal limits there is no range to divide by, and the width has to be 0 whatever the
  // position. The next line is the plain case, 196 × 1000 / 4000 = 49.
  EXPECT_EQ(CXrayProgressBarCtrl::FillWidth(196, 0, 0, 5), 0.0);
  EXPECT_EQ(CXrayProgressBarCtrl::FillWidth(196, 0, 4000, 1000), 49.0);
}

// Meant for bars that show no fill, since fill pixels could count as ink too.
QRect TextInk(const QImage& image) {
  // Inside the frame, anything far from the white ground is text.
  return InkBounds(QRect(1, 1, image.width() - 2, image.height() - 2),
                   [&](int x, int y) { return Differs(Rgb(image, x, y), kWhite, 60); });
}

TEST(ProgressBarPaint, TextStartsAtTheMiddleAndIsCutAtTheFrame) {
  CXrayProgressBarCtrl bar;
  SetUpBar(bar);
  bar.SetText(QStringLiteral("进度: 25%"));
  EXPECT_EQ(bar.text(), QStringLiteral("进度: 25%"));
  QImage image = Render(&bar);
  ExpectFrameRing(image, "short text");
  QRect ink = TextInk(image);
  ASSERT_FALSE(ink.isEmpty());
  const int middle = (kBarWidth - 2) / 2;  // 99
  // The first glyph's own side bearing may leave its first column blank.
  EXPECT_GE(ink.left(), middle);
  EXPECT_LE(ink.left(), middle + 1);
  // The short text has to end before the right edge; the long one below has to run up to it.
  EXPECT_LT(ink.right(), kBarWidth - 2);

  bar.SetText(QStringLiteral("正在完成刻录...正在完成刻录...正在完成刻录..."));
  image = Render(&bar);
  ExpectFrameRing(image, "long text");
  ink = TextInk(image);
  EXPECT_GE(ink.left(), middle);
  // Ink at x 196 or beyond shows that the text reaches the right edge, while the ring check above
  // shows that it is cut there and doesn't paint over the frame.
  EXPECT_GE(ink.right(), kBarWidth - 4);
}

TEST(ProgressBarPaint, MissingFillPictureLeavesFrameAndText) {
  CXrayProgressBarCtrl bar;
  SetUpBar(bar);
  // No picture has this id. The bar is set to its high limit below, so any substitute fill would
  // show up in the white area.
  bar.SetFillPicture(9999);
  bar.setRange(0, 10);
  bar.SetPos(10);
  bar.SetText(QStringLiteral("完成!"));
  const QImage image = Render(&bar);
  ExpectFrameRing(image, "no fill picture");
  // Only columns 1 to 98 have to be white, because the text starts at 99.
  for (int y = 1; y < kBarHeight - 1; ++y)
    for (int x = 1; x < 99; ++x) ASSERT_EQ(Rgb(image, x, y), kWhite) << "x " << x << " y " << y;
  EXPECT_FALSE(TextInk(image).isEmpty());
}

// ---- header ----

struct HeaderFixture {
  // Declared before the header so that it is destroyed after it: the header never outlives the
  // model it shows.
  QStandardItemModel model{0, 3};
  CXrayHeaderCtrl header;

  explicit HeaderFixture(const QStringList& labels) {
    model.setHorizontalHeaderLabels(labels);
    header.setModel(&model);
    header.setFont(FileListFont(96, 96));
    header.resize(300, 22);
    // Sections exist only once the model is set, so their widths come after setModel. They cover x
    // 0..99, 100..179 and 180..239; the rest up to 299 is bare background.
    header.resizeSection(0, 100);
    header.resizeSection(1, 80);
    header.resizeSection(2, 60);
    header.show();
    // Lets the pending show and layout events run before the first render.
    QApplication::processEvents();
  }
  // An item view paints its sections on the viewport, so that is the widget to render.
  QImage Image() { return Render(header.viewport()); }
};

// The labels are empty, so nothing but background and separators is in the picture.
TEST(HeaderPaint, BackgroundFirstEdgeAndSeparators) {
  HeaderFixture f({QString(), QString(), QString()});
  const QImage image = f.Image();
  const QImage strip = LoadBitmapResource(kBitmapHeaderSeparator).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(image.height(), 22);
  for (int x : {5, 150, 290}) {
    EXPECT_EQ(Rgb(image, x, 0), qRgb(249, 249, 249) & 0xffffff) << x;
    EXPECT_EQ(Rgb(image, x, 21), qRgb(220, 223, 223) & 0xffffff) << x;
  }
  // First edge at x 0, separators one pixel left of items 1 and 2.
  for (int x : {0, 99, 179}) {
    for (int y = 0; y < 22; ++y) ASSERT_EQ(Rgb(image, x, y), Rgb(strip, 0, y)) << "x " << x << " y " << y;
  }
  // Guards the loop above: if the separator looked like the background, the column comparison
  // would prove nothing.
  EXPECT_NE(Rgb(image, 0, 11), Rgb(image, 1, 11));
}

TEST(HeaderPaint, LongTextEndsWithAnEllipsis) {
  const QString longText = QStringLiteral("这是一个放不下的很长的列标题");
  HeaderFixture shown({QStringLiteral("名称"), QStringLiteral("大小"), longText});
  const QImage image = shown.Image();
  const QFontMetrics metrics(shown.header.font());
  // 60 is the width of the third section, and 4 the space the text leaves free in it.
  const QString elided = metrics.elidedText(longText, Qt::ElideRight, 60 - 4);
  // The two asserts make sure that the label really is too long with the font in use; otherwise
  // the comparisons below would be empty.
  ASSERT_TRUE(elided.endsWith(QChar(0x2026)));
  ASSERT_LT(elided.size(), longText.size());
  // A header given the already shortened label serves as the reference, so no glyph positions need
  // to be known here.
  HeaderFixture expected({QStringLiteral("名称"), QStringLiteral("大小"), elided});
  EXPECT_EQ(image, expected.Image());
  // The same characters without the ellipsis. A header that merely cut the text off would match
  // this picture instead.
  HeaderFixture clipped({QStringLiteral("名称"), QStringLiteral("大小"), longText.left(elided.size() - 1)});
  EXPECT_NE(image, clipped.Image());
}

TEST(HeaderPaint, TextIsCentredWhateverTheItemAsks) {
  // The background is a gradient, so text can't be found by its distance from one colour. Each
  // pixel is compared with the same pixel of a header without labels.
  HeaderFixture blank({QString(), QString(), QString()});
  const QImage ground = blank.Image();
  HeaderFixture f({QStringLiteral("名称"), QStringLiteral("大小"), QStringLiteral("类型")});
  // Left and right alignment are requested through the model, and the header has to centre the
  // text all the same. The third label asks for nothing.
  f.model.setHeaderData(0, Qt::Horizontal, int(Qt::AlignLeft | Qt::AlignVCenter), Qt::TextAlignmentRole);
  f.model.setHeaderData(1, Qt::Horizontal, int(Qt::AlignRight | Qt::AlignVCenter), Qt::TextAlignmentRole);
  const QImage image = f.Image();
  const struct {
    int left;
    int width;
  } items[] = {{0, 100}, {100, 80}, {180, 60}};
  for (const auto& item : items) {
    const QRect ink = InkBounds(QRect(item.left + 2, 2, item.width - 4, 18), [&](int x, int y) {
      return Differs(Rgb(image, x, y), Rgb(ground, x, y), 40);
    });
    ASSERT_FALSE(ink.isEmpty()) << item.left;
    // Working with twice the centre avoids halves. Ink from l to r has its centre at (l + r + 1) /
    // 2, and the item's is left + width / 2, so for the second item the target is 2 × 100 + 80 =
    // 280. A difference of 2 here is one pixel.
    const int inkCentreTwice = ink.left() + ink.right() + 1;
    EXPECT_LE(std::abs(inkCentreTwice - (2 * item.left + item.width)), 2) << item.left;
    // The header's own text colour.
    bool hasTextColour = false;
    // Smoothed glyph edges mix with the background, so one pixel close to the text colour is
    // enough.
    for (int y = ink.top(); y <= ink.bottom(); ++y)
      for (int x = ink.left(); x <= ink.right(); ++x)
        hasTextColour = hasTextColour || !Differs(Rgb(image, x, y), skin::kHeaderText, 12);
    EXPECT_TRUE(hasTextColour) << item.left;
  }
}

// ---- file list ----

struct ListFixture {
  // The list owns both items, so the two pointers are valid as long as the fixture lives.
  CXrayListViewCtrl list;
  QTreeWidgetItem* first;
  QTreeWidgetItem* second;

  ListFixture() {
    list.setColumnCount(4);
    list.setHeaderLabels(
        {QStringLiteral("名称"), QStringLiteral("大小"), QStringLiteral("类型"), QStringLiteral("路径")});
    ApplyFileListStyle(&list, 96, 96);
    // The columns start at x 0, 160, 240 and 320 and end at 620. The list is 700 wide, which
    // leaves an area right of them for checking the bare ground.
    const int widths[] = {160, 80, 80, 300};
    for (int i = 0; i < 4; ++i) list.setColumnWidth(i, widths[i]);
    list.resize(700, 160);
    // Pure red is used as a marker: the tests find the icon by this exact colour and leave it out
    // when they look for text.
    const QIcon red(QPixmap::fromImage(Solid(QSize(16, 16), Qt::red)));
    first = new QTreeWidgetItem(&list, {QStringLiteral("a.txt"), QStringLiteral("12 KB"),
                                        QStringLiteral("文本文档"), QStringLiteral("/home/user/a.txt")});
    first->setIcon(0, red);
    second = new QTreeWidgetItem(&list, {QStringLiteral("b.txt"), QStringLiteral("1 KB"),
                                         QStringLiteral("文本文档"), QStringLiteral("/x")});
    second->setIcon(0, red);
    list.show();
    QApplication::processEvents();
  }
  QRect Row(QTreeWidgetItem* item) { return list.visualItemRect(item); }
  QImage Image() { return Render(list.viewport()); }
};

TEST(ListPaint, IconTextPositionsAndAlignment) {
  ListFixture f;
  const QRect row = f.Row(f.first);
  ASSERT_EQ(row.height(), 20);
  const QImage image = f.Image();
  const QRect icon =
      InkBounds(QRect(0, row.top(), 160, 20), [&](int x, int y) { return Rgb(image, x, y) == 0xff0000; });
  // A 16-pixel icon centred in a 20-pixel row starts 2 pixels below its top.
  EXPECT_EQ(icon, QRect(CXrayListViewCtrl::kIconLeft, row.top() + 2, 16, 16));

  // Text: far from the white row, above the row's bottom line.
  const auto ink = [&](int left, int width) {
    // 19 rows instead of 20, because the row picture's bottom line would otherwise count as ink.
    return InkBounds(QRect(left, row.top(), width, 19), [&](int x, int y) {
      return Differs(Rgb(image, x, y), kWhite, 60) && Rgb(image, x, y) != 0xff0000;
    });
  };
  const struct {
    const char* name;
    int left;
    int width;
    bool centred;
    // Used only for the columns that aren't centred.
    int expectedStart;
  } columns[] = {
      {"name: 6 pixels right of the icon", 0, 160, false, icon.right() + 1 + 6},
      {"size: centred", 160, 80, true, 0},
      {"type: centred", 240, 80, true, 0},
      {"path: left-aligned", 320, 300, false, 320},
  };
  for (const auto& c : columns) {
    SCOPED_TRACE(c.name);
    // The name column is searched from the first pixel right of the icon, the others over their
    // full width.
    const QRect text = c.left == 0 ? ink(icon.right() + 1, 160 - icon.right() - 1) : ink(c.left, c.width);
    ASSERT_FALSE(text.isEmpty());
    if (c.centred) {
      // Twice the centre again: the size column gives 2 × 160 + 80 = 400, with one pixel of
      // tolerance.
      EXPECT_LE(std::abs(text.left() + text.right() + 1 - (2 * c.left + c.width)), 2);
    } else {
      // The first glyph's side bearing may leave one blank column.
      EXPECT_GE(text.left(), c.expectedStart);
      EXPECT_LE(text.left(), c.expectedStart + 1);
    }
  }
}

TEST(ListPaint, SelectedAndNormalRowPictures) {
  ListFixture f;
  // The list allows a single selection, so making an item current also selects it. The assert
  // checks this before any colour is compared.
  f.list.setCurrentItem(f.second);
  ASSERT_TRUE(f.second->isSelected());
  const QImage image = f.Image();
  const QRect normal = f.Row(f.first);
  const QRect selected = f.Row(f.second);
  const struct {
    const char* name;
    int y;
    QRgb colour;
  } cases[] = {
      {"normal row top", normal.top(), kWhite},
      {"normal row bottom line", normal.bottom(), skin::kListRowLine & 0xffffff},
      {"selected row top", selected.top(), qRgb(240, 248, 250) & 0xffffff},
      {"selected row bottom", selected.bottom(), qRgb(227, 242, 246) & 0xffffff},
  };
  for (const auto& c : cases) {
    // 619 is the last pixel of the last column (160 + 80 + 80 + 300 = 620), so the row picture has
    // to cover the full width of the columns. The sampled places lie clear of the short texts.
    for (int x : {150, 600, 619}) EXPECT_EQ(Rgb(image, x, c.y), c.colour) << c.name << " x " << x;
    // Right of the last column the list's own ground shows.
    EXPECT_EQ(Rgb(image, 650, c.y), kWhite) << c.name;
  }
}

TEST(ListPaint, RowHeightIsAppliedAtOnceAndZeroKeepsTheMeasuredHeight) {
  ListFixture f;
  f.list.SetRowHeight(26);
  // Read straight after the call, without processing events: the new height has to be in force at
  // once.
  EXPECT_EQ(f.Row(f.first).height(), 26);
  f.list.SetRowHeight(0);
  // The measured height depends on font and style, so it isn't written down as a number. A plain
  // tree with the same font, icon size and icon gives the reference.
  QTreeWidget plain;
  plain.setFont(f.list.font());
  plain.setIconSize(QSize(16, 16));
  plain.setColumnCount(4);
  auto* item = new QTreeWidgetItem(&plain, {QStringLiteral("a.txt")});
  item->setIcon(0, f.first->icon(0));
  plain.resize(700, 160);
  plain.show();
  QApplication::processEvents();
  EXPECT_EQ(f.Row(f.first).height(), plain.visualItemRect(item).height());
}

TEST(ListPaint, MissingRowPicturesStillShowTheTexts) {
  ListFixture f;
  // Neither id has a picture, so the rows have to be painted without one.
  f.list.SetRowPictures(9998, 9999);
  const QImage image = f.Image();
  const QRect row = f.Row(f.first);
  // With its picture the row has a coloured line here; white shows that the picture is gone.
  EXPECT_EQ(Rgb(image, 600, row.bottom()), kWhite);
  const QRect text = InkBounds(QRect(320, row.top(), 300, 20),
                               [&](int x, int y) { return Differs(Rgb(image, x, y), kWhite, 60); });
  EXPECT_FALSE(text.isEmpty());
}

// ---- edit and combo box ----

TEST(EditAndComboPaint, FrameColourAtTheBorders) {
  CXrayEdit edit;
  edit.resize(200, 24);
  edit.setText(QStringLiteral("Disc_2026_12_22"));
  QImage image = Render(&edit);
  ExpectFrameRing(image, "edit");
  // The two pixels diagonally inside opposite corners of the 200 × 24 edit: white there means that
  // the frame is just one pixel thick.
  EXPECT_EQ(Rgb(image, 1, 1), kWhite);
  EXPECT_EQ(Rgb(image, 198, 22), kWhite);

  CXrayComboBox combo;
  combo.resize(173, 24);
  combo.addItem(QStringLiteral("E: 虚拟刻录机"));
  image = Render(&combo);
  ExpectFrameRing(image, "combo");
}

TEST(EditAndComboPaint, ComboArrowAndItemIcon) {
  const QImage arrow = LoadBitmapResource(kBitmapComboArrow).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(arrow.size(), QSize(15, 15));
  const struct {
    const char* name;
    bool withItem;
  } cases[] = {{"with an item", true}, {"empty", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CXrayComboBox combo;
    combo.resize(173, 24);
    if (c.withItem) combo.addItem(QStringLiteral("E: 虚拟刻录机"));
    // A height of 24 less 3 pixels above and below gives 18. The side is the same for an empty
    // box.
    EXPECT_EQ(combo.ItemIconSide(), 18);
    const QImage image = Render(&combo);
    // Arrow: right edge 2 pixels inside the right edge, 4 pixels down.
    const int arrowLeft = 173 - 15 - 2;
    for (int y = 0; y < 15; ++y)
      for (int x = 0; x < 15; ++x)
        ASSERT_EQ(Rgb(image, arrowLeft + x, 4 + y), Rgb(arrow, x, y)) << x << "," << y;
    EXPECT_EQ(Rgb(image, arrowLeft - 1, 10), kWhite);
    // The icon square at the item's top-left corner (3, 3), 18 pixels on a side.
    const QRect icon =
        InkBounds(QRect(3, 3, 18, 18), [&](int x, int y) { return Differs(Rgb(image, x, y), kWhite, 30); });
    // One comparison for both cases: an icon has to be there with an item, and must be absent
    // without one.
    EXPECT_EQ(icon.isEmpty(), !c.withItem);
    if (c.withItem) {
      EXPECT_TRUE(QRect(3, 3, 18, 18).contains(icon));
      // Starts at 21, the first column right of the icon (3 + 18), and stops at 152, short of the
      // arrow at 156.
      const QRect text = InkBounds(QRect(21, 3, arrowLeft - 24, 18),
                                   [&](int x, int y) { return Differs(Rgb(image, x, y), kWhite, 60); });
      EXPECT_FALSE(text.isEmpty());
    }
  }
  CXrayComboBox combo;
  // Checked on a box that was never resized: the item height comes from the font, not from the
  // size of the widget.
  EXPECT_EQ(combo.ItemHeight(), combo.fontMetrics().height() + 6);

  // Without an item icon the text starts at the item's left edge (3).
  combo.resize(173, 24);
  // A null image takes the item icon away, and the text moves into its place.
  combo.SetItemImage(QImage());
  combo.addItem(QStringLiteral("机密"));
  const QImage image = Render(&combo);
  const QRect text =
      InkBounds(QRect(2, 3, 150, 18), [&](int x, int y) { return Differs(Rgb(image, x, y), kWhite, 60); });
  ASSERT_FALSE(text.isEmpty());
  // The text starts at 3; the rest up to 5 allows for blank columns of the first glyph.
  EXPECT_LE(text.left(), 5);
}

// ---- bitmap buttons ----

struct ButtonImages {
  // Every face is one solid colour, so the rendered colour tells which index was drawn: 0 red, 1
  // green, 2 blue, 3 yellow.
  QList<QImage> images{Solid(QSize(20, 10), Qt::red), Solid(QSize(20, 10), Qt::green),
                       Solid(QSize(20, 10), Qt::blue), Solid(QSize(20, 10), Qt::yellow)};
};

// An image without pixels also gives true, which is why FaceByState compares the button's size as
// well.
bool AllPixels(const QImage& image, QRgb colour) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (Rgb(image, x, y) != (colour & 0xffffff)) return false;
  return true;
}

// An index of −1 means that the state has no picture of its own, and the button falls back to the
// normal one.
TEST(BitmapButtonPaint, FaceByState) {
  const struct {
    const char* name;
    bool enabled;
    bool down;
    int pushedIndex;
    int disabledIndex;
    QRgb colour;
  } cases[] = {
      {"normal", true, false, 1, 3, qRgb(255, 0, 0)},
      {"pushed", true, true, 1, 3, qRgb(0, 255, 0)},
      {"pushed, index -1: normal", true, true, -1, 3, qRgb(255, 0, 0)},
      {"disabled", false, false, 1, 3, qRgb(255, 255, 0)},
      {"disabled, index -1: normal", false, false, 1, -1, qRgb(255, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CBitmapButton button;
    button.SetImageList(ButtonImages().images, QSize(20, 10));
    // The order of the indices is normal, pushed, focus, disabled.
    button.SetImages(0, c.pushedIndex, 2, c.disabledIndex);
    button.SizeToImage();
    EXPECT_EQ(button.size(), QSize(20, 10));
    button.setEnabled(c.enabled);
    button.setDown(c.down);
    EXPECT_TRUE(AllPixels(Render(&button), c.colour));
  }
}

TEST(BitmapButtonPaint, KeyboardFocusShowsTheFocusImageAndHoverChangesNothing) {
  QWidget window;
  window.resize(200, 100);
  // The Tab order follows the order of creation, so Tab leads from the edit to the focused button.
  // Creating them in another order would break the key press below.
  auto* edit = new QLineEdit(&window);
  auto* focused = new CBitmapButton(&window);
  auto* hovered = new CBitmapButton(&window);
  for (CBitmapButton* button : {focused, hovered}) {
    button->SetImageList(ButtonImages().images, QSize(20, 10));
    button->SetImages(0, 1, 2, 3);
    button->SizeToImage();
  }
  focused->move(0, 40);
  hovered->move(0, 60);
  window.show();
  window.activateWindow();
  // Keyboard focus is only given in an active window, so the test can't go on without one.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  edit->setFocus(Qt::OtherFocusReason);
  QApplication::processEvents();
  ASSERT_TRUE(edit->hasFocus());
  // Focus arrives through a real Tab key press and not through setFocus, since it is the keyboard
  // case that has to show the focus image.
  QTest::keyClick(edit, Qt::Key_Tab);
  ASSERT_TRUE(focused->hasFocus());
  EXPECT_TRUE(AllPixels(Render(focused), qRgb(0, 0, 255)));

  const QImage before = Render(hovered);
  EXPECT_TRUE(AllPixels(before, qRgb(255, 0, 0)));
  QTest::mouseMove(hovered, QPoint(10, 5));
  // Sent directly, so that the button gets an enter event whether or not the platform makes one
  // out of the mouse move.
  QEnterEvent enter(QPointF(10, 5), hovered->mapTo(&window, QPointF(10, 5)),
                    hovered->mapToGlobal(QPointF(10, 5)));
  QApplication::sendEvent(hovered, &enter);
  QApplication::processEvents();
  EXPECT_EQ(Render(hovered), before);
  EXPECT_TRUE(hovered->toolTip().isEmpty());
}

TEST(BitmapButtonPaint, CaptionButtonDrawsItsTextCentredInTheCaptionColour) {
  CXBitmapButton button;
  button.setText(QStringLiteral("确定"));
  // With a white face, the caption is the only thing that can count as ink.
  button.SetImageList({Solid(QSize(75, 22), Qt::white)}, QSize(75, 22));
  button.SetImages(0);
  button.SizeToImage();
  const QImage image = Render(&button);
  const QRect ink =
      InkBounds(image.rect(), [&](int x, int y) { return Differs(Rgb(image, x, y), kWhite, 60); });
  ASSERT_FALSE(ink.isEmpty());
  // Twice the centre against the face's 75 columns, and below against its 22 rows. The vertical
  // limit is wider by one half pixel.
  EXPECT_LE(std::abs(ink.left() + ink.right() + 1 - 75), 2);
  EXPECT_LE(std::abs(ink.top() + ink.bottom() + 1 - 22), 3);
  bool hasCaptionColour = false;
  for (int y = ink.top(); y <= ink.bottom(); ++y)
    for (int x = ink.left(); x <= ink.right(); ++x)
      hasCaptionColour = hasCaptionColour || !Differs(Rgb(image, x, y), skin::kCaptionText, 12);
  EXPECT_TRUE(hasCaptionColour);
  // 10 points at 96 dpi.
  EXPECT_EQ(ButtonCaptionFont(96).pixelSize(), 13);
}

// ---- pictures gone ----

TEST(MissingPictures, ControlsPaintTheRestWhenTheResourcesAreReleased) {
  // Takes the pictures away for the whole process until the registration at the end. The checks in
  // between don't stop this test when they fail, so it is always reached and later tests find the
  // pictures again.
  ReleasePluginResources();
  CXrayProgressBarCtrl bar;
  SetUpBar(bar);
  bar.setRange(0, 100);
  bar.SetPos(100);
  bar.SetText(QStringLiteral("完成!"));
  QImage image = Render(&bar);
  ExpectFrameRing(image, "bar");
  // At position 100 of 100 this pixel would belong to the fill, so white means that none was
  // drawn.
  EXPECT_EQ(Rgb(image, 10, 8), kWhite);
  EXPECT_FALSE(TextInk(image).isEmpty());

  CXrayComboBox combo;
  combo.resize(173, 24);
  combo.addItem(QStringLiteral("E: 虚拟刻录机"));
  image = Render(&combo);
  ExpectFrameRing(image, "combo");
  // The area includes the icon's place, but the icon picture is gone, so the ink is the item's
  // text.
  EXPECT_FALSE(InkBounds(QRect(3, 3, 150, 18), [&](int x, int y) {
                 return Differs(Rgb(image, x, y), kWhite, 60);
               }).isEmpty());

  HeaderFixture header({QStringLiteral("名称"), QStringLiteral("大小"), QStringLiteral("类型")});
  image = header.Image();
  EXPECT_FALSE(InkBounds(QRect(2, 2, 96, 18), [&](int x, int y) {
                 // The background picture is missing, so a pixel near the corner serves as the
                 // ground colour and no blank header is needed.
                 return Differs(Rgb(image, x, y), Rgb(image, 1, 1), 40);
               }).isEmpty());

  CBitmapButton button;
  // The loaded image is null here. The button has to take its size from the QSize argument.
  button.SetImageList({LoadBitmapResource(kBitmapStartNormal)}, QSize(75, 22));
  button.SetImages(0);
  button.SizeToImage();
  EXPECT_EQ(button.size(), QSize(75, 22));
  // No pixels are compared: painting with a null face just has to get through.
  Render(&button);
  ASSERT_TRUE(RegisterPluginResources());
}

// ---- fonts ----

TEST(Fonts, SizesByResolutionAndTheMappedFace) {
  // Pixels are points × dpi / 72, rounded. The point sizes drop at higher resolutions, which keeps
  // the text nearly the same height in pixels: labels have 12 at both 96 and 120 dpi, where 9
  // points at 120 would give 15.
  const struct {
    const char* name;
    QFont font;
    int pixels;
    bool bold;
  } cases[] = {
      {"labels at 96", LabelFont(96, 96), 12, true},           // 9 pt
      {"labels at 120", LabelFont(120, 120), 12, true},        // 7 pt: 7 × 120 / 72 = 11.67
      {"tree at 96", LayoutTreeFont(96, 96), 13, false},       // 10 pt
      {"tree at 120", LayoutTreeFont(120, 120), 13, false},    // 8 pt: 13.33
      {"list at 96", FileListFont(96, 96), 12, false},         // 9 pt
      {"list at 120", FileListFont(120, 120), 12, false},      // 7 pt
      {"progress at 96", ProgressFont(96, 96), 11, false},     // 8 pt: 10.67
      {"progress at 120", ProgressFont(120, 120), 12, false},  // 7 pt
      {"progress at 144", ProgressFont(144, 144), 14, false},  // 7 pt
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.font.pixelSize(), c.pixels) << c.name;
    EXPECT_EQ(c.font.bold(), c.bold) << c.name;
    // All the fonts have to use the one family that SongTiFamily picks, so the name itself isn't
    // fixed here.
    EXPECT_EQ(c.font.family(), SongTiFamily()) << c.name;
  }
  EXPECT_FALSE(SongTiFamily().isEmpty());
  EXPECT_EQ(FontPixelHeight(9, 96), 12);
  EXPECT_EQ(FontPixelHeight(3, 12), 1);  // 0.5 rounds away from zero
  EXPECT_EQ(FontPixelHeight(-3, 12), -1);
}

}  // namespace

namespace {

// Checks the style functions through the properties they leave on the widgets; nothing is rendered
// except the root icon.
TEST(Styling, LayoutViewsAndProgressBarByResolution) {
  const struct {
    int dpi;
    int treePixels;
    int listPixels;
    int progressPixels;
  } cases[] = {{96, 13, 12, 11}, {120, 13, 12, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    QTreeWidget tree;
    ApplyLayoutTreeStyle(&tree, c.dpi, c.dpi);
    EXPECT_EQ(tree.font().pixelSize(), c.treePixels);
    EXPECT_EQ(tree.palette().color(QPalette::Text), QColor(36, 66, 75));
    EXPECT_EQ(tree.palette().color(QPalette::WindowText), QColor::fromRgb(skin::kFrame));
    EXPECT_EQ(tree.frameShape(), QFrame::Box);
    // The inactive group is checked because a selection should keep its colour when the window
    // isn't the active one.
    EXPECT_EQ(tree.palette().color(QPalette::Inactive, QPalette::Highlight),
              QColor::fromRgb(skin::kTreeSelection));

    CXrayListViewCtrl list;
    ApplyFileListStyle(&list, c.dpi, c.dpi);
    EXPECT_EQ(list.font().pixelSize(), c.listPixels);
    // Styling the list has to reach its header too.
    EXPECT_EQ(list.HeaderCtrl()->font(), list.font());
    EXPECT_EQ(list.palette().color(QPalette::Text), QColor(51, 51, 51));
    EXPECT_EQ(list.HeaderCtrl()->TextColor(), QColor(106, 115, 117));
    // The row height is a fixed 20 pixels at both resolutions, unlike the fonts.
    EXPECT_EQ(list.RowHeight(), 20);
    EXPECT_EQ(list.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list.selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_FALSE(list.isSortingEnabled());

    CXrayProgressBarCtrl bar;
    ApplyProgressBarStyle(&bar, c.dpi, c.dpi);
    EXPECT_EQ(bar.font().pixelSize(), c.progressPixels);
    EXPECT_EQ(bar.TextColor(), QColor(0, 0, 0));
  }
  const QIcon root = LayoutRootIcon();
  ASSERT_FALSE(root.isNull());
  // Compared pixel for pixel at 16 × 16, so the icon has to pass the embedded picture on without
  // scaling. The pictures have to be registered at this point.
  EXPECT_EQ(root.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32),
            LoadBitmapResource(kBitmapTreeRoot).convertToFormat(QImage::Format_ARGB32));
}

}  // namespace
