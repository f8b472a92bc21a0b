// Draws the plug-in's pictures and writes them as PNG files, with the .qrc that embeds them.
//
//   zel_bitmapgen <output folder>
//
// The output depends only on this program, Qt and the installed CJK font, so a build on the same
// system always produces the same bytes.

#include "resources/BitmapIds.h"
#include "resources/SkinColors.h"
#include "resources/SongTi.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>
#include <functional>
#include <map>

using namespace zel;


namespace {

// The dialogs' pictures are drawn at the resolution their fixed pixel sizes are made for.
constexpr int kDesignDpi = 96;

// Accents of the look, all from the teal-blue family of the frame colour.
const QColor kAccentLight(92, 184, 211);
const QColor kAccentDark(44, 139, 171);
const QColor kAccentEdge(33, 112, 140);
const QColor kSoftEdge(150, 190, 203);

// Where the controls of the password dialog land (dialog units 6 × 13 converted to pixels); the
// background's labels line up with them.
constexpr int kPwdLabelRight = 110;  // the edits start at x 116
// These are centres, not tops: label() lays a row of 20 pixels around them, so 98 gives rows 88 to
// 107.
constexpr int kPwdPasswordCentreY = 98;
constexpr int kPwdConfirmCentreY = 134;
constexpr int kPwdLevelCentreY = 169;
// The buttons are drawn on a piece of the dialog's surface cut at this height. If the buttons move
// in the dialog, this must follow, or their corners show the wrong shade.
constexpr int kPwdButtonsTop = 206;
constexpr int kPwdCloseLeft = 296;
constexpr int kPwdCloseTop = 5;
// The title band takes rows 0 to 30, its dark edge row 31, and the body starts at row 32.
constexpr int kPwdBandHeight = 31;

// Rows of the burn window background: the tool bar above the layout views and the bar below.
constexpr int kWindowToolbarBottom = 34;
// This is the row of the dividing line; the bar's own gradient starts two rows further down.
constexpr int kWindowBottomBarTop = 437;

// Alpha bits in the value are ignored; the colour comes out opaque.
QColor Rgb(QRgb rgb) { return QColor::fromRgb(rgb); }

// For pictures without transparency. The fill is needed because a new QImage holds undefined
// pixels.
QImage NewImage(int width, int height, const QColor& fill) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(fill);
  return image;
}

// For icons, whose surroundings must let the control show through. Without the fill the untouched
// pixels would be random.
QImage NewTransparent(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  return image;
}

// The positions are the painter's coordinates, not relative to the shape being filled. Beyond them
// the end colours simply continue.
QLinearGradient Vertical(qreal top, qreal bottom, const QColor& from, const QColor& to) {
  QLinearGradient gradient(0, top, 0, bottom);
  gradient.setColorAt(0, from);
  gradient.setColorAt(1, to);
  return gradient;
}

// A vertical gradient that reaches `to` on the last row exactly.
void FillRows(QPainter& p, const QRect& rect, const QColor& from, const QColor& to) {
  const int rows = rect.height();
  for (int i = 0; i < rows; ++i) {
    // Dividing by rows - 1 is what makes the last row hit `to`: five rows get t = 0, 0.25, 0.5,
    // 0.75 and 1. A single row takes `from`, which avoids a division by zero.
    const qreal t = rows > 1 ? qreal(i) / (rows - 1) : 0;
    const QColor c = QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t,
                                      from.greenF() + (to.greenF() - from.greenF()) * t,
                                      from.blueF() + (to.blueF() - from.blueF()) * t);
    p.fillRect(QRect(rect.left(), rect.top() + i, rect.width(), 1), c);
  }
}

// Sizes are converted at the fixed design resolution, whatever the screen: 9 points at 96 dpi come
// to 12 pixels. The painter keeps the font and pen set here, so code that draws lines afterwards
// must set its own pen.
void DrawText(QPainter& p, const QRect& rect, int flags, const QString& text, int points,
              const QColor& colour, QFont::Weight weight = QFont::Normal) {
  p.setFont(SongTiFont(points, kDesignDpi, weight));
  p.setPen(colour);
  p.drawText(rect, flags, text);
}

