#pragma once
// What a disc's recipients read of an image file, through independent readers run in UTC: each
// item's modification time as 7z, isoinfo and xorriso take it from each of the three trees, the
// raw names of the Joliet tree, and whether Windows can create a name.

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <map>

namespace discreaders {

struct ReaderRun {
  int exitCode = -1;
  QByteArray out;
};

inline ReaderRun RunInUtc(const QString& program, const QStringList& args) {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("TZ"), QStringLiteral("UTC0"));
  process.setProcessEnvironment(env);
  process.start(program, args);
  ReaderRun run;
  if (!process.waitForStarted(10000)) return run;
  process.closeWriteChannel();
  process.waitForFinished(300000);
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = process.readAllStandardOutput();
  return run;
}

// Times as the readers print them with TZ=UTC0.
inline QString TimeText(const QDateTime& when) {
  return when.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// isoinfo -l gives the day only: "Mar  4 2021".
inline QString DayText(const QDateTime& when) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const QDate day = when.toTimeZone(QTimeZone::utc()).date();
  return QStringLiteral("%1 %2 %3")
      .arg(QString::fromLatin1(kMonths[day.month() - 1]))
      .arg(day.day(), 2)
      .arg(day.year());
}

// The tree xorriso reads (its -read_fs).
enum class Tree { RockRidge, Joliet, Iso9660 };

// Relative path → modification time of every item below the root as xorriso reads `tree`: the
// image extracted into `scratch` (which must not exist yet) and the extracted items' times.
inline std::map<QString, QString> XorrisoTimes(const QString& image, Tree tree, const QString& scratch) {
  const QString readFs = tree == Tree::RockRidge ? QStringLiteral("any")
                         : tree == Tree::Joliet  ? QStringLiteral("norock")
                                                 : QStringLiteral("ecma119");
  std::map<QString, QString> times;
  if (RunInUtc(QStringLiteral("osirrox"), {QStringLiteral("-read_fs"), readFs, QStringLiteral("-indev"),
                                           image, QStringLiteral("-extract"), QStringLiteral("/"), scratch})
          .exitCode != 0) {
    return times;
  }
  QDirIterator it(scratch, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    times[QDir(scratch).relativeFilePath(path)] = TimeText(it.fileInfo().lastModified());
  }
  return times;
}

// Relative path → modification time as `7z l -slt` lists them (7z takes the Joliet tree when the
// image has one).
inline std::map<QString, QString> SevenZipTimes(const QString& image) {
  std::map<QString, QString> times;
  QString path;
  bool listing = false;
  for (const QByteArray& line :
       RunInUtc(QStringLiteral("7z"), {QStringLiteral("l"), QStringLiteral("-slt"), image}).out.split('\n')) {
    if (line.startsWith("----------")) listing = true;
    if (!listing) continue;
    if (line.startsWith("Path = ")) path = QString::fromUtf8(line.mid(7));
    if (line.startsWith("Modified = ") && !path.isEmpty()) times[path] = QString::fromUtf8(line.mid(11));
  }
  return times;
}

// Path → day as `isoinfo -l` lists them, from the Joliet tree with `joliet`; names as recorded
// (ISO 9660 and Joliet file names end in ";1").
inline std::map<QString, QString> IsoinfoDays(const QString& image, bool joliet) {
  QStringList args{QStringLiteral("-l")};
  if (joliet) args << QStringLiteral("-J");
  args << QStringLiteral("-i") << image;
  std::map<QString, QString> days;
  QString folder;
  for (const QByteArray& line : RunInUtc(QStringLiteral("isoinfo"), args).out.split('\n')) {
    if (line.startsWith("Directory listing of ")) {
      folder = QString::fromUtf8(line.mid(21));
      continue;
    }
    const qsizetype close = line.indexOf("]  ");
    if (close < 0) continue;
    // isoinfo puts one space after each name.
    QByteArray name = line.mid(close + 3);
    if (name.endsWith(' ')) name.chop(1);
    if (name == "." || name == "..") continue;
    // "... 2048 Mar  4 2021 [" : the day is the 11 characters before the bracket.
    const qsizetype open = line.lastIndexOf('[', close);
    days[folder + QString::fromUtf8(name)] = QString::fromUtf8(line.mid(open - 12, 11));
  }
  return days;
}

// Every path of the Joliet tree with its names exactly as recorded (the version ";1" of files
// included), as xorriso lists them unmapped.
inline QStringList JolietPaths(const QString& image) {
  const ReaderRun run =
      RunInUtc(QStringLiteral("xorriso"),
               {QStringLiteral("-abort_on"), QStringLiteral("NEVER"), QStringLiteral("-joliet_map"),
                QStringLiteral("unmapped"), QStringLiteral("-read_fs"), QStringLiteral("norock"),
                QStringLiteral("-indev"), image, QStringLiteral("-find"), QStringLiteral("/")});
  QStringList paths;
  for (const QByteArray& line : run.out.split('\n')) {
    if (line.size() >= 2 && line.startsWith('\'') && line.endsWith('\'') && line != "'/'") {
      paths << QString::fromUtf8(line.mid(1, line.size() - 2));
    }
  }
  paths.sort();
  return paths;
}

// Whether Windows can create a file or folder of this name: none of < > : " / \ | ? * or U+0001
// to U+001F, no trailing dot or space, not a device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9,
// also with ¹ ² ³, in any case, with or without an extension).
inline bool WindowsCanCreate(const QString& name) {
  if (name.isEmpty() || name.endsWith(u'.') || name.endsWith(u' ')) return false;
  for (const QChar c : name) {
    if (c.unicode() < 0x20 || QStringView(u"<>:\"/\\|?*").contains(c)) return false;
  }
  QString stem = name.section(u'.', 0, 0).toUpper();
  while (stem.endsWith(u' ')) stem.chop(1);
  if (stem == u"CON" || stem == u"PRN" || stem == u"AUX" || stem == u"NUL") return false;
  const bool port = stem.size() == 4 && (stem.startsWith(u"COM") || stem.startsWith(u"LPT"));
  return !(port && QStringView(u"0123456789¹²³").contains(stem[3]));
}

}  // namespace discreaders
