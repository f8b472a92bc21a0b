#pragma once
// Helpers of the archive writer tests: files with known content and times, the independent
// readers (7z, unzip, bsdtar, Python's zipfile through zipcheck.py) and their verdicts.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>

struct ProcessResult {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};

// Runs a program with LC_ALL=C.UTF-8 and no input; exitCode -1 when it could not start or timed out.
ProcessResult RunProgram(const QString& program, const QStringList& args, int timeoutMs = 300000);

QByteArray NativePath(const QString& path);
void WriteBytes(const QString& path, const QByteArray& bytes);
QByteArray ReadBytes(const QString& path);
QString Sha256Hex(const QByteArray& bytes);
std::uint32_t Crc32(const QByteArray& bytes);

// Sets modification and access time (Unix seconds).
void SetTimes(const QString& path, std::int64_t mtime, std::int64_t atime);

struct SourceTimes {
  std::int64_t mtime = 0;
  std::int64_t atime = 0;
  std::int64_t creation = 0;  // birth time, or mtime where the file system has none
};
SourceTimes TimesOf(const QString& path);

// Deterministic test data.
QByteArray TextLike(std::size_t size, std::uint64_t seed);
QByteArray RandomBytes(std::size_t size, std::uint64_t seed);

// zipcheck.py's view of an archive (fails the test when zipfile rejects it).
QJsonObject Inspect(const QString& archive, const QByteArray& password = {}, qint64 hashLimit = -1);
// Only the end records, the entry count and the versions needed.
QJsonObject InspectSummary(const QString& archive);

// CRC-32 of a file, holes of sparse files accounted for without reading them.
std::uint32_t FileCrc32(const QString& path);

// True when ZEL_LONG_TESTS=1 asks for the long runs (full reads of multi-GiB entries, many rounds).
bool LongTests();

// What an archive should hold: stored name -> content (folders: nullopt).
using ExpectedContent = std::map<QByteArray, std::optional<QByteArray>>;

enum class Extraction {
  IntoFolder,  // bsdtar extracts into a fresh folder, compared name by name
  ToStream,    // bsdtar extracts to its output (no files created), compared by total size
};

// 7z t, unzip -t, and bsdtar -x compared with `expected`. Each reader's failure is reported as a
// test failure naming the reader.
void CheckWithReaders(const QString& archive, const QByteArray& password, const ExpectedContent& expected,
                      Extraction extraction = Extraction::IntoFolder);

// Little-endian hex of a 32-bit value, as zipcheck.py prints extra fields.
QString Le32Hex(std::uint32_t v);
