// ZIP64: an entry of 4 GiB or more, an archive whose entries and central directory start beyond
// 4 GiB, and more than 65,535 entries. Large sources are sparse files. Every reader checks the
// small entries and the directory; reading multi-GiB content through all of them takes minutes,
// so in short runs 7z alone reads the large deflated entry, and ZEL_LONG_TESTS=1 adds the rest.

#include "secure/ArchiveWriter.h"
#include "secure_zip/ZipTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <algorithm>

using namespace zel;


namespace {

// 4294967296, one more than the largest value a 32-bit ZIP field can hold. Sizes in the tests are
// built as this plus a small remainder, so a value cut to 32 bits would show up as just that
// remainder.
constexpr qint64 kFourGiB = qint64(1) << 32;
// 0xFFFFFFFF in a 32-bit size or offset field means the real value is in a ZIP64 field. It is a
// double because QJsonValue stores numbers that way and toInt() falls back to 0 for values outside
// int. Doubles are exact up to 2^53, far above the offsets here, so comparing with EXPECT_EQ is
// sound.
constexpr double kMax32 = 4294967295.0;
constexpr int kZip64Id = 1;
// Extended timestamp field. Its 13 data bytes are one flag byte and three 4-byte times, and with
// the 4-byte field header it takes 17 bytes of a local extra area.
constexpr int kTimestampId = 0x5455;

// A sparse file of `size` bytes with a few marked places, so the CRC covers real data.
void MakeSparse(const QString& path, qint64 size) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // Growing the file by resize() leaves the unwritten range reading as zeros, so the source needs
  // little real disk space where the file system supports holes.
  EXPECT_TRUE(f.resize(size));
  // Needs a size above 4 GiB, so that the marks stay apart and inside the file. The mark at 4 GiB
  // - 3 is 15 bytes long and so crosses the 4 GiB boundary; the last one ends on the final byte.
  for (const qint64 at : {qint64(0), kFourGiB / 2, kFourGiB - 3, size - 7}) {
    const QByteArray mark = "mark@" + QByteArray::number(at);
    EXPECT_TRUE(f.seek(at));
    // Cut to the room left before the end: at size - 7 just 7 bytes of the mark are written. A
    // full mark there would lengthen the file and break every check against `size`.
    f.write(mark.left(static_cast<qsizetype>(std::min<qint64>(mark.size(), size - at))));
  }
}

// Returns the first extra field with this id. With no match the object is empty, so "hex" reads as
// an empty string and "size" as 0, and the caller's comparison fails instead of crashing.
QJsonObject Extra(const QJsonValue& list, int id) {
  for (const QJsonValue& v : list.toArray())
    if (v.toObject()[QStringLiteral("id")].toInt() == id) return v.toObject();
  return {};
}

QString Le64Hex(quint64 v) {
  // Low word first, as ZIP stores 64-bit values. For 4 GiB + 100 this joins Le32Hex(100) and
  // Le32Hex(1).
  return Le32Hex(static_cast<std::uint32_t>(v)) + Le32Hex(static_cast<std::uint32_t>(v >> 32));
}

// For commands that need shell syntax such as redirection. The script is parsed by sh, so the
// caller must quote the paths in it.
ProcessResult Shell(const QString& script) {
  return RunProgram(QStringLiteral("sh"), {QStringLiteral("-c"), script});
}

