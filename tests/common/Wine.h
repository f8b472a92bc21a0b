#pragma once
// Running the Windows build of the unpacking tool (or its test driver) under wine, in the prefix
// the "wine_prefix" ctest fixture made for this test run (scripts/wine-prefix.sh). Every run has
// a deadline and is killed when it passes it.

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace winetest {

struct WineRun {
  int exitCode = -1;
  bool finishedInTime = false;
  QByteArray out;
  QByteArray err;
};

// The 32-bit wine loader: the tool is a 32-bit program and the prefix a 32-bit one.
inline QString WineProgram() {
  const QString inPath = QStandardPaths::findExecutable(QStringLiteral("wine"));
  return inPath.isEmpty() ? QStringLiteral("/usr/lib/wine/wine") : inPath;
}

inline QString WinePrefix() { return qEnvironmentVariable("ZEL_WINEPREFIX"); }

// The environment of a wine program: the test run's prefix, no debug output, no display unless
// one is given.
inline QProcessEnvironment WineEnvironment(const QString& display = QString()) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("WINEPREFIX"), WinePrefix());
  env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
  env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  if (display.isEmpty())
    env.remove(QStringLiteral("DISPLAY"));
  else
    env.insert(QStringLiteral("DISPLAY"), display);
  return env;
}

// A Linux path as the tool sees it (wine's drive Z: is the Linux root).
inline QString WindowsPath(const QString& linuxPath) {
  return QStringLiteral("Z:") + QString(linuxPath).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// The Windows users folder of the prefix, on the Linux side.
inline QString WineUserFolder() {
  return WinePrefix() + QStringLiteral("/drive_c/users/") +
         qEnvironmentVariable("USER", QStringLiteral("root"));
}

inline WineRun RunWine(const QString& exe, const QStringList& args, const QByteArray& input = {},
                       int timeoutMs = 120000, const QString& workingFolder = QString()) {
  QProcess p;
  p.setProcessEnvironment(WineEnvironment());
  if (!workingFolder.isEmpty()) p.setWorkingDirectory(workingFolder);
  p.start(WineProgram(), QStringList{exe} + args);
  WineRun run;
  if (!p.waitForStarted(30000)) return run;
  p.write(input);
  p.closeWriteChannel();
  run.finishedInTime = p.waitForFinished(timeoutMs);
  if (!run.finishedInTime) {
    p.kill();
    p.waitForFinished(5000);
  }
  run.out = p.readAllStandardOutput();
  run.err = p.readAllStandardError();
  run.exitCode = run.finishedInTime && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return run;
}

}  // namespace winetest
