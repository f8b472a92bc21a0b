// Pictures of the window for a person to look at, saved into the build folder:
// ui_window_96dpi.png and ui_window_120dpi.png.

#include "WindowFixture.h"

#include "ui/XrayProgressBarCtrl.h"

#include <QDir>
#include <QImage>

using namespace zel;


namespace {

class WindowScreenshotTest : public WindowTest, public testing::WithParamInterface<int> {};

TEST_P(WindowScreenshotTest, SavesAPicture) {
  const int dpi = GetParam();
  // The window is reopened so that its layout and fonts are built for this resolution.
  CloseWindow();
  OpenWindow(dpi, dpi);
  AddRecorder(QStringLiteral("dvd"));
  // Made before the drop, so that the folder dropped below already has a file in it.
  MakeFile(QStringLiteral("photos/1.jpg"), 300000);
  Drop({MakeFile(QStringLiteral("report.pdf"), 123456), Path(QStringLiteral("photos")),
        MakeFile(QStringLiteral("notes.txt"), 2000)});
  // No burn runs; the bar is set by hand to 40 of 100, so the picture shows it partly filled.
  window_->ProgressBar()->setRange(0, 100);
  window_->ProgressBar()->SetPos(40);
  window_->ProgressBar()->SetText(QStringLiteral("进度: 40%"));
  // Without the variable the picture goes to the current folder.
  const char* build = std::getenv("ZEL_BUILD_DIR");
  const QString folder = build != nullptr ? QString::fromLocal8Bit(build) : QDir::currentPath();
  const QString file = QDir(folder).filePath(QStringLiteral("ui_window_%1dpi.png").arg(dpi));
  const QImage picture = window_->grab().toImage();
  // The window keeps the same pixel size at both resolutions.
  EXPECT_EQ(picture.size(), QSize(794, 509));
  ASSERT_TRUE(picture.save(file)) << qPrintable(file);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, WindowScreenshotTest, testing::Values(96, 120));

}  // namespace