// A deflated, encrypted entry over 4 GiB: ZIP64 sizes in the local header and the descriptor,
// only the uncompressed size in the central header; the small entry after it stays plain.
TEST(Zip64, DeflatedEncryptedEntryOverFourGiB) {
  QTemporaryDir dir;
  const QString big = dir.filePath(QStringLiteral("big.bin"));
  // 4296015877 bytes; cut to 32 bits it would read as 1048581.
  const qint64 size = kFourGiB + (qint64(1) << 20) + 5;
  MakeSparse(big, size);
  const QString small = dir.filePath(QStringLiteral("small.txt"));
  WriteBytes(small, "after the big one");
  const QString archive = dir.filePath(QStringLiteral("File.dat"));
  auto writer = ArchiveWriter::Create(archive, "pw");
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->AddEntryFromFile(QStringLiteral("big.bin"), big).ok());
  ASSERT_TRUE(writer->AddEntryFromFile(QStringLiteral("small.txt"), small).ok());
  // Close() has to succeed before anything reads the archive, since the central directory and end
  // records come after the last entry.
  ASSERT_TRUE(writer->Close().ok());

  const QJsonObject view = Inspect(archive, "pw", 1000);
  const QJsonArray entries = view[QStringLiteral("entries")].toArray();
  ASSERT_EQ(entries.size(), 2);
  const QJsonObject e = entries[0].toObject();
  const QJsonObject local = e[QStringLiteral("local")].toObject();
  // 45 stands for ZIP version 4.5, the first with ZIP64; entries without ZIP64 fields are expected
  // to ask for 20.
  EXPECT_EQ(e[QStringLiteral("extract_version")].toInt(), 45);
  EXPECT_EQ(local[QStringLiteral("version")].toInt(), 45);
  // 1 for encrypted plus 8 for a data descriptor after the data.
  EXPECT_EQ(e[QStringLiteral("flag_bits")].toInt(), 9);
  EXPECT_EQ(e[QStringLiteral("file_size")].toDouble(), static_cast<double>(size));
  const double comp = e[QStringLiteral("compress_size")].toDouble();
  // The sparse source is nearly all zeros and deflates to far less than 4 GiB. The central header
  // can therefore hold the real compressed size, and the archive stays small enough for 32-bit
  // offsets.
  EXPECT_LT(comp, kMax32);
  EXPECT_EQ(local[QStringLiteral("compress_size")].toDouble(), kMax32);
  EXPECT_EQ(local[QStringLiteral("file_size")].toDouble(), kMax32);
  // The ZIP64 field is a 4-byte header and two 8-byte sizes, 20 bytes; the timestamp field adds
  // 17.
  EXPECT_EQ(local[QStringLiteral("extra_len")].toInt(), 20 + 17);
  // The uncompressed size comes first, then the compressed one. The latter is 0 because it isn't
  // known when the local header is written; the descriptor supplies it. A local ZIP64 field must
  // carry both sizes even if one would fit.
  EXPECT_EQ(Extra(local[QStringLiteral("extra")], kZip64Id)[QStringLiteral("hex")].toString(),
            Le64Hex(static_cast<quint64>(size)) + Le64Hex(0));
  EXPECT_EQ(Extra(local[QStringLiteral("extra")], kTimestampId)[QStringLiteral("size")].toInt(), 13);
  // Central: only the overflowing uncompressed size.
  EXPECT_EQ(Extra(e[QStringLiteral("central_extra")], kZip64Id)[QStringLiteral("hex")].toString(),
            Le64Hex(static_cast<quint64>(size)));
  const QJsonObject desc = e[QStringLiteral("descriptor")].toObject();
  ASSERT_TRUE(desc[QStringLiteral("present")].toBool());
  // Signature 4, CRC 4 and two 8-byte sizes. With 32-bit sizes it would be 16, and a reader
  // expecting the other form would misjudge where the next entry starts.
  EXPECT_EQ(desc[QStringLiteral("size")].toInt(), 24);
  EXPECT_EQ(desc[QStringLiteral("file_size")].toDouble(), static_cast<double>(size));
  EXPECT_EQ(desc[QStringLiteral("compress_size")].toDouble(), comp);
  EXPECT_EQ(desc[QStringLiteral("crc")].toDouble(), e[QStringLiteral("crc")].toDouble());
  // A CRC may exceed INT_MAX, so it is read as a double and then narrowed, not through toInt().
  EXPECT_EQ(static_cast<std::uint32_t>(e[QStringLiteral("crc")].toDouble()), FileCrc32(big));

  const QJsonObject after = entries[1].toObject();
  EXPECT_EQ(after[QStringLiteral("extract_version")].toInt(), 20);
  // The next local header follows the previous entry with no gap or overlap.
  EXPECT_EQ(after[QStringLiteral("header_offset")].toDouble(), e[QStringLiteral("data_end")].toDouble());
  EXPECT_EQ(after[QStringLiteral("sha256")].toString(), Sha256Hex("after the big one"));
  // A ZIP64 entry does not by itself call for a ZIP64 end record: two entries, and a directory
  // offset and size below 4 GiB, all fit the plain one.
  EXPECT_TRUE(view[QStringLiteral("zip64_eocd")].isNull());

  // Readers check the content against the CRC.
  ProcessResult r = RunProgram(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-ppw"), archive});
  EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("Everything is Ok")) << r.out.toStdString();
  // Naming the small entry keeps unzip from decompressing the large one, yet it still has to find
  // its way past it.
  r = RunProgram(QStringLiteral("unzip"), {QStringLiteral("-tq"), QStringLiteral("-P"), QStringLiteral("pw"),
                                           archive, QStringLiteral("small.txt")});
  EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
  QTemporaryDir into;
  r = RunProgram(QStringLiteral("bsdtar"),
                 {QStringLiteral("-xf"), archive, QStringLiteral("-C"), into.path(),
                  QStringLiteral("--passphrase"), QStringLiteral("pw"), QStringLiteral("small.txt")});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(ReadBytes(QDir(into.path()).filePath(QStringLiteral("small.txt"))),
            QByteArray("after the big one"));
  if (LongTests()) {
    r = RunProgram(QStringLiteral("unzip"),
                   {QStringLiteral("-tq"), QStringLiteral("-P"), QStringLiteral("pw"), archive});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    // -O writes the content to stdout, and the redirect discards it, so more than 4 GiB never
    // lands in the captured output.
    r = Shell(QStringLiteral("bsdtar -xOf '%1' --passphrase pw big.bin > /dev/null").arg(archive));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  }
}

