// Pictures of the whole window in its own look, for a person to look at, saved into
// <build>/screenshots: skin_window_<state>_<dpi>dpi.png for the idle window, a burn in progress
// and a folder view, at 96 and 120 dpi, and zh_window_<state>_<dpi>dpi.png under zh_CN at 96 and
// 144 dpi. Each picture is also checked for the skin's pieces or for whole texts.

#include "../ui_window/WindowFixture.h"

#include "burn/BurnJob.h"
#include "core/ScriptBridge.h"
#include "core/WindowChannel.h"
#include "layout/FileInfo.h"
#include "resources/BitmapIds.h"
#include "resources/PwdDialogTable.h"
#include "resources/Resources.h"
#include "resources/SkinColors.h"
#include "ui/BitmapButton.h"
#include "ui/LayoutViews.h"
#include "ui/PwdDialog.h"
#include "ui/StatusLabel.h"
#include "ui/XrayEdit.h"
#include "ui/XrayProgressBarCtrl.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <condition_variable>
#include <mutex>

using namespace zel;


namespace {

QString ScreenshotFolder() {
  const char* build = std::getenv("ZEL_BUILD_DIR");
  const QString root = build != nullptr ? QString::fromLocal8Bit(build) : QDir::currentPath();
  const QString folder = QDir(root).filePath(QStringLiteral("screenshots"));
  QDir().mkpath(folder);
  return folder;
}

QRgb At(const QImage& image, const QPoint& point) { return image.pixel(point) & 0xffffff; }

// Dark text on the light dialog body.
QRect InkBoundsOf(const QImage& image, const QRect& area) {
  QRect bounds;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (qGray(image.pixel(x, y)) < 160) bounds |= QRect(x, y, 1, 1);
  return bounds;
}

class SkinScreenshotTest : public WindowTest, public testing::WithParamInterface<int> {
 protected:
  void OpenAt(int dpi) {
    CloseWindow();
    OpenWindow(dpi, dpi);
    AddRecorder(QStringLiteral("bd"), QStringLiteral("type=BD-RE,state=blank,product=BD-RE BH16NS40"));
  }

  void FillLayout() {
    MakeFile(QStringLiteral("项目资料/设计说明.docx"), 245760);
    MakeFile(QStringLiteral("项目资料/会议纪要.txt"), 3072);
    MakeFile(QStringLiteral("项目资料/图片/封面.png"), 512000);
    Drop({Path(QStringLiteral("项目资料")), MakeFile(QStringLiteral("季度报告.pdf"), 1843200),
          MakeFile(QStringLiteral("readme.txt"), 2000), MakeFile(QStringLiteral("数据备份.zip"), 73400320)});
    ASSERT_EQ(RowNames().size(), 3);
  }

  QImage Save(const QString& state) {
    QCoreApplication::processEvents();
    const QImage picture = window_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString file = QDir(ScreenshotFolder())
                             .filePath(QStringLiteral("skin_window_%1_%2dpi.png").arg(state).arg(GetParam()));
    EXPECT_TRUE(picture.save(file)) << qPrintable(file);
    EXPECT_EQ(picture.size(), QSize(794, 509));
    return picture;
  }

  // The control's own render sits in the window's picture at the control's place.
  void ExpectFrameAround(const QImage& picture, QWidget* control) {
    const QRect r = control->geometry();
    for (const QPoint& p :
         {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight(), QPoint(r.center().x(), r.top())})
      EXPECT_EQ(At(picture, p), skin::kFrame & 0xffffff) << control->objectName().toStdString();
  }