// ---- small pictures of the controls ----

QImage ProgressFill() {
  // Glossy teal: a cyan highlight in the upper half, darker teal below; the first and last rows
  // are close so the tile repeats without a visible seam.
  QImage image = NewImage(12, 13, Qt::black);
  QPainter p(&image);
  // The four bands add up to the tile's height: 1 + 5 + 6 + 1 = 13 rows.
  FillRows(p, QRect(0, 0, 12, 1), QColor(34, 156, 178), QColor(34, 156, 178));
  FillRows(p, QRect(0, 1, 12, 5), QColor(132, 224, 238), QColor(82, 204, 226));
  FillRows(p, QRect(0, 6, 12, 6), QColor(38, 184, 208), QColor(26, 152, 176));
  FillRows(p, QRect(0, 12, 12, 1), QColor(28, 146, 168), QColor(28, 146, 168));
  return image;
}

QImage ListRow() {
  QImage image = NewImage(615, 22, Qt::white);
  QPainter p(&image);
  // The line takes the lowest of the 22 rows, so stacked rows are divided by one line each.
  p.fillRect(QRect(0, 21, 615, 1), Rgb(skin::kListRowLine));
  return image;
}

QImage ListRowSelected() {
  QImage image = NewImage(615, 22, Qt::white);
  QPainter p(&image);
  FillRows(p, image.rect(), QColor(240, 248, 250), QColor(227, 242, 246));
  return image;
}

QImage HeaderBackground() {
  QImage image = NewImage(615, 22, Qt::white);
  QPainter p(&image);
  FillRows(p, image.rect(), QColor(249, 249, 249), QColor(220, 223, 223));
  return image;
}

QImage HeaderSeparator() {
  // Both columns alike, so squeezing the strip to one column keeps its look.
  QImage image = NewImage(2, 22, Qt::white);
  QPainter p(&image);
  // The two halves meet in the same grey at rows 10 and 11, so the separator is darkest in the
  // middle and fades towards both ends.
  FillRows(p, QRect(0, 0, 2, 11), QColor(232, 234, 234), QColor(192, 198, 199));
  FillRows(p, QRect(0, 11, 2, 11), QColor(192, 198, 199), QColor(210, 214, 214));
  return image;
}

QImage FolderIcon() {
  QImage image = NewTransparent(16, 16);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor outline(190, 138, 30);
  // Back with its tab.
  QPainterPath back;
  // Coordinates ending in .5 put the one-pixel outline in the middle of a pixel: a line at 3.5
  // covers exactly row 3. On whole numbers antialiasing would spread it faintly over two rows.
  back.moveTo(1.5, 3.5);
  back.lineTo(6.0, 3.5);
  back.lineTo(7.5, 5.0);
  back.lineTo(14.5, 5.0);
  back.lineTo(14.5, 13.5);
  back.lineTo(1.5, 13.5);
  back.closeSubpath();
  p.setPen(QPen(outline, 1));
  p.setBrush(Vertical(3, 13, QColor(236, 182, 52), QColor(220, 160, 36)));
  p.drawPath(back);
  // Front flap, lighter.
  QPainterPath front;
  front.moveTo(1.5, 13.5);
  front.lineTo(3.0, 7.5);
  front.lineTo(15.5, 7.5);
  front.lineTo(14.5, 13.5);
  front.closeSubpath();
  // The outline pen from the back part is still set and frames the flap too. The flap comes second
  // because it covers the lower part of the back.
  p.setBrush(Vertical(7, 14, QColor(255, 226, 122), QColor(248, 196, 70)));
  p.drawPath(front);
  p.setPen(QPen(QColor(255, 244, 200), 1));
  p.drawLine(QPointF(3.8, 8.5), QPointF(14.4, 8.5));
  return image;
}