// A stored entry over 4 GiB pushes the next entry and the central directory beyond 4 GiB: the
// next entry's offset and the central directory's offset go to ZIP64 fields, counts and sizes
// that fit stay in the plain end record.
TEST(Zip64, ArchiveBeyondFourGiB) {
  // The temporary location must have room for an archive of over 4 GiB as well as the sparse
  // source.
  QTemporaryDir dir;
  const QString big = dir.filePath(QStringLiteral("big.zip"));
  const qint64 size = kFourGiB + 100;
  MakeSparse(big, size);
  const QString small = dir.filePath(QStringLiteral("after.txt"));
  WriteBytes(small, TextLike(3000, 1));
  const QString archive = dir.filePath(QStringLiteral("File.dat"));
  auto writer = ArchiveWriter::Create(archive, {});
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->AddEntryFromFile(QStringLiteral("big.zip"), big).ok());
  ASSERT_TRUE(writer->AddEntryFromFile(QStringLiteral("after.txt"), small).ok());
  ASSERT_TRUE(writer->AddFolderEntry(QStringLiteral("last")).ok());
  ASSERT_TRUE(writer->Close().ok());

  const QJsonObject view = Inspect(archive, {}, 100000);
  const QJsonArray entries = view[QStringLiteral("entries")].toArray();
  ASSERT_EQ(entries.size(), 3);
  const QJsonObject e = entries[0].toObject();
  const QJsonObject local = e[QStringLiteral("local")].toObject();
  // The rest of the test depends on this entry being stored. Deflated, it would shrink as in the
  // test above and nothing would lie beyond 4 GiB.
  EXPECT_EQ(e[QStringLiteral("compress_type")].toInt(), 0);
  // No encryption and no descriptor, so the local header itself must carry the final sizes; the
  // ZIP64 field below holds the real compressed size where the streamed entry had 0.
  EXPECT_EQ(e[QStringLiteral("flag_bits")].toInt(), 0);
  EXPECT_EQ(e[QStringLiteral("extract_version")].toInt(), 45);
  EXPECT_EQ(Extra(local[QStringLiteral("extra")], kZip64Id)[QStringLiteral("hex")].toString(),
            Le64Hex(static_cast<quint64>(size)) + Le64Hex(static_cast<quint64>(size)));
  // Both sizes overflow, but this entry's own offset is small, so no third value follows.
  EXPECT_EQ(Extra(e[QStringLiteral("central_extra")], kZip64Id)[QStringLiteral("hex")].toString(),
            Le64Hex(static_cast<quint64>(size)) + Le64Hex(static_cast<quint64>(size)));
  EXPECT_FALSE(e[QStringLiteral("descriptor")].toObject()[QStringLiteral("present")].toBool());
  EXPECT_EQ(static_cast<std::uint32_t>(e[QStringLiteral("crc")].toDouble()), FileCrc32(big));

  // Starts at 1 because each entry is compared with the one before it.
  for (int i = 1; i < 3; ++i) {
    const QJsonObject next = entries[i].toObject();
    const double offset = next[QStringLiteral("header_offset")].toDouble();
    EXPECT_EQ(offset, entries[i - 1].toObject()[QStringLiteral("data_end")].toDouble());
    EXPECT_GT(offset, kMax32);
    EXPECT_EQ(next[QStringLiteral("extract_version")].toInt(), 45);
    EXPECT_EQ(next[QStringLiteral("local")].toObject()[QStringLiteral("version")].toInt(), 45);
    // Just the timestamp field: a local header has no offset to overflow, and these sizes fit. The
    // version is still 45 in both headers.
    EXPECT_EQ(next[QStringLiteral("local")].toObject()[QStringLiteral("extra_len")].toInt(), 17);
    // The offset stands alone here. A ZIP64 field lists just the values whose 32-bit counterparts
    // are 0xFFFFFFFF, so a size placed before it would be read as the offset.
    EXPECT_EQ(Extra(next[QStringLiteral("central_extra")], kZip64Id)[QStringLiteral("hex")].toString(),
              Le64Hex(static_cast<quint64>(offset)));
  }
  EXPECT_EQ(entries[1].toObject()[QStringLiteral("sha256")].toString(), Sha256Hex(ReadBytes(small)));

  const QJsonObject eocd = view[QStringLiteral("eocd")].toObject();
  const QJsonObject z64 = view[QStringLiteral("zip64_eocd")].toObject();
  const QJsonObject locator = view[QStringLiteral("locator")].toObject();
  // The central directory starts where the last entry ends.
  const double cdOffset = entries[2].toObject()[QStringLiteral("data_end")].toDouble();
  EXPECT_EQ(eocd[QStringLiteral("entries")].toInt(), 3);
  EXPECT_EQ(eocd[QStringLiteral("cd_offset")].toDouble(), kMax32);
  EXPECT_LT(eocd[QStringLiteral("cd_size")].toDouble(), kMax32);
  EXPECT_TRUE(z64[QStringLiteral("signature_ok")].toBool());
  // The record is 56 bytes, and this field leaves out the 4-byte signature and its own 8 bytes.
  EXPECT_EQ(z64[QStringLiteral("record_size")].toInt(), 44);
  EXPECT_EQ(z64[QStringLiteral("needed")].toInt(), 45);
  EXPECT_EQ(z64[QStringLiteral("entries")].toInt(), 3);
  EXPECT_EQ(z64[QStringLiteral("entries_disk")].toInt(), 3);
  EXPECT_EQ(z64[QStringLiteral("cd_offset")].toDouble(), cdOffset);
  EXPECT_EQ(z64[QStringLiteral("cd_size")].toDouble(), eocd[QStringLiteral("cd_size")].toDouble());
  // The ZIP64 end record directly follows the central directory.
  EXPECT_EQ(locator[QStringLiteral("zip64_eocd_offset")].toDouble(),
            cdOffset + eocd[QStringLiteral("cd_size")].toDouble());
  EXPECT_EQ(locator[QStringLiteral("disks")].toInt(), 1);
  // The locator is 20 bytes and must sit right before the plain end record, because readers look
  // for it at that fixed distance.
  EXPECT_EQ(locator[QStringLiteral("offset")].toDouble() + 20, eocd[QStringLiteral("offset")].toDouble());
  EXPECT_EQ(eocd[QStringLiteral("trailing")].toInt(), 0);

  // The entries beyond 4 GiB through every reader; the 4 GiB of stored data in long runs.
  const QStringList beyond{QStringLiteral("after.txt"), QStringLiteral("last/")};
  // Naming the entries limits the test to them, so the 4 GiB of stored data is not read.
  ProcessResult r = RunProgram(QStringLiteral("7z"), QStringList{QStringLiteral("t"), archive} + beyond);
  EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("Everything is Ok")) << r.out.toStdString();
  r = RunProgram(QStringLiteral("unzip"), QStringList{QStringLiteral("-tq"), archive} + beyond);
  EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
  if (LongTests()) {
    r = RunProgram(QStringLiteral("7z"), {QStringLiteral("t"), archive});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    r = RunProgram(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
  }
  QTemporaryDir into;
  r = RunProgram(QStringLiteral("bsdtar"), {QStringLiteral("-xf"), archive, QStringLiteral("-C"), into.path(),
                                            QStringLiteral("after.txt"), QStringLiteral("last/")});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  // Compared inside EXPECT_TRUE, so a mismatch does not print both contents.
  EXPECT_TRUE(ReadBytes(QDir(into.path()).filePath(QStringLiteral("after.txt"))) == ReadBytes(small));
  EXPECT_TRUE(QFileInfo(QDir(into.path()).filePath(QStringLiteral("last"))).isDir());
}