  void ExpectButtonFace(const QImage& picture, int bitmapId) {
    const QImage face = LoadBitmapResource(bitmapId).convertToFormat(QImage::Format_RGB32);
    const QPoint origin = window_->StartButton()->geometry().topLeft();
    ASSERT_EQ(window_->StartButton()->size(), face.size());
    for (int y = 0; y < face.height(); ++y)
      for (int x = 0; x < face.width(); ++x)
        ASSERT_EQ(At(picture, origin + QPoint(x, y)), face.pixel(x, y) & 0xffffff)
            << bitmapId << " at " << x << "," << y;
  }
};

TEST_P(SkinScreenshotTest, Idle) {
  OpenAt(GetParam());
  const QImage picture = Save(QStringLiteral("idle"));
  ExpectButtonFace(picture, window_->StartButton()->hasFocus() ? kBitmapStartFocus : kBitmapStartNormal);
  ExpectFrameAround(picture, window_->TitleEdit());
  ExpectFrameAround(picture, window_->ProgressBar());
  // The background picture shows where no control is.
  const QImage background = LoadBitmapResource(kBitmapWindowBackground).convertToFormat(QImage::Format_RGB32);
  for (const QPoint& p : {QPoint(3, 3), QPoint(790, 505)})
    EXPECT_EQ(At(picture, p), background.pixel(p) & 0xffffff);
}

TEST_P(SkinScreenshotTest, FolderView) {
  OpenAt(GetParam());
  FillLayout();
  QTreeWidgetItem* folder = Node(QStringLiteral("项目资料"));
  ASSERT_NE(folder, nullptr);
  ClickNode(folder);
  ASSERT_EQ(RowNames(), (QStringList{QStringLiteral("图片"), QStringLiteral("会议纪要.txt"),
                                     QStringLiteral("设计说明.docx")}));
  ClickRow(1);
  const QImage picture = Save(QStringLiteral("folder"));
  // The selected row's picture under the second row, the normal one under the first.
  LayoutList* list = window_->List();
  const QPoint viewport = list->viewport()->mapTo(window_, QPoint(0, 0));
  const QRect first = list->visualItemRect(list->topLevelItem(0)).translated(viewport);
  const QRect second = list->visualItemRect(list->topLevelItem(1)).translated(viewport);
  EXPECT_EQ(At(picture, QPoint(first.left() + 150, first.bottom())), skin::kListRowLine & 0xffffff);
  EXPECT_EQ(At(picture, QPoint(second.left() + 150, second.top())), qRgb(240, 248, 250) & 0xffffff);
}

TEST_P(SkinScreenshotTest, BurnInProgress) {
  OpenAt(GetParam());
  FillLayout();
  // A worker that reports like the real one, then holds until the picture is taken.
  std::mutex lock;
  std::condition_variable changed;
  bool release = false;
  SetBurnWorkerEntry([&](IBurnWindow& burn) {
    burn.BurningStarted();
    WindowChannel::SendStatus(burn.Window(), QStringLiteral("正在创建文件系统..."));
    // A quarter written; the sector count differs per resolution, because the progress handler
    // sets the range only when the count changes from the one it remembers process-wide.
    WriteProgress progress{};
    progress.sectorCount = 40 * GetParam();
    progress.startLba = 100;
    progress.lastWrittenLba = 100 + progress.sectorCount / 4;
    WindowChannel::Send(burn.Window(), WM_BURN_PROGRESS, 4, reinterpret_cast<std::intptr_t>(&progress));
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return release; });
    burn.BurningEnded();
  });
  Command(1002);
  ASSERT_TRUE(WaitFor([&] { return window_->ProgressBar()->text() == QStringLiteral("进度: 25%"); }));
  const QImage picture = Save(QStringLiteral("burning"));
  ExpectButtonFace(picture, kBitmapStartBurning);
  // The status line shows the write's figures, not the text from before the write.
  const std::int64_t sectors = 40 * GetParam();
  EXPECT_EQ(window_->StatusLine()->text(), QStringLiteral("正在写入 %1 / %2")
                                               .arg(SizeTextFor(std::uint64_t(sectors / 4) * 2048),
                                                    SizeTextFor(std::uint64_t(sectors) * 2048)));
  // The fill ends a quarter of the way along the bar's inner area: the columns whose centre lies
  // inside inner width × 0.25.
  const QRect inner = window_->ProgressBar()->geometry().adjusted(2, 2, -2, -2);
  const int edge = inner.left() + int(std::ceil(inner.width() * 0.25 - 0.5));
  EXPECT_NE(At(picture, QPoint(edge - 1, inner.center().y())), 0xffffffu);
  EXPECT_EQ(At(picture, QPoint(edge, inner.center().y())), 0xffffffu);
  {
    std::lock_guard<std::mutex> hold(lock);
    release = true;
  }
  changed.notify_all();
  ASSERT_TRUE(WaitFor([&] { return !window_->workerRunning(); }));
}

