/*
 * Moves a window's controls by arithmetic on their edges, then replaces their fonts.
 * ApplyHighDpiLayout walks the table twice, first for rectangles and then for fonts, and skips ids
 * the window has no child for. ReadScreenResolution stores what it reports in process-wide
 * variables, which ScreenDpiX and ScreenDpiY return; the layout itself uses only the resolution
 * passed to it.
 */
#include "ui/HighDpiLayout.h"

#include "resources/ControlTable.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <array>

namespace zel {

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
  // The product is formed in 64 bits so that it can't overflow. A dpi of 0 leaves the value alone
  // instead of dividing by zero.
  return dpi == 0 ? value : static_cast<int>(static_cast<long long>(value) * 96 / dpi);
}

int Shift(int dpi) { return static_cast<int>((dpi - 96) * 0.25); }

int g_dpiX = kNormalDpi;
int g_dpiY = kNormalDpi;
int g_forcedDpiX = 0;
int g_forcedDpiY = 0;

QWidget* ControlOf(QWidget* window, int id) {
  return window->findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

}  // namespace

std::span<const DpiOffsets> HighDpiTable() { return kTable; }

EdgeRect HighDpiRect(const EdgeRect& rect, int dpiX, int dpiY, const DpiOffsets& offsets) {
  const int dx = Shift(dpiX);
  const int dy = Shift(dpiY);
  // For kLayoutList at 120 dpi the shift is 6: a left edge of 200 becomes 5 + 160 + 6 = 171 and a
  // right edge of 400 becomes 40 + 320 + 6 = 366. The shift cancels out of the width, which goes
  // from 200 to 195.
  return EdgeRect{offsets.left + Scale(rect.left, dpiX) + dx, offsets.top + Scale(rect.top, dpiY) + dy,
                  offsets.right + Scale(rect.right, dpiX) + dx,
                  offsets.bottom + Scale(rect.bottom, dpiY) + dy};
}

int HighDpiFontHeight(int dpiY, int textHeight) {
  return static_cast<int>(-(static_cast<long long>(dpiY) * textHeight) / 144);
}

void ReadScreenResolution(QWidget* window, int* dpiX, int* dpiY) {
  // Both forced values must be positive; setting only one has no effect.
  if (g_forcedDpiX > 0 && g_forcedDpiY > 0) {
    *dpiX = g_forcedDpiX;
    *dpiY = g_forcedDpiY;
  } else {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr && window != nullptr) screen = window->screen();
    if (screen == nullptr) {
      *dpiX = *dpiY = kNormalDpi;
    } else {
      *dpiX = qRound(screen->logicalDotsPerInchX());
      *dpiY = qRound(screen->logicalDotsPerInchY());
    }
  }
  g_dpiX = *dpiX;
  g_dpiY = *dpiY;
}

int ScreenDpiX() { return g_dpiX; }
int ScreenDpiY() { return g_dpiY; }

// Works from the current geometry and fonts, so a second call on the same window scales what is
// already scaled.
void ApplyHighDpiLayout(QWidget* window, int dpiX, int dpiY) {
  for (const DpiOffsets& offsets : HighDpiTable()) {
    QWidget* control = ControlOf(window, offsets.controlId);
    if (control == nullptr) continue;
    const QRect g = control->geometry();
    const EdgeRect moved = HighDpiRect(
        EdgeRect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()}, dpiX, dpiY, offsets);
    int height = moved.bottom - moved.top;
    if (qobject_cast<QComboBox*>(control) != nullptr) {
      height = g.height();
      control->show();
    }
    control->setGeometry(moved.left, moved.top, moved.right - moved.left, height);
    control->update();
  }
  for (const DpiOffsets& offsets : HighDpiTable()) {
    QWidget* control = ControlOf(window, offsets.controlId);
    if (control == nullptr) continue;
    const int textHeight =
        QFontMetrics(control->font()).size(Qt::TextSingleLine, QStringLiteral("中")).height();
    const int height = HighDpiFontHeight(dpiY, textHeight);
    // setPixelSize needs a positive size. At 120 dpi a text height of 16 gives -13, so 13 pixels;
    // a height of 1 truncates to 0 and the control keeps its font.
    if (height >= 0) continue;
    QFont font;
    font.setPixelSize(-height);
    control->setFont(font);
  }
}

namespace high_dpi_testing {
void SetScreenResolution(int dpiX, int dpiY) {
  g_forcedDpiX = dpiX;
  g_forcedDpiY = dpiY;
}
}  // namespace high_dpi_testing

}  // namespace zel
