/*
 * Runs archive tools and a Python checker on the archives that tests build, and makes and measures
 * the files used for comparison. The external programs go through RunProgram; Inspect and
 * InspectSummary parse the checker's JSON, and CheckWithReaders puts one archive through 7z, unzip
 * and bsdtar. Several helpers report failures as GoogleTest expectations, so they belong inside a
 * running test. A failed ASSERT leaves only the helper it stands in, and the caller carries on.
 */
#include "secure_zip/ZipTestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

// Collects all output in memory, so a tool that prints gigabytes needs a redirect. After a failed
// start or a timeout, `exitCode` keeps the initial value from ProcessResult.
ProcessResult RunProgram(const QString& program, const QStringList& args, int timeoutMs) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // A fixed locale keeps messages that tests search for, such as "Everything is Ok", untranslated,
  // and file names in UTF-8.
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  p.setProcessEnvironment(env);
  // A tool that asks for a password meets end of input instead of waiting for the timeout.
  p.setStandardInputFile(QProcess::nullDevice());
  p.start(program, args);
  ProcessResult r;
  if (!p.waitForStarted(30000)) return r;
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    // Waits for the killed process to end before QProcess is destroyed.
    p.waitForFinished();
    r.err = "timed out";
    return r;
  }
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  // After a crash exitCode() has no valid value, so -1 stands in and can't pass for success.
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return r;
}

QByteArray NativePath(const QString& path) { return QFile::encodeName(path); }

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// A file that can't be opened gives the same empty result as an empty file.
QByteArray ReadBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

QString Sha256Hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

std::uint32_t Crc32(const QByteArray& bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<std::size_t>(bytes.size())));
}

void SetTimes(const QString& path, std::int64_t mtime, std::int64_t atime) {
  // utimensat expects the access time first, the reverse of this function's parameters.
  struct timespec ts[2] = {{static_cast<time_t>(atime), 0}, {static_cast<time_t>(mtime), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, NativePath(path).constData(), ts, 0), 0);
}