QImage ComboArrow() {
  QImage image = NewImage(15, 15, Qt::white);
  QPainter p(&image);
  FillRows(p, image.rect(), QColor(233, 245, 249), QColor(202, 228, 237));
  p.setPen(QColor(164, 201, 213));
  // A one-pixel pen draws one pixel past the given size, so 14 × 14 reaches the edges of the 15 ×
  // 15 picture. It is drawn before antialiasing is switched on, which would blur whole-number
  // coordinates.
  p.drawRect(0, 0, 14, 14);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(52, 104, 120), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({QPointF(4.2, 6.0), QPointF(7.5, 9.3), QPointF(10.8, 6.0)}));
  return image;
}

QImage DriveIcon() {
  QImage image = NewTransparent(16, 16);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The disc, rising out of the drive.
  QRadialGradient silver(QPointF(6.5, 4.5), 7.5);
  // The gradient's centre lies up and to the left of the disc's own centre at (8, 6.5), so the
  // bright spot is off-centre like a reflection.
  silver.setColorAt(0, QColor(250, 252, 253));
  silver.setColorAt(0.55, QColor(200, 222, 232));
  silver.setColorAt(0.8, QColor(214, 200, 236));
  silver.setColorAt(1, QColor(160, 190, 204));
  p.setPen(QPen(QColor(112, 140, 152), 0.8));
  p.setBrush(silver);
  // The disc reaches down to 6.5 + 6.2 = 12.7, while the body starts at 9.5. Painting the body
  // afterwards hides that part, and the disc seems to stick out of the drive.
  p.drawEllipse(QPointF(8, 6.5), 6.2, 6.2);
  p.setBrush(QColor(255, 255, 255));
  p.setPen(QPen(QColor(130, 156, 168), 0.7));
  p.drawEllipse(QPointF(8, 6.5), 1.6, 1.6);
  // The drive body.
  QPainterPath body;
  body.addRoundedRect(QRectF(0.5, 9.5, 15, 6), 1.5, 1.5);
  p.setPen(QPen(QColor(46, 72, 82), 1));
  p.setBrush(Vertical(9.5, 15.5, QColor(128, 152, 162), QColor(70, 94, 104)));
  p.drawPath(body);
  p.setPen(QPen(QColor(40, 60, 68), 1));
  p.drawLine(QPointF(2.5, 12.0), QPointF(10.5, 12.0));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(96, 232, 120));
  p.drawEllipse(QPointF(13.0, 12.5), 1.0, 1.0);
  return image;
}

// ---- burn window ----

void PaintWindowBackground(QPainter& p, const QRect& r) {
  // Tool bar, body and bottom bar stay within a few shades of the labels' own brush, so the
  // labels' backgrounds sit on it without an edge wherever the layout puts them.
  FillRows(p, QRect(0, 0, r.width(), kWindowToolbarBottom), QColor(232, 245, 248), QColor(218, 237, 241));
  p.fillRect(QRect(0, kWindowToolbarBottom, r.width(), 1), Rgb(skin::kFrame));
  p.fillRect(QRect(0, kWindowToolbarBottom + 1, r.width(), 1), QColor(246, 251, 252));
  // The body fills what lies between the two bars: it starts at row 36 and has 437 - 34 - 2 = 401
  // rows, so it ends at row 436, just above the next line.
  FillRows(p, QRect(0, kWindowToolbarBottom + 2, r.width(), kWindowBottomBarTop - kWindowToolbarBottom - 2),
           QColor(224, 240, 244), QColor(220, 238, 242));
  p.fillRect(QRect(0, kWindowBottomBarTop, r.width(), 1), Rgb(skin::kFrame));
  p.fillRect(QRect(0, kWindowBottomBarTop + 1, r.width(), 1), QColor(246, 251, 252));
  // For the height of 509 used by WindowBackground() these are the last 70 rows, 439 to 508. A
  // picture not taller than the bar's top would leave nothing to fill here.
  FillRows(p, QRect(0, kWindowBottomBarTop + 2, r.width(), r.height() - kWindowBottomBarTop - 2),
           QColor(224, 240, 244), QColor(212, 233, 239));
  // Outer edge of the panel inside the host's frame.
  p.setPen(Rgb(skin::kFrame));
  p.setBrush(Qt::NoBrush);
  // The outline comes after the bands, which run the full width and would cover it. The size is
  // reduced by one because the pen draws on the row and column after it.
  p.drawRect(r.adjusted(0, 0, -1, -1));
  p.setPen(QColor(246, 251, 252));
  p.drawLine(1, 1, r.width() - 2, 1);
}