// Entry counts: from 65,535 on the plain end record says 0xFFFF and the ZIP64 end record holds the
// count; below it the archive stays plain.
TEST(Zip64, EntryCounts) {
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("s.txt"));
  const QByteArray content = TextLike(120, 2);
  WriteBytes(source, content);
  // 65534 is the last count that fits. 65535 equals the 0xFFFF marker, so it can't be told apart
  // from an overflow and needs the ZIP64 record too. 70000 doesn't fit in 16 bits at all.
  for (const int count : {65534, 65535, 70000}) {
    SCOPED_TRACE(count);
    const QString archive = dir.filePath(QStringLiteral("n%1.zip").arg(count));
    auto writer = ArchiveWriter::Create(archive, "pw");
    ASSERT_TRUE(writer);
    ExpectedContent expected;
    int added = 0;
    // Each round adds a folder and up to 999 files, 1000 entries in all. For 65534 that is 65 full
    // folders, then d065 with 533 files; for 70000 it is exactly 70 folders. Folders count as
    // entries, hence the increment for each.
    for (int folder = 0; added < count; ++folder) {
      const QString folderName = QStringLiteral("d%1").arg(folder, 3, 10, QLatin1Char('0'));
      ASSERT_TRUE(writer->AddFolderEntry(folderName).ok());
      // No content marks a folder, and its key ends in a slash like the name in the archive.
      expected[(folderName + QLatin1Char('/')).toUtf8()] = std::nullopt;
      ++added;
      for (int i = 0; i < 999 && added < count; ++i, ++added) {
        const QString name = folderName + QStringLiteral("\\f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
        ASSERT_TRUE(writer->AddEntryFromFile(name, source).ok());
        // The writer is given backslashes, while the expected names have forward slashes, so the
        // reader check also covers the conversion.
        expected[QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).toUtf8()] = content;
      }
    }
    ASSERT_TRUE(writer->Close().ok());
    const QJsonObject view = InspectSummary(archive);
    EXPECT_EQ(view[QStringLiteral("count")].toInt(), count);
    // No entry asks for 45: a high count changes the end records, not the entries.
    EXPECT_EQ(view[QStringLiteral("versions_needed")].toArray(), QJsonArray{20});
    const QJsonObject eocd = view[QStringLiteral("eocd")].toObject();
    if (count < 65535) {
      EXPECT_EQ(eocd[QStringLiteral("entries")].toInt(), count);
      EXPECT_EQ(eocd[QStringLiteral("entries_disk")].toInt(), count);
      EXPECT_TRUE(view[QStringLiteral("zip64_eocd")].isNull());
      EXPECT_TRUE(view[QStringLiteral("locator")].isNull());
    } else {
      // The marker, not the low 16 bits, which for 70000 would be 4464.
      EXPECT_EQ(eocd[QStringLiteral("entries")].toInt(), 0xFFFF);
      EXPECT_EQ(eocd[QStringLiteral("entries_disk")].toInt(), 0xFFFF);
      const QJsonObject z64 = view[QStringLiteral("zip64_eocd")].toObject();
      EXPECT_TRUE(z64[QStringLiteral("signature_ok")].toBool());
      EXPECT_EQ(z64[QStringLiteral("entries")].toInt(), count);
      EXPECT_EQ(z64[QStringLiteral("entries_disk")].toInt(), count);
      // Offset and size fit: they stay real in the plain record too.
      EXPECT_EQ(eocd[QStringLiteral("cd_offset")].toDouble(), z64[QStringLiteral("cd_offset")].toDouble());
      EXPECT_EQ(eocd[QStringLiteral("cd_size")].toDouble(), z64[QStringLiteral("cd_size")].toDouble());
      const QJsonObject locator = view[QStringLiteral("locator")].toObject();
      EXPECT_EQ(locator[QStringLiteral("zip64_eocd_offset")].toDouble(),
                z64[QStringLiteral("cd_offset")].toDouble() + z64[QStringLiteral("cd_size")].toDouble());
      EXPECT_EQ(locator[QStringLiteral("offset")].toDouble() + 20, eocd[QStringLiteral("offset")].toDouble());
    }
    // Done for the largest archive alone, where a reader that ignored the ZIP64 count could not
    // list every expected entry.
    if (count == 70000) CheckWithReaders(archive, "pw", expected, Extraction::ToStream);
  }
}

}  // namespace
