// The demonstration that `./dev run` shows without a display (scripts/demo.sh), run as a person
// runs it: what it prints must be true. The images it names hold the burns, the plain one the
// files and the secure one only the package, and the commands and the password it prints open
// the secure package.

#include "HostDriver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <optional>

namespace {

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The files below `folder` whose content holds `needle`.
QStringList FilesHolding(const QString& folder, const QByteArray& needle) {
  QStringList found;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString file = it.next();
    if (ReadAll(file).contains(needle)) found << file;
  }
  return found;
}

TEST(DemoTest, PrintsTheImageItBurnedThePasswordAndCommandsThatOpenThePackage) {
  HostDriver driver;
  ASSERT_TRUE(driver.Ready()) << "no staged host (ZEL_STAGE_DIR)";
  // The demonstration takes a build folder and runs the host from its stage.
  const QString build = driver.PathOf(QStringLiteral("build"));
  ASSERT_TRUE(QDir().mkpath(build));
  ASSERT_TRUE(QFile::link(driver.AppFolder(), build + QStringLiteral("/stage")));
  const QString demo = driver.PathOf(QStringLiteral("xdg/ZelBurnCtlUI/Demo"));
  const QString disc = demo + QStringLiteral("/demo-disc.iso");
  const QString secureDisc = demo + QStringLiteral("/demo-secure-disc.iso");

  const struct {
    const char* what;
    std::optional<QString> setting;  // ZEL_DEMO_PASSWORD
    QString password;
  } cases[] = {
      {"the default password", std::nullopt, QStringLiteral("Demo#2026-pass")},
      // Run again over the first run's disc; a quote and a backslash survive the script's quoting.
      {"a password of its own", QStringLiteral("Zq\"7\\x!long9"), QStringLiteral("Zq\"7\\x!long9")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "ZEL_DEMO_PASSWORD"})
      environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), driver.PathOf(QStringLiteral("xdg")));
    if (c.setting) environment.insert(QStringLiteral("ZEL_DEMO_PASSWORD"), *c.setting);
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("sh"),
              {qEnvironmentVariable("ZEL_SOURCE_DIR") + QStringLiteral("/scripts/demo.sh"), build});
    ASSERT_TRUE(run.waitForFinished(240000));
    const QString out = QString::fromUtf8(run.readAll());
    ASSERT_EQ(run.exitCode(), 0) << qPrintable(out);
    EXPECT_FALSE(out.contains(QStringLiteral("FAILED"))) << qPrintable(out);
    EXPECT_EQ(out.count(QStringLiteral("刻录成功")), 2) << qPrintable(out);

    // The images it names are the media it burned, one session each (the second run burns
    // fresh media again): the plain files on one, only the package on the other.
    EXPECT_TRUE(out.contains(QStringLiteral("\n  %1\n").arg(disc))) << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("\n  %1\n").arg(secureDisc))) << qPrintable(out);
    const QStringList plainFiles{
        QStringLiteral("/Project"),          QStringLiteral("/Project/README.md"),
        QStringLiteral("/Project/docs"),     QStringLiteral("/Project/docs/notes.txt"),
        QStringLiteral("/Project/pictures"), QStringLiteral("/Project/pictures/photo.jpg"),
        QStringLiteral("/figures.csv"),      QStringLiteral("/report.txt")};
    const struct {
      QString image;
      const char* volume;
    } media[] = {{disc, "'DEMO_DISC'"}, {secureDisc, "'DEMO_SECURE'"}};
    for (const auto& medium : media) {
      QProcess toc;
      toc.setProcessChannelMode(QProcess::MergedChannels);
      toc.start(QStringLiteral("xorriso"), {QStringLiteral("-indev"), medium.image, QStringLiteral("-toc")});
      ASSERT_TRUE(toc.waitForFinished(60000));
      const QByteArray said = toc.readAll();
      EXPECT_TRUE(said.contains(QByteArray("Volume id    : ") + medium.volume)) << said.toStdString();
      EXPECT_TRUE(said.contains("Media summary: 1 session,")) << said.toStdString();
    }
    EXPECT_EQ(ImagePaths(disc), plainFiles);
    const QStringList securePaths = ImagePaths(secureDisc);
    EXPECT_TRUE(securePaths.contains(QStringLiteral("/File.dat"))) << qPrintable(securePaths.join(u' '));
    for (const QString& plain : plainFiles) EXPECT_FALSE(securePaths.contains(plain)) << qPrintable(plain);
    EXPECT_TRUE(out.contains(QStringLiteral("\nThe password of the secure package: %1\n").arg(c.password)))
        << qPrintable(out);

    // The printed commands, run as printed, with the printed password typed into the last one.
    const qsizetype from = out.indexOf(QStringLiteral("type the password when it asks:\n"));
    ASSERT_GE(from, 0) << qPrintable(out);
    QStringList commands;
    for (const QString& line : out.mid(from).split(QLatin1Char('\n')).mid(1)) {
      if (!line.startsWith(QLatin1String("  "))) break;
      commands << line.trimmed();
    }
    ASSERT_EQ(commands.size(), 2) << qPrintable(out);
    for (int i = 0; i < commands.size(); ++i) {
      QProcess step;
      step.setProcessChannelMode(QProcess::MergedChannels);
      step.start(QStringLiteral("sh"), {QStringLiteral("-c"), commands[i]});
      ASSERT_TRUE(step.waitForStarted());
      if (i == commands.size() - 1) step.write(c.password.toUtf8() + '\n');
      step.closeWriteChannel();
      ASSERT_TRUE(step.waitForFinished(60000));
      EXPECT_EQ(step.exitCode(), 0) << qPrintable(commands[i]) << "\n" << step.readAll().toStdString();
    }
    // What the secure disc gave up before the password: the package, no clear copy.
    const QStringList opened =
        QDir(demo + QStringLiteral("/opened")).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_TRUE(opened.contains(QStringLiteral("File.dat"))) << qPrintable(opened.join(u' '));
    for (const char* plain : {"report.txt", "figures.csv", "Project"})
      EXPECT_FALSE(opened.contains(QLatin1String(plain))) << plain;
    const QString restored = demo + QStringLiteral("/opened/restored");
    EXPECT_EQ(ReadAll(restored + QStringLiteral("/report.txt")),
              QByteArray("Quarterly report\n\nAll figures are samples.\n"));
    EXPECT_EQ(ReadAll(restored + QStringLiteral("/Project/docs/notes.txt")),
              QByteArray("Notes of the project.\n"));
    EXPECT_EQ(ReadAll(restored + QStringLiteral("/Project/pictures/photo.jpg")),
              ReadAll(demo + QStringLiteral("/samples/Project/pictures/photo.jpg")));

    // Printed for the person who ran it, kept nowhere.
    EXPECT_EQ(FilesHolding(demo, c.password.toUtf8()), QStringList());
    EXPECT_EQ(FilesHolding(driver.AppFolder(), c.password.toUtf8()), QStringList());
  }
}

}  // namespace