QImage WindowBackground() {
  QImage image = NewImage(794, 509, Rgb(skin::kStaticBackground));
  QPainter p(&image);
  PaintWindowBackground(p, image.rect());
  return image;
}

// The states a button can be drawn in. ButtonFace() tests Disabled and Burning before it looks at
// `primary`, so those two look alike for both kinds of button.
enum class Face { Normal, Pushed, Focus, Disabled, Burning };

// A rounded button face over `under` (the picture the button sits on, already cut to size).
QImage ButtonFace(QImage under, Face face, bool primary, const QString& caption) {
  // The picture is passed by value, so the painting stays on this function's own copy. The pixels
  // outside the rounded corners keep the background, which is how an opaque bitmap can look
  // rounded.
  QPainter p(&under);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inwards, so the one-pixel edge falls on whole pixels: for a width of 75 it runs
  // from 0.5 to 74.5 and covers columns 0 to 74.
  const QRectF box = QRectF(under.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor top, bottom, edge, text;
  if (face == Face::Disabled) {
    top = QColor(238, 242, 243);
    bottom = QColor(214, 221, 223);
    edge = QColor(182, 194, 197);
    text = QColor(152, 162, 165);
  } else if (face == Face::Burning) {
    top = QColor(150, 206, 222);
    bottom = QColor(110, 178, 198);
    edge = QColor(84, 150, 170);
    text = Qt::white;
  } else if (primary) {
    // Pushed turns the shading round, darker at the top and lighter at the bottom, so the button
    // looks pressed in.
    top = face == Face::Pushed  ? QColor(44, 132, 162)
          : face == Face::Focus ? QColor(110, 198, 224)
                                : kAccentLight;
    bottom = face == Face::Pushed  ? QColor(72, 164, 192)
             : face == Face::Focus ? QColor(52, 152, 184)
                                   : kAccentDark;
    edge = kAccentEdge;
    text = Qt::white;
  } else {
    top = face == Face::Pushed ? QColor(208, 230, 237) : Qt::white;
    bottom = face == Face::Pushed ? QColor(234, 245, 248) : QColor(222, 238, 243);
    edge = face == Face::Focus    ? QColor(60, 150, 180)
           : face == Face::Pushed ? QColor(120, 170, 186)
                                  : kSoftEdge;
    text = Rgb(skin::kCaptionText);
  }
  p.setPen(QPen(edge, 1));
  p.setBrush(Vertical(0, under.height(), top, bottom));
  p.drawRoundedRect(box, 3, 3);
  if (face == Face::Burning) {
    // Diagonal stripes: the "busy" look while a burn runs.
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
    // The stripes start and end outside the button; the clip keeps them inside the edge and the
    // rounded corners.
    p.setClipPath(clip);
    p.setPen(QPen(QColor(255, 255, 255, 46), 4));
    // A stripe leans to the right by the button's height, so the first has to start that far to
    // the left. At height 22 it runs from (-22, 22) to (0, 0), and the others follow every 10
    // pixels.
    for (int x = -under.height(); x < under.width() + under.height(); x += 10)
      p.drawLine(QPointF(x, under.height()), QPointF(x + under.height(), 0));
    // Removes the clip again, which would otherwise also cut the highlight and caption drawn next.
    p.restore();
  }
  if (face != Face::Pushed && face != Face::Disabled) {
    // Highlight along the top inner edge.
    p.setPen(QPen(QColor(255, 255, 255, primary || face == Face::Burning ? 90 : 200), 1));
    // The line stays 3 pixels clear of both sides, the radius of the corners.
    p.drawLine(QPointF(3, 1.5), QPointF(under.width() - 3, 1.5));
  }
  if (face == Face::Focus) {
    p.setPen(QPen(primary ? QColor(255, 255, 255, 150) : QColor(170, 215, 228), 1));
    // The gradient brush is still set; without this the inner ring would be filled and cover the
    // highlight.
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
  }
  if (!caption.isEmpty()) {
    p.setRenderHint(QPainter::Antialiasing, false);
    // The caption of a pushed button moves one pixel right and down with the face.
    const QRect textRect =
        under.rect().translated(face == Face::Pushed ? 1 : 0, face == Face::Pushed ? 1 : 0);
    DrawText(p, textRect, Qt::AlignCenter, caption, 9, text,
             primary || face == Face::Burning ? QFont::Bold : QFont::Normal);
  }
  return under;
}

// Cuts the piece of the window that lies under a button, so the picture blends in where it is
// placed. The rectangle must lie inside 794 × 509, because copy() fills whatever is outside with
// zero pixels.
QImage WindowCrop(int x, int y, int w, int h) { return WindowBackground().copy(x, y, w, h); }

// Start button 1002 stands at (632, 465); the stop button never shows but sits on the same bar.
QImage StartFace(Face face) {
  // Only the burning face has another caption; the other states differ in colour alone.
  const QString caption = face == Face::Burning ? QStringLiteral("正在刻录") : QStringLiteral("开始刻录");
  return ButtonFace(WindowCrop(632, 465, 75, 22), face, true, caption);
}

QImage StopFace(Face face) {
  return ButtonFace(WindowCrop(632, 465, 75, 22), face, false, QStringLiteral("停止刻录"));
}

// ---- password dialog ----

void PaintLock(QPainter& p, const QPointF& origin, const QColor& colour) {
  // The lock is drawn in coordinates of its own, about 14 × 15 pixels, and moved to `origin`.
  // Saving and restoring keeps that shift away from what the caller draws next.
  p.save();
  p.translate(origin);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, 1.6));
  p.setBrush(Qt::NoBrush);
  QPainterPath shackle;
  shackle.moveTo(3.5, 7);
  shackle.lineTo(3.5, 4.5);
  // Qt counts angles counter-clockwise from the right. Starting at 180 degrees and sweeping -180
  // goes from the left side over the top to the right, ending at (10.5, 4.5), where the second leg
  // begins.
  shackle.arcTo(QRectF(3.5, 1, 7, 7), 180, -180);
  shackle.lineTo(10.5, 7);
  p.drawPath(shackle);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawRoundedRect(QRectF(1.5, 6.5, 11, 8), 1.5, 1.5);
  // The keyhole is painted in a shade close to the title band, so it looks cut through the lock.
  p.setBrush(kAccentDark);
  p.drawEllipse(QPointF(7, 10), 1.3, 1.3);
  p.drawRect(QRectF(6.4, 10, 1.2, 2.6));
  p.restore();
}