SourceTimes TimesOf(const QString& path) {
  // statx is used because plain stat on Linux has no creation time.
  struct statx st {};
  SourceTimes t;
  if (::statx(AT_FDCWD, NativePath(path).constData(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return t;
  t.mtime = st.stx_mtime.tv_sec;
  t.atime = st.stx_atime.tv_sec;
  // The mask tells whether the file system supplied a creation time; if not, the modification time
  // takes its place.
  t.creation = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : t.mtime;
  return t;
}

// Makes compressible text of exactly `size` bytes, the same for the same seed within one build.
// Every ninth word is followed by a number and a line end.
QByteArray TextLike(std::size_t size, std::uint64_t seed) {
  static const char* const kWords[] = {"the",      "disc",   "burn",    "archive",  "layout",   "folder",
                                       "file",     "policy", "secure",  "package",  "record",   "session",
                                       "medium",   "writer", "entry",   "deflate",  "window",   "cancel",
                                       "progress", "audit",  "level",   "image",    "recorder", "password",
                                       "stream",   "header", "central", "directory"};
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  std::uniform_int_distribution<int> number(0, 99999);
  QByteArray out;
  out.reserve(static_cast<qsizetype>(size + 16));
  std::size_t line = 0;
  while (static_cast<std::size_t>(out.size()) < size) {
    out += kWords[pick(rng)];
    if (++line % 9 == 0) {
      out += ' ';
      out += QByteArray::number(number(rng));
      out += ".\n";
    } else {
      out += ' ';
    }
  }
  // The loop stops only at or past `size`, so the last word may run over and is cut here.
  out.truncate(static_cast<qsizetype>(size));
  return out;
}

QByteArray RandomBytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
  std::size_t i = 0;
  // Takes 8 bytes from each draw, then one draw per leftover byte: 20 bytes need two full draws
  // and four single ones.
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
  for (; i < size; ++i) out[static_cast<qsizetype>(i)] = static_cast<char>(rng());
  return out;
}

QJsonObject Inspect(const QString& archive, const QByteArray& password, qint64 hashLimit) {
  QStringList args{QStringLiteral(ZEL_ZIPCHECK_SCRIPT), archive};
  // Joined with "=" so that a password starting with a dash isn't read as an option.
  if (!password.isEmpty()) args << QStringLiteral("--password=") + QString::fromLatin1(password);
  // A negative limit leaves the option out and the script's own default applies.
  if (hashLimit >= 0) args << QStringLiteral("--hash-limit") << QString::number(hashLimit);
  const ProcessResult r = RunProgram(QStringLiteral("python3"), args);
  EXPECT_EQ(r.exitCode, 0) << "zipfile rejected " << archive.toStdString() << ": " << r.err.toStdString();
  // Output that isn't JSON gives an empty object, so the caller's checks fail without a crash.
  return QJsonDocument::fromJson(r.out).object();
}

QJsonObject InspectSummary(const QString& archive) {
  const ProcessResult r = RunProgram(
      QStringLiteral("python3"), {QStringLiteral(ZEL_ZIPCHECK_SCRIPT), archive, QStringLiteral("--summary")});
  EXPECT_EQ(r.exitCode, 0) << "zipfile rejected " << archive.toStdString() << ": " << r.err.toStdString();
  return QJsonDocument::fromJson(r.out).object();
}

// Computes the CRC of a sparse file without reading its holes, so a file of over 4 GiB with a few
// marks takes little time. `at` moves from one data range to the next, and each hole is joined in
// before the data behind it.
std::uint32_t FileCrc32(const QString& path) {
  const int fd = ::open(NativePath(path).constData(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  if (fd < 0) return 0;
  struct stat st {};
  ::fstat(fd, &st);
  const off_t size = st.st_size;
  constexpr std::size_t kBlock = 1 << 20;
  std::vector<unsigned char> buffer(kBlock);
  const std::vector<unsigned char> zeros(kBlock, 0);
  // Computed once and reused: a 4 GiB hole takes 4096 combine steps instead of 4 GiB of zeros run
  // through the CRC.
  const uLong zeroBlockCrc = crc32_z(0, zeros.data(), kBlock);
  uLong crc = crc32_z(0, nullptr, 0);
  off_t at = 0;
  while (at < size) {
    off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) data = size;  // only a hole is left
    // The hole [at, data): zeros, joined in without reading.
    for (off_t left = data - at; left > 0;) {
      // A hole of 2.5 MiB takes two combine steps, and the last 512 KiB go through crc32_z as real
      // zeros.
      const std::size_t n = static_cast<std::size_t>(std::min<off_t>(left, kBlock));
      crc = n == kBlock ? crc32_combine(crc, zeroBlockCrc, static_cast<z_off_t>(n))
                        : crc32_z(crc, zeros.data(), n);
      left -= static_cast<off_t>(n);
    }
    if (data >= size) break;
    // The end of the file counts as a hole, so data that reaches the end gives `size` here.
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    for (off_t pos = data; pos < hole;) {
      const ssize_t n =
          ::pread(fd, buffer.data(), static_cast<std::size_t>(std::min<off_t>(hole - pos, kBlock)), pos);
      EXPECT_GT(n, 0);
      // Without this break a failed or empty read would repeat forever, as `pos` would not move.
      if (n <= 0) break;
      crc = crc32_z(crc, buffer.data(), static_cast<std::size_t>(n));
      pos += n;
    }
    at = hole;
  }
  ::close(fd);
  return static_cast<std::uint32_t>(crc);
}

bool LongTests() { return qgetenv("ZEL_LONG_TESTS") == "1"; }

namespace {

// Folders get a trailing slash and no content, files their bytes, the same form as the expected
// maps. Hidden names are listed too, so an unexpected dot file changes the count.
ExpectedContent ReadTree(const QString& root) {
  ExpectedContent found;
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info = it.fileInfo();
    const QByteArray rel = QFile::encodeName(QDir(root).relativeFilePath(path));
    if (info.isDir())
      found[rel + '/'] = std::nullopt;
    else
      found[rel] = ReadBytes(path);
  }
  return found;
}

}  // namespace

void CheckWithReaders(const QString& archive, const QByteArray& password, const ExpectedContent& expected,
                      Extraction extraction) {
  const QString pw = QString::fromLatin1(password);
  QStringList sevenZip{QStringLiteral("t"), archive};
  // 7z takes the password in the same argument as -p, while the other two tools take it as the
  // next one.
  if (!password.isEmpty()) sevenZip << QStringLiteral("-p") + pw;
  ProcessResult r = RunProgram(QStringLiteral("7z"), sevenZip);
  EXPECT_EQ(r.exitCode, 0) << "7z t: " << r.out.toStdString() << r.err.toStdString();

  QStringList unzip{QStringLiteral("-tq")};
  if (!password.isEmpty()) unzip << QStringLiteral("-P") << pw;
  unzip << archive;
  r = RunProgram(QStringLiteral("unzip"), unzip);
  if (expected.empty()) {
    // unzip warns (exit 1) about an archive without entries.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE((r.out + r.err).contains("zipfile is empty")) << r.out.toStdString() << r.err.toStdString();
  } else {
    EXPECT_EQ(r.exitCode, 0) << "unzip -t: " << r.out.toStdString() << r.err.toStdString();
  }

  if (extraction == Extraction::ToStream) {
    QStringList bsdtar{QStringLiteral("-xOf"), archive};
    if (!password.isEmpty()) bsdtar << QStringLiteral("--passphrase") << pw;
    r = RunProgram(QStringLiteral("bsdtar"), bsdtar);
    EXPECT_EQ(r.exitCode, 0) << "bsdtar -xO: " << r.err.toStdString();
    qsizetype total = 0;
    // Only the total length is compared in this mode; 7z and unzip have already tested the content
    // against the CRCs. Folders add 0.
    for (const auto& [name, content] : expected) total += content ? content->size() : 0;
    EXPECT_EQ(r.out.size(), total) << "bsdtar -xO gave a different amount of data";
    return;
  }
  QTemporaryDir into;
  ASSERT_TRUE(into.isValid());
  QStringList bsdtar{QStringLiteral("-x"), QStringLiteral("-f"), archive, QStringLiteral("-C"), into.path()};
  if (!password.isEmpty()) bsdtar << QStringLiteral("--passphrase") << pw;
  r = RunProgram(QStringLiteral("bsdtar"), bsdtar);
  EXPECT_EQ(r.exitCode, 0) << "bsdtar -x: " << r.err.toStdString();
  const ExpectedContent found = ReadTree(into.path());
  // Folders that only exist as parents of files are created by the reader too.
  ExpectedContent wanted = expected;
  for (const auto& [name, content] : expected) {
    // "a/b/c.txt" adds "a/" and "a/b/". The test on i + 1 stops at a folder's own final slash, and
    // emplace leaves names alone that are already there.
    for (qsizetype i = name.indexOf('/'); i >= 0 && i + 1 < name.size(); i = name.indexOf('/', i + 1))
      wanted.emplace(name.left(i + 1), std::nullopt);
  }
  // With equal counts, finding each wanted name below proves that nothing extra was extracted.
  ASSERT_EQ(found.size(), wanted.size()) << "bsdtar extracted a different set of names";
  for (const auto& [name, content] : wanted) {
    const auto it = found.find(name);
    ASSERT_NE(it, found.end()) << "bsdtar did not extract " << name.toStdString();
    EXPECT_EQ(it->second.has_value(), content.has_value()) << name.toStdString();
    if (content && it->second) {
      EXPECT_TRUE(*content == *it->second) << "bsdtar content differs: " << name.toStdString();
    }
  }
}

// Low byte first, in lowercase hex: 45 gives "2d000000".
QString Le32Hex(std::uint32_t v) {
  QByteArray b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
  return QString::fromLatin1(b.toHex());
}
