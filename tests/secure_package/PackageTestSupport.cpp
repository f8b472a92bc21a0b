/*
 * Runs external programs and turns their output into values that a test can compare. Most readers
 * go through RunTool and parse its standard output line by line, so a result depends on the tool
 * as well as on the file under test. Failures usually come back as marker values such as
 * "<missing>", which make a later comparison fail with a readable text.
 */
#include "PackageTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <ostream>

namespace packagetest {

ToolRun RunTool(const QString& program, const QStringList& args, const QByteArray& input) {
  QProcess process;
  process.start(program, args);
  ToolRun run;
  if (!process.waitForStarted(30000)) {
    run.err = "cannot start " + program.toUtf8();
    // The exit code keeps its initial -1, so a program that did not start cannot pass for a
    // success.
    return run;
  }
  process.write(input);
  // Signals the end of input; a program that reads to the end would otherwise wait until the
  // timeout.
  process.closeWriteChannel();
  process.waitForFinished(120000);
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = process.readAllStandardOutput();
  run.err = process.readAllStandardError();
  return run;
}

void WriteFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(data);
}

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  // The marker keeps a file that cannot be opened apart from an empty one.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

std::map<QString, QByteArray> ReadTree(const QString& root) {
  std::map<QString, QByteArray> tree;
  // Hidden and system entries are included, so stray files show up in a comparison.
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  const QDir base(root);
  while (it.hasNext()) {
    const QString path = it.next();
    // Relative keys let trees under different roots compare equal.
    const QString relative = base.relativeFilePath(path);
    tree[relative] = it.fileInfo().isDir() ? QByteArray("<folder>") : ReadFile(path);
  }
  return tree;
}

QString StageDir() { return qEnvironmentVariable("ZEL_STAGE_DIR"); }

QString UnpackTool() { return StageDir() + "/Data/Burn/zelunzip"; }

void InstallBurnData(const QString& applicationFolder) {
  // Data must exist first, so that cp places Burn inside it. The -a option keeps modes and links.
  QDir().mkpath(applicationFolder + "/Data");
  RunTool("cp", {"-a", StageDir() + "/Data/Burn", applicationFolder + "/Data/"});
}

ToolRun ZipRead(const QStringList& args) {
  return RunTool(
      "python3",
      QStringList{qEnvironmentVariable("ZEL_SOURCE_DIR") + "/tests/secure_package/zipread.py"} + args);
}

std::vector<QByteArray> ZipNames(const QString& zip) {
  std::vector<QByteArray> names;
  const ToolRun run = ZipRead({"names", zip});
  for (const QByteArray& line : run.out.split('\n')) {
    // Names travel as hex, so any byte survives the line split: 612e747874 becomes a.txt.
    if (!line.isEmpty()) names.push_back(QByteArray::fromHex(line));
  }
  // A failed run adds an entry that no expected list contains.
  if (run.exitCode != 0) names.push_back("<zipfile failed: " + run.err + ">");
  return names;
}

Message Finished(HRESULT hr, const QString& text) { return {WM_BURN_FINISHED, hr, text}; }

std::intptr_t RecordingWindow::HandleMessage(std::uint32_t message, std::uintptr_t wParam,
                                             std::intptr_t lParam) {
  const auto* text = reinterpret_cast<const char16_t*>(lParam);
  // The text is copied, so the record does not depend on the sender's buffer.
  messages.push_back({message, HRESULT(std::uint32_t(wParam)), text ? QString::fromUtf16(text) : QString()});
  return 1;
}

bool WriteStream(IByteStream& stream, const QString& path) {
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    std::int64_t read = 0;
    if (Failed(stream.Read(buffer.data(), std::int64_t(buffer.size()), &read))) return false;
    // Zero bytes read marks the end of the stream.
    if (read == 0) return true;
    if (out.write(buffer.data(), read) != read) return false;
  }
}

QStringList FindPaths(const QString& image) {
  const ToolRun run = RunTool("xorriso", {"-indev", image, "-find", "/"});
  QStringList paths;
  for (const QByteArray& line : run.out.split('\n')) {
    QByteArray path = line.trimmed();
    if (path.startsWith('\'') && path.endsWith('\'')) path = path.mid(1, path.size() - 2);
    if (!path.isEmpty()) paths << QString::fromUtf8(path);
  }
  // Sorted, so comparisons do not depend on the tool's order.
  paths.sort();
  return paths;
}

QByteArray IsoFlags(const QString& image, const QByteArray& name, bool joliet) {
  QStringList args{"-l"};
  if (joliet) args << "-J";
  args << "-i" << image;
  const ToolRun run = RunTool("isoinfo", args);
  for (const QByteArray& line : run.out.split('\n')) {
    const QByteArray trimmed = line.trimmed();
    // Matching the bracket as well keeps a longer name with the same ending from being taken.
    if (trimmed.endsWith("]  " + name)) {
      const qsizetype close = trimmed.lastIndexOf(']');
      // In "23 02]  DATA" the two characters before the bracket give "02".
      return trimmed.mid(close - 2, 2);
    }
  }
  return "missing";
}

}  // namespace packagetest

std::ostream& operator<<(std::ostream& os, const packagetest::Message& m) {
  return os << (m.id == WM_BURN_STATUS ? "STATUS" : "FINISHED") << "(0x" << std::hex << std::uint32_t(m.hr)
            << std::dec << ", " << m.text.toStdString() << ")";
}