// The bare dialog without lock, texts or group frame. The button pictures are cut from it too, so
// a change of its colours reaches them without further work.
void PaintPasswordSurface(QPainter& p, const QRect& r) {
  // Title band.
  FillRows(p, QRect(0, 0, r.width(), kPwdBandHeight), QColor(96, 182, 208), QColor(50, 140, 170));
  p.fillRect(QRect(0, kPwdBandHeight, r.width(), 1), kAccentEdge);
  // Body.
  FillRows(p, QRect(0, kPwdBandHeight + 1, r.width(), r.height() - kPwdBandHeight - 1), QColor(248, 252, 253),
           QColor(226, 240, 244));
  // Outer edge: the dialog is a pop-up without a frame of its own.
  p.setPen(kAccentEdge);
  p.setBrush(Qt::NoBrush);
  p.drawRect(r.adjusted(0, 0, -1, -1));
}

QImage PasswordSurface() {
  QImage image = NewImage(340, 240, Qt::white);
  QPainter p(&image);
  PaintPasswordSurface(p, image.rect());
  return image;
}

QImage PasswordBackground() {
  QImage image = PasswordSurface();
  QPainter p(&image);
  PaintLock(p, QPointF(10, 7.5), Qt::white);
  DrawText(p, QRect(30, 0, 200, kPwdBandHeight), Qt::AlignLeft | Qt::AlignVCenter,
           QStringLiteral("请设置口令"), 10, Qt::white, QFont::Bold);

  // Group frame with its title set into the top line.
  const QRect group(14, 56, 311, 138);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Rgb(skin::kFrame), 1));
  // The white is partly transparent, so the body's gradient still shows inside the group.
  p.setBrush(QColor(255, 255, 255, 150));
  p.drawRoundedRect(QRectF(group).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  p.setRenderHint(QPainter::Antialiasing, false);
  // This must be the same size and weight as in the DrawText() call below, because the gap in the
  // frame is measured with it.
  const QFont groupFont = SongTiFont(9, kDesignDpi, QFont::Bold);
  const int titleWidth = QFontMetrics(groupFont).horizontalAdvance(QStringLiteral("口令信息"));
  // The title is centred on the frame's top line: 16 rows from 48 to 63 around row 56. The 8 extra
  // pixels leave 4 on each side of the text.
  const QRect titleRect(group.left() + 12, group.top() - 8, titleWidth + 8, 16);
  const QImage surface = PasswordSurface();
  // Opens the gap for the title by putting three rows, 55 to 57, of untouched surface over the
  // frame line. They come from a fresh surface because `image` already carries the frame there.
  p.drawImage(QRect(titleRect.left(), group.top() - 1, titleRect.width(), 3),
              surface.copy(titleRect.left(), group.top() - 1, titleRect.width(), 3));
  DrawText(p, titleRect, Qt::AlignCenter, QStringLiteral("口令信息"), 9, kAccentEdge, QFont::Bold);

  const auto label = [&](int centreY, const QString& text) {
    // The row runs from x 20 to kPwdLabelRight and the text is set against its right end, so the
    // labels end in line, just before the edits.
    DrawText(p, QRect(20, centreY - 10, kPwdLabelRight - 20, 20), Qt::AlignRight | Qt::AlignVCenter, text, 9,
             Rgb(skin::kCaptionText));
  };
  label(kPwdPasswordCentreY, QStringLiteral("设置口令："));
  label(kPwdConfirmCentreY, QStringLiteral("确认口令："));
  label(kPwdLevelCentreY, QStringLiteral("密级："));
  return image;
}

