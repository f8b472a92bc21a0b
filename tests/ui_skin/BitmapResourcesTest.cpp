// The embedded pictures: every id at its size, the stated colours of the row and header pictures,
// registration and release, and a generator whose output is the same bytes on every run.

#include "SkinTestApp.h"

#include "resources/BitmapIds.h"
#include "resources/Resources.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zel;


namespace {

// Runs over the kPluginBitmaps table, so a picture added there is covered without touching the
// test. The first id that fails to load ends the test, while a wrong size is reported and the loop
// goes on.
TEST(BitmapResources, EveryPictureLoadsAtItsSize) {
  for (const BitmapInfo& info : kPluginBitmaps) {
    const QImage image = LoadBitmapResource(info.id);
    ASSERT_FALSE(image.isNull()) << info.id;
    EXPECT_EQ(image.size(), QSize(info.width, info.height)) << info.id;
  }
  // An id without a picture has to come back as a null image.
  EXPECT_TRUE(LoadBitmapResource(103).isNull());
  EXPECT_TRUE(LoadBitmapResource(-1).isNull());
}

// Expected colours of one picture at row 0 and at row 21.
struct Gradient {
  int id;
  QRgb top;
  QRgb bottom;
};

TEST(BitmapResources, RowAndHeaderPicturesHaveTheirColours) {
  const Gradient cases[] = {
      {kBitmapListRow, qRgb(255, 255, 255), qRgb(221, 229, 232)},
      {kBitmapHeaderBackground, qRgb(249, 249, 249), qRgb(220, 223, 223)},
      {kBitmapListRowSelected, qRgb(240, 248, 250), qRgb(227, 242, 246)},
  };
  for (const Gradient& c : cases) {
    const QImage image = LoadBitmapResource(c.id).convertToFormat(QImage::Format_RGB32);
    for (int x : {0, 300, 614}) {
      // qRgb sets the alpha byte to 0xff, so the mask is needed: qRgb(249, 249, 249) is 0xfff9f9f9
      // and compares as 0xf9f9f9.
      EXPECT_EQ(Rgb(image, x, 0), c.top & 0xffffff) << c.id << " x " << x;
      EXPECT_EQ(Rgb(image, x, 21), c.bottom & 0xffffff) << c.id << " x " << x;
    }
  }
  // The unselected row is white down to its 1-pixel line.
  const QImage row = LoadBitmapResource(kBitmapListRow).convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(Rgb(row, 10, 20), 0xffffffu);
}

// Registration is shared by the whole process, so the pictures have to be back before the next
// test runs. The checks before the registration are EXPECTs, which lets a failure still reach it.
TEST(BitmapResources, ReleaseRemovesThePicturesAndRegisterBringsThemBack) {
  ReleasePluginResources();
  EXPECT_TRUE(LoadBitmapResource(kBitmapProgressFill).isNull());
  EXPECT_TRUE(LoadBitmapResource(kBitmapWindowBackground).isNull());
  ASSERT_TRUE(RegisterPluginResources());
  // Registering a second time must succeed as well.
  EXPECT_TRUE(RegisterPluginResources());
  EXPECT_EQ(LoadBitmapResource(kBitmapWindowBackground).size(), QSize(794, 509));
}

// Returns the generator's exit code, or -1 when it did not start, crashed or ran longer than 60
// seconds. On a failed wait *errors keeps its earlier text.
int RunGenerator(const QStringList& arguments, QString* errors) {
  QProcess generator;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  generator.setProcessEnvironment(environment);
  generator.start(QStringLiteral(ZEL_BITMAPGEN), arguments);
  if (!generator.waitForFinished(60000)) return -1;
  *errors = QString::fromUtf8(generator.readAllStandardError());
  return generator.exitStatus() == QProcess::NormalExit ? generator.exitCode() : -1;
}

// The two runs are compared as file bytes, but the embedded pictures only as pixels.
TEST(BitmapGenerator, ProducesTheSameBytesOnEveryRunAndWhatIsEmbedded) {
  QTemporaryDir first;
  QTemporaryDir second;
  ASSERT_TRUE(first.isValid() && second.isValid());
  QString errors;
  ASSERT_EQ(RunGenerator({first.path()}, &errors), 0) << errors.toStdString();
  ASSERT_EQ(RunGenerator({second.path()}, &errors), 0) << errors.toStdString();
  for (const BitmapInfo& info : kPluginBitmaps) {
    const QString name = QStringLiteral("/%1.png").arg(info.id);
    QFile a(first.path() + name);
    QFile b(second.path() + name);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly)) << info.id;
    const QByteArray bytes = a.readAll();
    EXPECT_EQ(bytes, b.readAll()) << info.id;
    // QImage comparison also depends on the pixel format, so both sides are brought to ARGB32
    // first.
    const QImage generated = QImage::fromData(bytes, "PNG").convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(generated, LoadBitmapResource(info.id).convertToFormat(QImage::Format_ARGB32)) << info.id;
  }
  QFile qrc(first.path() + QStringLiteral("/bitmaps.qrc"));
  ASSERT_TRUE(qrc.open(QIODevice::ReadOnly));
  EXPECT_TRUE(qrc.readAll().contains("<qresource prefix=\"/ZelBurnCtlUI/bitmaps\">"));
}

TEST(BitmapGenerator, RefusesAMissingOrUnusableFolder) {
  QString errors;
  EXPECT_EQ(RunGenerator({}, &errors), 1);
  EXPECT_TRUE(errors.contains(QStringLiteral("usage: zel_bitmapgen <output folder>")))
      << errors.toStdString();

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A path below a plain file can't be created whatever the user's permissions are, so the failure
  // doesn't depend on who runs the test.
  const QString file = dir.filePath(QStringLiteral("plain-file"));
  QFile blocker(file);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const QString below = file + QStringLiteral("/bitmaps");
  EXPECT_EQ(RunGenerator({below}, &errors), 1);
  EXPECT_TRUE(errors.contains(QStringLiteral("cannot create ") + below)) << errors.toStdString();
}

}  // namespace
