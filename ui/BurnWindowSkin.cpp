#include "ui/BurnWindowSkin.h"

#include "core/RunLog.h"
#include "resources/BitmapIds.h"
#include "resources/ControlTable.h"
#include "resources/Resources.h"
#include "resources/SkinColors.h"
#include "ui/BitmapButton.h"
#include "ui/BurnWindow.h"
#include "ui/Fonts.h"
#include "ui/HighDpiLayout.h"
#include "ui/LayoutViews.h"
#include "ui/StatusLabel.h"
#include "ui/XrayProgressBarCtrl.h"
#include "ui/XrayStyle.h"

#include <QCheckBox>

#include <algorithm>
#include <array>

namespace zel {

namespace {

using namespace controls;

constexpr int kButtonImageWidth = 75;
constexpr int kButtonImageHeight = 22;

// Image lists of the two buttons, in the order their pictures are added.
constexpr std::array<int, 5> kStartImages{kBitmapStartNormal, kBitmapStartPushed, kBitmapStartFocus,
                                          kBitmapStartBurning, kBitmapStartDisabled};
constexpr std::array<int, 4> kStopImages{kBitmapStopNormal, kBitmapStopPushed, kBitmapStopFocus,
                                         kBitmapStopDisabled};

// The file list's columns: header text and width in pixels, in column order.
struct ListColumn {
  int column;
  const char16_t* header;
  int width;
};
constexpr std::array<ListColumn, 4> kListColumns{{
    {LayoutRowItem::kName, u"名称", 160},
    {LayoutRowItem::kSize, u"大小", 80},
    {LayoutRowItem::kType, u"类型", 80},
    {LayoutRowItem::kPath, u"路径", 300},
}};

template <std::size_t N>
int ImageIndex(const std::array<int, N>& ids, int bitmapId) {
  const auto found = std::find(ids.begin(), ids.end(), bitmapId);
  return found == ids.end() ? -1 : static_cast<int>(found - ids.begin());
}

template <std::size_t N>
QList<int> ToList(const std::array<int, N>& ids) {
  return QList<int>(ids.begin(), ids.end());
}

// The moved check box keeps its whole caption: a smaller font where the scaled one is too wide.
void FitCaption(QCheckBox* box) {
  QFont font = box->font();
  int size = QFontInfo(font).pixelSize();
  while (box->sizeHint().width() > box->width() && size > StatusLabel::kMinimumPixelSize) {
    font.setPixelSize(--size);
    box->setFont(font);
  }
}

void PaintBackground(BurnWindow& window) {
  const QImage background = LoadBitmapResource(kBitmapWindowBackground);
  QPalette colours = window.palette();
  if (!background.isNull())
    colours.setBrush(QPalette::Window, QBrush(QPixmap::fromImage(background)));
  else
    colours.setColor(QPalette::Window, QColor::fromRgb(skin::kStaticBackground));
  window.setPalette(colours);
  window.setAutoFillBackground(true);
}

// Each button sized to its pictures.
void DressButtons(BurnWindow& window) {
  const QSize imageSize(kButtonImageWidth, kButtonImageHeight);
  CBitmapButton* start = window.StartButton();
  start->SetImageList(LoadImageList(ToList(kStartImages)), imageSize);
  start->SetImages(ImageIndex(kStartImages, kBitmapStartNormal), ImageIndex(kStartImages, kBitmapStartPushed),
                   ImageIndex(kStartImages, kBitmapStartFocus),
                   ImageIndex(kStartImages, kBitmapStartDisabled));
  start->SizeToImage();
  CBitmapButton* stop = window.StopButton();
  stop->SetImageList(LoadImageList(ToList(kStopImages)), imageSize);
  stop->SetImages(ImageIndex(kStopImages, kBitmapStopNormal), ImageIndex(kStopImages, kBitmapStopPushed),
                  ImageIndex(kStopImages, kBitmapStopFocus), ImageIndex(kStopImages, kBitmapStopDisabled));
  stop->SizeToImage();
}

void DressFileList(LayoutList* list, int dpiX, int dpiY) {
  list->setColumnCount(static_cast<int>(kListColumns.size()));
  QStringList headers;
  for (const ListColumn& c : kListColumns) headers << QString::fromUtf16(c.header);
  list->setHeaderLabels(headers);
  for (const ListColumn& c : kListColumns) {
    list->headerItem()->setTextAlignment(c.column, Qt::AlignLeft | Qt::AlignVCenter);
    list->setColumnWidth(c.column, c.width);
  }
  ApplyFileListStyle(list, dpiX, dpiY);
}

}  // namespace

void ColourStaticControl(QWidget* control) {
  QPalette colours = control->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setColor(group, QPalette::WindowText, QColor::fromRgb(skin::kStaticText));
    colours.setColor(group, QPalette::ButtonText, QColor::fromRgb(skin::kStaticText));
    colours.setColor(group, QPalette::Text, QColor::fromRgb(skin::kStaticText));
    colours.setBrush(group, QPalette::Window, QColor::fromRgb(skin::kStaticBackground));
  }
  control->setPalette(colours);
  control->setAutoFillBackground(true);
}

void ApplyBurnWindowSkin(BurnWindow& window) {
  int dpiX = kNormalDpi;
  int dpiY = kNormalDpi;
  ReadScreenResolution(&window, &dpiX, &dpiY);
  WriteRunLog(QString::asprintf("DPI: X[%d] , Y[%d]", dpiX, dpiY));
  if (NeedsHighDpiLayout(dpiX)) ApplyHighDpiLayout(&window, dpiX, dpiY);
  FitCaption(window.SecureBurnCheck());

  PaintBackground(window);
  DressButtons(window);
  const QFont labelFont = LabelFont(dpiX, dpiY);
  for (int id : {kRecorderLabel, kTitleLabel, kProgressLabel}) window.Control(id)->setFont(labelFont);
  DressFileList(window.List(), dpiX, dpiY);
  ApplyLayoutTreeStyle(window.Tree(), dpiX, dpiY);
  ApplyProgressBarStyle(window.ProgressBar(), dpiX, dpiY);
}

void SetStartDisabledPicture(CBitmapButton& start, int bitmapId) {
  const int index = ImageIndex(kStartImages, bitmapId);
  if (index < 0) return;
  start.SetImages(ImageIndex(kStartImages, kBitmapStartNormal), ImageIndex(kStartImages, kBitmapStartPushed),
                  ImageIndex(kStartImages, kBitmapStartFocus), index);
}

}  // namespace zel