QImage DialogButton(Face face) {
  // No caption is painted into these. One cut serves at different places along the row, because
  // away from the dialog's border the surface changes only from top to bottom.
  return ButtonFace(PasswordSurface().copy(92, kPwdButtonsTop, 75, 22), face, false, QString());
}

QImage CloseButton(bool pushed) {
  // The cut lies within the title band: rows 5 to 24 of its 31, and columns 296 to 328 of 340. In
  // the normal state only the cross is added, so the button seems to be part of the band.
  QImage image = PasswordSurface().copy(kPwdCloseLeft, kPwdCloseTop, 33, 20);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  if (pushed) {
    p.setPen(QPen(QColor(168, 58, 46), 1));
    p.setBrush(Vertical(0, 20, QColor(232, 104, 86), QColor(200, 70, 54)));
    p.drawRoundedRect(QRectF(0.5, 0.5, 32, 19), 3, 3);
  }
  p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
  // The middle of the 33 × 20 picture; both strokes reach 4 pixels from it in each direction.
  const QPointF c(16.5, 10);
  p.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
  p.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
  return image;
}

// Joins a bitmap's id to the function that draws it. An id listed in kPluginBitmaps needs an entry
// here and a picture of exactly the listed size, or main() stops with an error.
const std::map<int, std::function<QImage()>>& Painters() {
  static const std::map<int, std::function<QImage()>> painters{
      {kBitmapProgressFill, ProgressFill},
      {kBitmapWindowBackground, WindowBackground},
      {kBitmapDialogButtonPushed, [] { return DialogButton(Face::Pushed); }},
      {kBitmapDialogButtonNormal, [] { return DialogButton(Face::Normal); }},
      {kBitmapDialogButtonFocus, [] { return DialogButton(Face::Focus); }},
      {kBitmapListRow, ListRow},
      {kBitmapHeaderBackground, HeaderBackground},
      {kBitmapListRowSelected, ListRowSelected},
      {kBitmapHeaderSeparator, HeaderSeparator},
      {kBitmapTreeRoot, FolderIcon},
      {kBitmapComboArrow, ComboArrow},
      {kBitmapComboItem, DriveIcon},
      {kBitmapStartPushed, [] { return StartFace(Face::Pushed); }},
      {kBitmapStartBurning, [] { return StartFace(Face::Burning); }},
      {kBitmapStartNormal, [] { return StartFace(Face::Normal); }},
      {kBitmapStartFocus, [] { return StartFace(Face::Focus); }},
      {kBitmapStartDisabled, [] { return StartFace(Face::Disabled); }},
      {kBitmapStopFocus, [] { return StopFace(Face::Focus); }},
      {kBitmapStopDisabled, [] { return StopFace(Face::Disabled); }},
      {kBitmapStopPushed, [] { return StopFace(Face::Pushed); }},
      {kBitmapStopNormal, [] { return StopFace(Face::Normal); }},
      {kBitmapPasswordBackground, PasswordBackground},
      {kBitmapCloseButtonPushed, [] { return CloseButton(true); }},
      {kBitmapCloseButtonNormal, [] { return CloseButton(false); }},
  };
  return painters;
}

