#pragma once
// Runs xorriso, cdrskin and shell tools with the drive emulator preloaded; each test describes its drives in
// a config file of its own temporary folder and keeps the media images there.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct ToolRun {
  int exitCode = -1;
  QString output; // stdout and stderr together
};

// Texts in failure messages as text, not as arrays of characters.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << l.join(QLatin1Char('|')).toStdString(); }
inline void PrintTo(const QByteArray& b, std::ostream* os) { *os << b.size() << " bytes"; }

inline std::ostream& operator<<(std::ostream& os, const ToolRun& r) {
  return os << "exit " << r.exitCode << "\n" << r.output.toStdString();
}

// Bytes that differ in every position, so a sector read from the wrong place shows.
inline QByteArray PatternBytes(int size, std::uint32_t seed) {
  QByteArray data(size, Qt::Uninitialized);
  std::uint32_t x = seed;
  for (int i = 0; i < size; i++) {
    x = x * 1664525u + 1013904223u;
    data[i] = static_cast<char>(x >> 24);
  }
  return data;
}

// A profile as a test name: DVD+R-DL becomes DVD_PR_DL.
inline std::string RowName(const std::string& profile) {
  std::string name;
  for (char c : profile) name += c == '-' ? std::string("_") : c == '+' ? std::string("_P") : std::string(1, c);
  return name;
}

class MmcDriveTest : public ::testing::Test {
 protected:
  // Each tool gets this long before it counts as hung and is killed.
  static constexpr int kToolWaitMs = 180000;

  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString Path(const QString& rel) const { return dir_.filePath(rel); }

  // One drive per line, as MMCDRIVE_CONFIG describes them; "DIR/" in a line stands for the test's folder.
  void Configure(const QStringList& lines) {
    QFile f(Path(QStringLiteral("drives.conf")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (QString line : lines) f.write(line.replace(QStringLiteral("DIR/"), dir_.path() + QLatin1Char('/')).toUtf8() + '\n');
  }

  void WriteFile(const QString& rel, const QByteArray& data) {
    QFileInfo info(Path(rel));
    ASSERT_TRUE(QDir().mkpath(info.absolutePath()));
    QFile f(info.absoluteFilePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
  }

  QByteArray ReadFile(const QString& rel) const {
    QFile f(Path(rel));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  // The program with the emulator preloaded (or not), run in the test's folder.
  ToolRun Run(const QString& program, const QStringList& args, bool preload = true) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (preload) {
      env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(MMCDRIVE_LIBRARY));
      env.insert(QStringLiteral("MMCDRIVE_CONFIG"), Path(QStringLiteral("drives.conf")));
    } else {
      env.remove(QStringLiteral("LD_PRELOAD"));
    }
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir_.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    ToolRun r;
    if (!p.waitForStarted()) {
      r.output = QStringLiteral("cannot start ") + program;
      return r;
    }
    if (!p.waitForFinished(kToolWaitMs)) {
      p.kill();
      p.waitForFinished();
      r.output = QStringLiteral("hung: ") + program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QLatin1Char('\n');
    }
    r.output += QString::fromLocal8Bit(p.readAll());
    if (p.exitStatus() == QProcess::NormalExit) r.exitCode = p.exitCode();
    return r;
  }

  ToolRun Xorriso(const QStringList& args) const { return Run(QStringLiteral("xorriso"), args); }

  // The lines of a run that start with prefix, in order.
  static QStringList Lines(const ToolRun& r, const QString& prefix) {
    QStringList out;
    for (const QString& line : r.output.split(QLatin1Char('\n')))
      if (line.startsWith(prefix)) out << line;
    return out;
  }

  // One session of the medium in /dev/sr0 read back through the drive: the files xorriso lists, in its order,
  // and the bytes of the files asked for.
  struct Session {
    QStringList files;
    std::vector<QByteArray> contents;
  };
  Session ReadSession(int session, const QStringList& extract = {}) const {
    QStringList args{QStringLiteral("-osirrox"), QStringLiteral("on"),       QStringLiteral("-indev"),
                     QStringLiteral("/dev/sr0"), QStringLiteral("-load"),    QStringLiteral("session"),
                     QString::number(session),   QStringLiteral("-find"),    QStringLiteral("/"),
                     QStringLiteral("-type"),    QStringLiteral("f"),        QStringLiteral("--")};
    for (int i = 0; i < extract.size(); i++) {
      QFile::remove(Path(QStringLiteral("extracted%1").arg(i)));
      args << QStringLiteral("-extract") << extract[i] << Path(QStringLiteral("extracted%1").arg(i));
    }
    const ToolRun r = Xorriso(args);
    EXPECT_EQ(r.exitCode, 0) << r;
    Session s{Lines(r, QStringLiteral("'")), {}};
    for (int i = 0; i < extract.size(); i++) s.contents.push_back(ReadFile(QStringLiteral("extracted%1").arg(i)));
    return s;
  }

  QTemporaryDir dir_;
};