TEST_P(SkinScreenshotTest, PasswordDialog) {
  OpenAt(GetParam());
  CPwdDialog dialog(window_);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTest::keyClicks(dialog.Control(pwdcontrols::kPasswordEdit), QStringLiteral("Secret-2026"));
  QTest::keyClicks(dialog.Control(pwdcontrols::kConfirmEdit), QStringLiteral("Secret-20"));
  auto* level = qobject_cast<QComboBox*>(dialog.Control(pwdcontrols::kLevelCombo));
  ASSERT_NE(level, nullptr);
  level->setCurrentIndex(level->findText(QStringLiteral("机密")));
  QCoreApplication::processEvents();
  const QImage picture = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(picture.size(), QSize(340, 240));
  const QString folder = ScreenshotFolder();
  EXPECT_TRUE(picture.save(QDir(folder).filePath(QStringLiteral("skin_password_%1dpi.png").arg(GetParam()))));

  // The dialog over the window, as the user sees it.
  QImage scene = window_->grab().toImage().convertToFormat(QImage::Format_RGB32);
  {
    QPainter painter(&scene);
    painter.drawImage(window_->mapFromGlobal(dialog.geometry().topLeft()), picture);
  }
  EXPECT_TRUE(scene.save(
      QDir(folder).filePath(QStringLiteral("skin_password_over_window_%1dpi.png").arg(GetParam()))));

  const QImage background =
      LoadBitmapResource(kBitmapPasswordBackground).convertToFormat(QImage::Format_RGB32);
  for (const QPoint& p : {QPoint(5, 5), QPoint(20, 220), QPoint(330, 200)})
    EXPECT_EQ(At(picture, p), background.pixel(p) & 0xffffff);
  const QImage close = LoadBitmapResource(kBitmapCloseButtonNormal).convertToFormat(QImage::Format_RGB32);
  const QPoint closeAt = dialog.Control(pwdcontrols::kCloseButton)->geometry().topLeft();
  for (int y = 0; y < close.height(); ++y)
    for (int x = 0; x < close.width(); ++x)
      ASSERT_EQ(At(picture, closeAt + QPoint(x, y)), close.pixel(x, y) & 0xffffff) << x << "," << y;
  // The background's labels stand on the rows of their controls, ending left of them.
  for (int id : {pwdcontrols::kPasswordEdit, pwdcontrols::kConfirmEdit, pwdcontrols::kLevelCombo}) {
    const QRect control = dialog.Control(id)->geometry();
    const QRect ink =
        InkBoundsOf(background, QRect(16, control.top() - 4, control.left() - 16, control.height() + 8));
    ASSERT_FALSE(ink.isEmpty()) << id;
    EXPECT_LE(std::abs((ink.top() + ink.bottom() + 1) - (control.top() + control.bottom() + 1)), 3) << id;
    EXPECT_LT(ink.right(), control.left()) << id;
    EXPECT_GE(ink.right(), control.left() - 12) << id;
  }
}

INSTANTIATE_TEST_SUITE_P(Resolutions, SkinScreenshotTest, testing::Values(96, 120),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "dpi";
                         });

}  // namespace