// QSaveFile writes to a temporary file and puts it in place only on commit(), so a failed run does
// not leave half a file under the final name. The result of write() need not be checked: an error
// there makes commit() return false.
bool WriteFile(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(bytes);
  return file.commit();
}

// Returns the exit code, so main() can report and leave in one statement.
int Fail(const QString& text) {
  std::fprintf(stderr, "zel_bitmapgen: %s\n", qPrintable(text));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Lets the program run on a build machine without a display. It has to be set before
  // QGuiApplication is created, which chooses the platform at that moment; a value that is already
  // set is respected.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 2) return Fail(QStringLiteral("usage: zel_bitmapgen <output folder>"));
  const QString folder = QFile::decodeName(argv[1]);
  if (!QDir().mkpath(folder)) return Fail(QStringLiteral("cannot create %1").arg(folder));
  // Checked before anything is drawn, because without such a font the captions would come out as
  // empty boxes or blanks and the build would still succeed.
  if (SongTiFamily().isEmpty())
    return Fail(QStringLiteral("no installed font covers Simplified Chinese (install fonts-wqy-zenhei)"));

  // The resource list is collected in memory and written last, so a run that fails at some picture
  // does not write a new list.
  QByteArray qrc;
  QTextStream out(&qrc);
  out << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/ZelBurnCtlUI/bitmaps\">\n";
  // The order of this table also fixes the order of the entries in the .qrc.
  for (const BitmapInfo& info : kPluginBitmaps) {
    const auto painter = Painters().find(info.id);
    if (painter == Painters().end()) return Fail(QStringLiteral("no painter for bitmap %1").arg(info.id));
    const QImage image = painter->second();
    // The size is compared with the table so that a change in a drawing function alone fails the
    // build rather than reaching the controls.
    if (image.size() != QSize(info.width, info.height))
      return Fail(QStringLiteral("bitmap %1 came out %2 x %3, not %4 x %5")
                      .arg(info.id)
                      .arg(image.width())
                      .arg(image.height())
                      .arg(info.width)
                      .arg(info.height));
    const QString name = QStringLiteral("%1.png").arg(info.id);
    QByteArray png;
    {
      // The inner block ends the buffer's life before the bytes are written out.
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      // The format has to be named, since a buffer has no file extension to tell it from.
      if (!image.save(&buffer, "PNG")) return Fail(QStringLiteral("cannot encode %1").arg(name));
    }
    if (!WriteFile(folder + QLatin1Char('/') + name, png))
      return Fail(QStringLiteral("cannot write %1/%2").arg(folder, name));
    // A bare name is looked up beside the .qrc, so the pictures and the list have to stay in one
    // folder.
    out << "  <file>" << name << "</file>\n";
  }
  out << "</qresource>\n</RCC>\n";
  // QTextStream holds text back in a buffer of its own; without the flush `qrc` could lack its
  // end, or be empty, when it is written.
  out.flush();
  if (!WriteFile(folder + QStringLiteral("/bitmaps.qrc"), qrc))
    return Fail(QStringLiteral("cannot write %1/bitmaps.qrc").arg(folder));
  return 0;
}
