// A plain burn through the real host keeps every file's permission bits on the disc (Rock Ridge),
// whether the file was added on its own or inside a folder: a script stays executable.

#include "HostDriver.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Asks xorriso for an `ls -ld` style line about one path and keeps its first ten characters, the
// type letter and nine permission letters, as in "-rwxr-xr-x". If xorriso can't be started or runs
// past a minute, the text "timeout" comes back, which matches no expected mode.
QByteArray ModeOnDisc(const QString& image, const QString& path) {
  QProcess xorriso;
  xorriso.start(QStringLiteral("xorriso"), {QStringLiteral("-indev"), image, QStringLiteral("-find"), path,
                                            QStringLiteral("-exec"), QStringLiteral("lsdl")});
  if (!xorriso.waitForFinished(60000)) return "timeout";
  return xorriso.readAllStandardOutput().left(10);
}

TEST(ModesOnTheDisc, ScriptsAddedAloneOrInAFolderStayExecutable) {
  HostDriver driver;
  ASSERT_TRUE(driver.Ready()) << "no staged host (ZEL_STAGE_DIR)";
  // The three modes differ (0755, 0600 and 0750), so one default mode given to every file could
  // not pass. The first two files land in the root of the disc; the third arrives inside its
  // folder and keeps the folder's name in its path.
  const struct {
    const char* relative;
    QFileDevice::Permissions mode;
    const char* onDisc;
    const char* shown;
  } files[] = {
      {"src/run.sh",
       QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
           QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther,
       "/run.sh", "-rwxr-xr-x"},
      {"src/private.txt", QFileDevice::ReadOwner | QFileDevice::WriteOwner, "/private.txt", "-rw-------"},
      {"src/tools/build.sh",
       QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
           QFileDevice::ExeGroup,
       "/tools/build.sh", "-rwxr-x---"},
  };
  for (const auto& f : files) {
    const QString path = driver.MakeFile(QString::fromLatin1(f.relative), "#!/bin/sh\necho hello\n");
    // Setting the bits explicitly makes the test independent of the umask.
    ASSERT_TRUE(QFile::setPermissions(path, f.mode));
  }
  const QString image = driver.PathOf(QStringLiteral("dvd.iso"));
  const HostRun run = driver.Run(QStringLiteral("virtual name=dvd,file=%1,state=blank\n"
                                                "recorders-wait 1\n"
                                                "add-files src/run.sh src/private.txt\n"
                                                "drop src/tools\n"
                                                "start\n"
                                                "wait-finished 60000\n")
                                     .arg(image));
  ASSERT_TRUE(run.finishedInTime);
  EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
  EXPECT_EQ(run.BoxTexts(), QStringList{QStringLiteral("刻录成功")});
  // QByteArray's == compares the characters behind `f.shown`, not the pointers, and a mismatch
  // names the path on the disc.
  for (const auto& f : files)
    EXPECT_EQ(ModeOnDisc(image, QString::fromLatin1(f.onDisc)), f.shown) << f.onDisc;
}

}  // namespace