namespace {

// The window under zh_CN as a Chinese user meets it, saved as zh_window_<state>_<dpi>dpi.png: a
// layout while idle (the capacity meter), a write in progress (the live figures) and the open
// dialog in Chinese. Every text in them must be whole: the views shorten theirs with "…", the
// status line and the meter fit theirs.
class ChineseScreenshotTest : public SkinScreenshotTest {
 protected:
  void SetUp() override {
    QLocale::setDefault(QLocale(QStringLiteral("zh_CN")));
    SkinScreenshotTest::SetUp();
  }
  void TearDown() override {
    SkinScreenshotTest::TearDown();
    QLocale::setDefault(QLocale::c());
  }

  QImage SaveZh(const QImage& picture, const QString& state) {
    const QString file = QDir(ScreenshotFolder())
                             .filePath(QStringLiteral("zh_window_%1_%2dpi.png").arg(state).arg(GetParam()));
    EXPECT_TRUE(picture.save(file)) << qPrintable(file);
    return picture;
  }

  void ExpectWholeTexts() {
    auto* status = qobject_cast<StatusLabel*>(window_->StatusLine());
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->TextFits()) << status->text().toStdString();
    const CXrayProgressBarCtrl* bar = window_->ProgressBar();
    if (bar->IsMeter()) {
      EXPECT_LE(QFontMetrics(bar->font()).horizontalAdvance(bar->text()), bar->width() - 8)
          << bar->text().toStdString();
    }
  }
};

TEST_P(ChineseScreenshotTest, LayoutWhileIdle) {
  CloseWindow();
  OpenWindow(GetParam(), GetParam());
  AddRecorder(QStringLiteral("dvd"), QStringLiteral("type=DVD+R,state=blank"));
  FillLayout();
  ASSERT_TRUE(WaitFor([&] { return window_->ProgressBar()->IsMeter(); }));
  EXPECT_TRUE(window_->ProgressBar()->text().startsWith(QStringLiteral("已用 ")));
  ExpectWholeTexts();
  SaveZh(window_->grab().toImage(), QStringLiteral("layout"));
}

TEST_P(ChineseScreenshotTest, WriteInProgress) {
  CloseWindow();
  OpenWindow(GetParam(), GetParam());
  AddRecorder(QStringLiteral("dvd"), QStringLiteral("type=DVD+R,state=blank,speed=1000"));
  Drop({MakeFile(QStringLiteral("数据备份.bin"), 8000000), MakeFile(QStringLiteral("季度报告.pdf"), 20000)});
  Command(1002);
  ASSERT_TRUE(WaitFor([&] { return Status().contains(QStringLiteral("/s, 剩余 ")); }, 20000))
      << Status().toStdString();
  ExpectWholeTexts();
  SaveZh(window_->grab().toImage(), QStringLiteral("writing"));
  ASSERT_TRUE(WaitFor([&] { return !window_->workerRunning(); }, 30000));
}

TEST_P(ChineseScreenshotTest, OpenDialog) {
  CloseWindow();
  OpenWindow(GetParam(), GetParam());
  AddRecorder(QStringLiteral("dvd"));
  // The real dialog, not the test's answers.
  bridge_->setObjectName(QString());
  QImage picture;
  QStringList buttons;
  QTimer::singleShot(300, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    dialog->resize(640, 420);
    QCoreApplication::processEvents();
    picture = dialog->grab().toImage();
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) buttons << button->text();
    dialog->reject();
  });
  Command(40004);
  bridge_->setObjectName(QLatin1StringView(kScriptBridgeName));
  ASSERT_FALSE(picture.isNull());
  SaveZh(picture, QStringLiteral("open_dialog"));
  EXPECT_TRUE(buttons.contains(QStringLiteral("取消"))) << buttons.join(QLatin1Char(',')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Resolutions, ChineseScreenshotTest, testing::Values(96, 144),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "dpi";
                         });

}  // namespace
