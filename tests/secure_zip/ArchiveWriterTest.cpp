// The archive writer against independent readers: every header field as Python's zipfile and the
// raw bytes show it, content read back by 7z, unzip and bsdtar, and the failure rules.

#include "secure/ArchiveCompression.h"
#include "secure/ArchiveWriter.h"
#include "secure_zip/ZipTestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <thread>

using namespace zel;


namespace {

constexpr int kMadeByVersion = 23;
constexpr int kMadeBySystem = 11;
constexpr int kNeeded = 20;
// Bit 0 marks encryption, bit 3 a data descriptor after the data: 0x0001 | 0x0008.
constexpr int kEncryptedFlags = 0x0009;
constexpr int kStored = 0;
constexpr int kDeflated = 8;
// The extended timestamp extra field; in little-endian order its id reads "UT".
constexpr int kTimestampId = 0x5455;
// The upper half, 0x41C0, is the Unix mode 040700 (directory, owner only); the low 0x10 is the
// MS-DOS directory bit.
constexpr std::uint32_t kFolderAttributes = 0x41C00010;
constexpr std::uint32_t kPlainFileAttributes = 0x81800000;  // regular file, owner read and write
// 2021-03-04 05:06:08 UTC and a later access time.
constexpr std::int64_t kMtime = 1614834368;
constexpr std::int64_t kAtime = 1614900000;

struct Input {
  bool folder = false;
  QString name;        // as handed to the writer
  QByteArray content;  // files only
};

struct Expect {
  QByteArray storedName;  // UTF-8
  int method = kDeflated;
  bool encrypted = false;
};

// `inputs` and `expects` run in parallel: expects[i] describes the entry made from inputs[i]. Each
// input must be one the writer accepts, or the two lists drift apart.
struct Case {
  const char* title;
  QByteArray password;
  std::vector<Input> inputs;
  std::vector<Expect> expects;
};

// Packs a time into the MS-DOS {time, date} pair without applying a time zone. 2021-03-04 05:06:08
// gives 5<<11 | 6<<5 | 4 = 10436 and 41<<9 | 3<<5 | 4 = 21092. Seconds are halved, so an odd one
// is lost. Years count from 1980; an earlier time does not fit.
std::pair<int, int> DosUtc(std::int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  std::tm f{};
  gmtime_r(&tt, &f);
  return {(f.tm_hour << 11) | (f.tm_min << 5) | (f.tm_sec / 2),
          ((f.tm_year + 1900 - 1980) << 9) | ((f.tm_mon + 1) << 5) | f.tm_mday};
}

// The payload of the local timestamp field: a flag byte with bits for all three times, then
// modification, access and creation as 32-bit little-endian values. That makes 1 + 3 * 4 = 13
// bytes, the size CheckEntry asks for.
QString TimestampLocalHex(const SourceTimes& t) {
  return QStringLiteral("07") + Le32Hex(static_cast<std::uint32_t>(t.mtime)) +
         Le32Hex(static_cast<std::uint32_t>(t.atime)) + Le32Hex(static_cast<std::uint32_t>(t.creation));
}

// Reports a wrong count but carries on, since ASSERT cannot be used in a function that returns a
// value. An empty list gives an empty object, so the caller's lookups fail as comparisons and do
// not index past the end.
QJsonObject OnlyExtra(const QJsonValue& list, const char* where) {
  const QJsonArray a = list.toArray();
  EXPECT_EQ(a.size(), 1) << where << " extra fields";
  return a.isEmpty() ? QJsonObject{} : a[0].toObject();
}

// Goes through double because toInt() cannot hold values above 2^31 - 1; 0x81800000, for example,
// is 2172649472.
std::uint32_t U32(const QJsonValue& v) { return static_cast<std::uint32_t>(v.toDouble()); }

// Checks one entry against the rules; `source` is null for folders.
void CheckEntry(const QJsonObject& e, const Expect& x, const Input& in, const SourceTimes* times) {
  SCOPED_TRACE(x.storedName.toStdString());
  // Central directory values sit directly in `e`, the local header's under "local" and the data
  // descriptor's under "descriptor". The copies are checked separately, since one reader may trust
  // the central directory and another the local header.
  const QJsonObject local = e[QStringLiteral("local")].toObject();
  const QJsonObject desc = e[QStringLiteral("descriptor")].toObject();
  // The flag values accepted below leave bit 11, the format's UTF-8 mark, clear, so the raw bytes
  // are compared as well as the decoded text.
  EXPECT_EQ(e[QStringLiteral("raw_name_hex")].toString(), QString::fromLatin1(x.storedName.toHex()));
  EXPECT_EQ(e[QStringLiteral("name")].toString(), QString::fromUtf8(x.storedName));
  EXPECT_EQ(e[QStringLiteral("create_version")].toInt(), kMadeByVersion);
  EXPECT_EQ(e[QStringLiteral("create_system")].toInt(), kMadeBySystem);
  EXPECT_EQ(e[QStringLiteral("extract_version")].toInt(), kNeeded);
  EXPECT_EQ(local[QStringLiteral("version")].toInt(), kNeeded);
  EXPECT_EQ(e[QStringLiteral("compress_type")].toInt(), x.method);
  EXPECT_EQ(local[QStringLiteral("method")].toInt(), x.method);
  EXPECT_EQ(e[QStringLiteral("comment_len")].toInt(), 0);
  EXPECT_EQ(e[QStringLiteral("internal_attr")].toInt(), 0);
  EXPECT_EQ(e[QStringLiteral("volume")].toInt(), 0);
  EXPECT_EQ(local[QStringLiteral("dos_time")].toInt(), e[QStringLiteral("dos_time")].toInt());
  EXPECT_EQ(local[QStringLiteral("dos_date")].toInt(), e[QStringLiteral("dos_date")].toInt());
  EXPECT_EQ(local[QStringLiteral("name_len")].toInt(), x.storedName.size());
  // 4 bytes of id and size plus the 13-byte timestamp payload, for files and folders alike.
  EXPECT_EQ(local[QStringLiteral("extra_len")].toInt(), 17);

  const QJsonObject centralTs = OnlyExtra(e[QStringLiteral("central_extra")], "central");
  const QJsonObject localTs = OnlyExtra(local[QStringLiteral("extra")], "local");
  EXPECT_EQ(centralTs[QStringLiteral("id")].toInt(), kTimestampId);
  // The central copy holds the flag byte and the modification time only: 1 + 4 bytes.
  EXPECT_EQ(centralTs[QStringLiteral("size")].toInt(), 5);
  EXPECT_EQ(localTs[QStringLiteral("id")].toInt(), kTimestampId);
  EXPECT_EQ(localTs[QStringLiteral("size")].toInt(), 13);

  // A folder has no data, so CRC, sizes and flags are all zero, whether or not the archive has a
  // password.
  if (in.folder) {
    EXPECT_EQ(e[QStringLiteral("flag_bits")].toInt(), 0);
    EXPECT_EQ(local[QStringLiteral("flags")].toInt(), 0);
    EXPECT_EQ(U32(e[QStringLiteral("crc")]), 0u);
    EXPECT_EQ(e[QStringLiteral("compress_size")].toInt(), 0);
    EXPECT_EQ(e[QStringLiteral("file_size")].toInt(), 0);
    EXPECT_EQ(U32(e[QStringLiteral("external_attr")]), kFolderAttributes);
    EXPECT_FALSE(desc[QStringLiteral("present")].toBool());
    // One moment for modification, access and creation.
    const QString ts = localTs[QStringLiteral("hex")].toString();
    // In the hex text the flag byte takes digits 0-1, modification 2-9, access 10-17 and creation
    // 18-25.
    EXPECT_EQ(ts.mid(2, 8), ts.mid(10, 8));
    EXPECT_EQ(ts.mid(2, 8), ts.mid(18, 8));
    // The central payload is the first five bytes of the local one, flag byte included.
    EXPECT_EQ(centralTs[QStringLiteral("hex")].toString(), ts.left(10));
    // The checks below need a source file's times. A folder's time comes from the clock and is
    // checked in the ArchiveMetadata test.
    return;
  }

  const std::uint32_t crc = Crc32(in.content);
  const qint64 size = in.content.size();
  EXPECT_EQ(U32(e[QStringLiteral("crc")]), crc);
  EXPECT_EQ(e[QStringLiteral("file_size")].toDouble(), static_cast<double>(size));
  // The local header carries the real uncompressed size even for an encrypted entry, whose CRC
  // there is zero.
  EXPECT_EQ(local[QStringLiteral("file_size")].toDouble(), static_cast<double>(size));
  const qint64 comp = static_cast<qint64>(e[QStringLiteral("compress_size")].toDouble());
  // Only stored data has a predictable size: the content plus, with a password, the 12-byte
  // encryption header, so 3000 bytes become 3012. For deflated data the copies of the size are
  // only compared with each other.
  if (x.method == kStored) {
    EXPECT_EQ(comp, size + (x.encrypted ? 12 : 0));
  }
  EXPECT_EQ(e[QStringLiteral("sha256")].toString(), Sha256Hex(in.content));
  // `times` is dereferenced from here on; a file entry without them ends the check.
  ASSERT_NE(times, nullptr);
  const auto [dosTime, dosDate] = DosUtc(times->mtime);
  EXPECT_EQ(e[QStringLiteral("dos_time")].toInt(), dosTime);
  EXPECT_EQ(e[QStringLiteral("dos_date")].toInt(), dosDate);
  EXPECT_EQ(localTs[QStringLiteral("hex")].toString(), TimestampLocalHex(*times));
  // The flag byte is still 07 although only the modification time follows: in the central copy it
  // tells which times the local field holds.
  EXPECT_EQ(centralTs[QStringLiteral("hex")].toString(),
            QStringLiteral("07") + Le32Hex(static_cast<std::uint32_t>(times->mtime)));
  EXPECT_EQ(U32(e[QStringLiteral("external_attr")]), kPlainFileAttributes);

  if (x.encrypted) {
    EXPECT_EQ(e[QStringLiteral("flag_bits")].toInt(), kEncryptedFlags);
    EXPECT_EQ(local[QStringLiteral("flags")].toInt(), kEncryptedFlags);
    EXPECT_EQ(U32(local[QStringLiteral("crc")]), 0u);
    // A stored entry's compressed size is known before its data is written; a deflated entry has 0
    // here and the real value in the descriptor.
    EXPECT_EQ(local[QStringLiteral("compress_size")].toDouble(),
              x.method == kStored ? static_cast<double>(size + 12) : 0.0);
    ASSERT_TRUE(desc[QStringLiteral("present")].toBool());
    // A 4-byte signature, the CRC and two 4-byte sizes.
    EXPECT_EQ(desc[QStringLiteral("size")].toInt(), 16);
    EXPECT_EQ(U32(desc[QStringLiteral("crc")]), crc);
    EXPECT_EQ(desc[QStringLiteral("compress_size")].toDouble(), static_cast<double>(comp));
    EXPECT_EQ(desc[QStringLiteral("file_size")].toDouble(), static_cast<double>(size));
  } else {
    // Without a password the local header is complete by itself: real CRC, real compressed size
    // and no descriptor.
    EXPECT_EQ(e[QStringLiteral("flag_bits")].toInt(), 0);
    EXPECT_EQ(local[QStringLiteral("flags")].toInt(), 0);
    EXPECT_EQ(U32(local[QStringLiteral("crc")]), crc);
    EXPECT_EQ(local[QStringLiteral("compress_size")].toDouble(), static_cast<double>(comp));
    EXPECT_FALSE(desc[QStringLiteral("present")].toBool());
  }
}

// Entries sit back to back from offset 0; the central directory follows the last one and the end
// record follows the central directory; no ZIP64 record in an archive within the plain limits.
void CheckLayout(const QJsonObject& view, int count) {
  const QJsonArray entries = view[QStringLiteral("entries")].toArray();
  // Ends only this function; the calling test goes on and must guard its own indexing.
  ASSERT_EQ(entries.size(), count);
  double next = 0;
  for (const QJsonValue& v : entries) {
    const QJsonObject e = v.toObject();
    EXPECT_EQ(e[QStringLiteral("header_offset")].toDouble(), next)
        << e[QStringLiteral("name")].toString().toStdString();
    // The end has to take in an encrypted entry's descriptor, or the next header would seem to
    // start 16 bytes too late.
    next = e[QStringLiteral("data_end")].toDouble();
  }
  const QJsonObject eocd = view[QStringLiteral("eocd")].toObject();
  EXPECT_EQ(eocd[QStringLiteral("entries")].toInt(), count);
  EXPECT_EQ(eocd[QStringLiteral("entries_disk")].toInt(), count);
  EXPECT_EQ(eocd[QStringLiteral("disk")].toInt(), 0);
  EXPECT_EQ(eocd[QStringLiteral("cd_disk")].toInt(), 0);
  EXPECT_EQ(eocd[QStringLiteral("cd_offset")].toDouble(), next);
  // Nothing may lie between the central directory and the end record.
  EXPECT_EQ(eocd[QStringLiteral("cd_offset")].toDouble() + eocd[QStringLiteral("cd_size")].toDouble(),
            eocd[QStringLiteral("offset")].toDouble());
  EXPECT_EQ(eocd[QStringLiteral("comment_len")].toInt(), 0);
  EXPECT_EQ(eocd[QStringLiteral("trailing")].toInt(), 0);
  EXPECT_TRUE(view[QStringLiteral("zip64_eocd")].isNull());
  EXPECT_TRUE(view[QStringLiteral("locator")].isNull());
}

const std::vector<Case>& Cases() {
  // Built on the first call and kept, so a reference to a case stays valid for the whole run. The
  // stored-extension cases fix the rule by example: only the part from the last "." counts, so
  // "data.tar.gz" is stored and "notes.gzip" deflated, and "x.Z" and "x.z" are treated alike. A
  // new case needs one expectation per input, in the same order.
  static const std::vector<Case> cases = {
      {"one file with a password",
       "secret",
       {{false, QStringLiteral("report.txt"), TextLike(100000, 1)}},
       {{"report.txt", kDeflated, true}}},
      {"folder named with a backslash, password given",
       "secret",
       {{true, QStringLiteral("photos\\raw"), {}},
        {false, QStringLiteral("photos\\raw\\2.nef"), RandomBytes(70000, 2)}},
       {{"photos/raw/", kStored, false}, {"photos/raw/2.nef", kDeflated, true}}},
      {"stored extensions without a password",
       "",
       {{false, QStringLiteral("backup.ZIP"), TextLike(5000, 3)},
        {false, QStringLiteral("data.tar.gz"), TextLike(5000, 4)},
        {false, QStringLiteral("notes.gzip"), TextLike(5000, 5)},
        {false, QStringLiteral("old.TgZ"), TextLike(100, 6)},
        {false, QStringLiteral("x.Z"), TextLike(100, 7)},
        {false, QStringLiteral("x.z"), TextLike(100, 7)},
        {false, QStringLiteral("Makefile"), TextLike(100, 8)}},
       {{"backup.ZIP", kStored, false},
        {"data.tar.gz", kStored, false},
        {"notes.gzip", kDeflated, false},
        {"old.TgZ", kStored, false},
        {"x.Z", kStored, false},
        {"x.z", kStored, false},
        {"Makefile", kDeflated, false}}},
      {"stored extensions with a password",
       "secret",
       {{false, QStringLiteral("backup.ZIP"), TextLike(5000, 3)},
        {false, QStringLiteral("data.tar.gz"), TextLike(5000, 4)},
        {false, QStringLiteral("notes.gzip"), TextLike(5000, 5)}},
       {{"backup.ZIP", kStored, true}, {"data.tar.gz", kStored, true}, {"notes.gzip", kDeflated, true}}},
      {"empty archive", "secret", {}, {}},
      {"Chinese names",
       "secret",
       {{true, QStringLiteral("资料"), {}}, {false, QStringLiteral("资料\\报告.txt"), TextLike(3000, 9)}},
       {{"资料/", kStored, false}, {"资料/报告.txt", kDeflated, true}}},
      {"one-character password",
       "7",
       {{false, QStringLiteral("a.txt"), TextLike(20000, 10)},
        {false, QStringLiteral("empty.txt"), {}},
        {false, QStringLiteral("b.zip"), RandomBytes(3000, 11)}},
       {{"a.txt", kDeflated, true}, {"empty.txt", kDeflated, true}, {"b.zip", kStored, true}}},
      {"no password",
       "",
       {{false, QStringLiteral("a.txt"), TextLike(20000, 12)},
        {false, QStringLiteral("empty.txt"), {}},
        {true, QStringLiteral("dir"), {}},
        {false, QStringLiteral("dir\\big.bin"), RandomBytes(600000, 13) + TextLike(900000, 14)}},
       {{"a.txt", kDeflated, false},
        {"empty.txt", kDeflated, false},
        {"dir/", kStored, false},
        {"dir/big.bin", kDeflated, false}}},
      {"large file in pieces with a password",
       "pieces",
       {{false, QStringLiteral("mixed.dat"),
         TextLike(700000, 15) + RandomBytes(800000, 16) + TextLike(300001, 17)}},
       {{"mixed.dat", kDeflated, true}}},
      {"several pieces, an incompressible one between compressible ones",
       "pieces",
       {{false, QStringLiteral("several.dat"),
         TextLike(2 * zipwrite::kPieceSize, 18) + RandomBytes(zipwrite::kPieceSize, 19) +
             TextLike(zipwrite::kPieceSize + zipwrite::kPieceSize / 2 + 3, 20)}},
       {{"several.dat", kDeflated, true}}},
  };
  return cases;
}

// The parameter is an index into Cases(), so test names carry a number; the title in the trace
// tells which case failed.
class ArchiveCases : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ArchiveCases, FieldsAndReaders) {
  const Case& c = Cases()[GetParam()];
  SCOPED_TRACE(c.title);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("src")));
  const QString archive = dir.filePath(QStringLiteral("File.dat"));
  // Sized like the inputs so one index serves all three lists; the slots of folders stay unused.
  std::vector<SourceTimes> times(c.inputs.size());
  std::vector<QString> sources(c.inputs.size());
  for (std::size_t i = 0; i < c.inputs.size(); ++i) {
    if (c.inputs[i].folder) continue;
    sources[i] = dir.filePath(QStringLiteral("src/%1.bin").arg(i));
    WriteBytes(sources[i], c.inputs[i].content);
    // Each entry gets its own times, so a mix-up between entries shows. The 7-second step also
    // gives odd seconds: entry 1 is at 05:06:15, which the MS-DOS field stores as 7 (14 seconds)
    // while the timestamp field keeps 15.
    SetTimes(sources[i], kMtime + static_cast<std::int64_t>(i) * 7, kAtime + static_cast<std::int64_t>(i));
    // Read back before the writer opens the file: the creation time is whatever the file system
    // gave it, and reading can move the access time.
    times[i] = TimesOf(sources[i]);
  }

  QString error;
  auto writer = ArchiveWriter::Create(archive, c.password, &error);
  ASSERT_TRUE(writer) << error.toStdString();
  for (std::size_t i = 0; i < c.inputs.size(); ++i) {
    const ZipResult r = c.inputs[i].folder ? writer->AddFolderEntry(c.inputs[i].name)
                                           : writer->AddEntryFromFile(c.inputs[i].name, sources[i]);
    EXPECT_EQ(r.status, ZipStatus::Ok) << r.error.toStdString();
    EXPECT_TRUE(r.error.isEmpty());
  }
  const ZipResult closed = writer->Close();
  ASSERT_EQ(closed.status, ZipStatus::Ok) << closed.error.toStdString();

  if (c.inputs.empty()) {
    // End record only.
    const QByteArray bytes = ReadBytes(archive);
    // The 4-byte signature and 18 zero bytes: no entries, a central directory of size 0 at offset
    // 0, and no comment.
    EXPECT_EQ(bytes, QByteArray::fromHex("504b0506000000000000000000000000000000000000"));
  }
  const QJsonObject view = Inspect(archive, c.password);
  CheckLayout(view, static_cast<int>(c.expects.size()));
  const QJsonArray entries = view[QStringLiteral("entries")].toArray();
  ExpectedContent expected;
  // Bounded by both lists, because a wrong count in CheckLayout does not stop this test.
  for (std::size_t i = 0; i < c.expects.size() && i < static_cast<std::size_t>(entries.size()); ++i) {
    CheckEntry(entries[static_cast<qsizetype>(i)].toObject(), c.expects[i], c.inputs[i],
               c.inputs[i].folder ? nullptr : &times[i]);
    expected[c.expects[i].storedName] =
        c.inputs[i].folder ? std::nullopt : std::optional<QByteArray>(c.inputs[i].content);
  }
  CheckWithReaders(archive, c.password, expected);
}

// The range excludes its end, and takes its size from the table, so a new case runs without a
// change here.
INSTANTIATE_TEST_SUITE_P(EdgeCases, ArchiveCases, ::testing::Range<std::size_t>(0, Cases().size()));

// Name rules: what is stored for each accepted name, and the exact refusal otherwise.
TEST(ArchiveNames, TableOfRules) {
  // Long names are split into components a file system can create (255 bytes at most).
  const QString ascii259 = QStringLiteral("abcdefghi/").repeated(25) + QStringLiteral("123456789");
  // One unit but three bytes per character, so a limit counted in characters would give a
  // different result from one counted in bytes.
  const QString twenty = QString(20, QChar(0x6587));  // 60 bytes in UTF-8
  // 4 * (60 + 1) + 5 * 3 = 259 bytes.
  const QString chinese259 = (twenty + QLatin1Char('/')).repeated(4) + QString(5, QChar(0x6587));
  // 4 * 61 + 4 * 3 + 2 = 258 bytes, which the folder's "/" brings to 259. The rows below show that
  // 260 bytes are accepted too.
  const QString chinese258 =
      (twenty + QLatin1Char('/')).repeated(4) + QString(4, QChar(0x6587)) + QStringLiteral("ab");
  struct Row {
    bool folder;
    QString input;
    ZipStatus status;
    QByteArray stored;  // accepted names
    QString error;      // refused names
  };
  // Names up to the format's 65,535 bytes are stored (names longer than a path may be on Linux are
  // left out here: the readers could not extract them); one byte more is refused.
  const QString longest =
      (QString(250, QLatin1Char('n')) + QLatin1Char('/')).repeated(261) + QString(24, QLatin1Char('e'));
  // `longest` is 261 * 251 + 24 = 65535 bytes, so this is 65536, one more than the 16-bit name
  // length field can express.
  const QString tooLong = longest + QLatin1Char('x');
  // Accepted rows leave `error` empty and refused ones leave `stored` empty. For a name that is
  // too long the message is cut: the 12 characters of `entry name "` and the first 28 of the name,
  // then "…". Accepted names must differ once stored, because `expected` is keyed by them.
  const std::vector<Row> rows = {
      {false, QStringLiteral("a\\b\\c.txt"), ZipStatus::Ok, "a/b/c.txt", {}},
      {false, QStringLiteral("a/b.txt"), ZipStatus::Ok, "a/b.txt", {}},
      {true, QStringLiteral("x"), ZipStatus::Ok, "x/", {}},
      {true, QStringLiteral("x\\y\\"), ZipStatus::Ok, "x/y/", {}},
      {true, QStringLiteral("z/"), ZipStatus::Ok, "z/", {}},
      {false, ascii259, ZipStatus::Ok, ascii259.toUtf8(), {}},
      {false, chinese259, ZipStatus::Ok, chinese259.toUtf8(), {}},
      {true, chinese258, ZipStatus::Ok, (chinese258 + QLatin1Char('/')).toUtf8(), {}},
      {false, ascii259 + QLatin1Char('x'), ZipStatus::Ok, (ascii259 + QLatin1Char('x')).toUtf8(), {}},
      {false, chinese259 + QLatin1Char('a'), ZipStatus::Ok, (chinese259 + QLatin1Char('a')).toUtf8(), {}},
      {true, chinese259 + QLatin1Char('d'), ZipStatus::Ok, (chinese259 + QStringLiteral("d/")).toUtf8(), {}},
      {false, QString(), ZipStatus::InvalidName, {}, QStringLiteral("the entry name is empty")},
      {true, QString(), ZipStatus::InvalidName, {}, QStringLiteral("the entry name is empty")},
      {false,
       tooLong,
       ZipStatus::InvalidName,
       {},
       QStringLiteral("entry name \"%1").arg(tooLong).left(40) +
           QStringLiteral("… is longer than 65535 bytes in UTF-8")},
      // The trailing "/" of a folder counts.
      {true,
       longest,
       ZipStatus::InvalidName,
       {},
       QStringLiteral("entry name \"%1").arg(longest).left(40) +
           QStringLiteral("… is longer than 65535 bytes in UTF-8")},
      {false,
       QStringLiteral("a\\..\\b.txt"),
       ZipStatus::InvalidName,
       {},
       QStringLiteral("entry name \"a\\..\\b.txt\" holds a \"..\" component")},
      {false,
       QStringLiteral("\\abs.txt"),
       ZipStatus::InvalidName,
       {},
       QStringLiteral("entry name \"\\abs.txt\" starts with a separator")},
      {true,
       QStringLiteral("\\"),
       ZipStatus::InvalidName,
       {},
       QStringLiteral("entry name \"\\\" starts with a separator")},
      {false,
       QStringLiteral("dir\\"),
       ZipStatus::InvalidName,
       {},
       QStringLiteral("entry name \"dir\\\" of a file ends with a separator")},
      {false,
       QStringLiteral("bad") + QChar(0xD800),
       ZipStatus::InvalidName,
       {},
       QStringLiteral("entry name \"bad%1\" holds an unpaired surrogate").arg(QChar(0xD800))},
      {false,
       QStringLiteral("nul") + QChar(0) + QStringLiteral("x"),
       ZipStatus::InvalidName,
       {},
       QStringLiteral("entry name \"nul%1x\" holds a NUL character").arg(QChar(0))},
  };
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("s.txt"));
  WriteBytes(source, "content");
  const QString archive = dir.filePath(QStringLiteral("names.zip"));
  auto writer = ArchiveWriter::Create(archive, "pw");
  ASSERT_TRUE(writer);
  ExpectedContent expected;
  // `expected` is looked up by name, so the order of the entries is kept apart here.
  std::vector<QByteArray> order;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input.toStdString());
    const ZipResult r =
        row.folder ? writer->AddFolderEntry(row.input) : writer->AddEntryFromFile(row.input, source);
    EXPECT_EQ(r.status, row.status);
    // Also checks that an accepted name leaves the error text empty.
    EXPECT_EQ(r.error, row.error);
    // Refused names are not recorded, so the entry count below fails if one of them was written
    // after all.
    if (r.ok()) {
      order.push_back(row.stored);
      expected[row.stored] = row.folder ? std::nullopt : std::optional<QByteArray>("content");
    }
  }
  ASSERT_TRUE(writer->Close().ok());
  const QJsonObject view = Inspect(archive, "pw");
  const QJsonArray entries = view[QStringLiteral("entries")].toArray();
  ASSERT_EQ(entries.size(), static_cast<qsizetype>(order.size()));
  for (qsizetype i = 0; i < entries.size(); ++i)
    EXPECT_EQ(entries[i].toObject()[QStringLiteral("raw_name_hex")].toString(),
              QString::fromLatin1(order[static_cast<std::size_t>(i)].toHex()));
  CheckWithReaders(archive, "pw", expected);
}

// Attributes and time stamps from the source; folders take the local wall clock.
TEST(ArchiveMetadata, AttributesAndTimes) {
  QTemporaryDir dir;
  const QString plain = dir.filePath(QStringLiteral("plain.txt"));
  const QString readOnly = dir.filePath(QStringLiteral("ro.txt"));
  const QString hidden = dir.filePath(QStringLiteral(".hidden"));
  const QString old = dir.filePath(QStringLiteral("old.txt"));
  for (const QString& p : {plain, readOnly, hidden, old}) WriteBytes(p, "x");
  SetTimes(plain, kMtime, kAtime);
  SetTimes(readOnly, kMtime, kAtime);
  SetTimes(hidden, kMtime, kAtime);
  // Before 1980, where MS-DOS dates begin.
  SetTimes(old, 157766400 /* 1975-01-01 UTC */, kAtime);
  // Must follow WriteBytes, which has to open the file for writing.
  ASSERT_EQ(::chmod(NativePath(readOnly).constData(), 0444), 0);

  // A zone far from UTC shows that file times are not converted and folder times are local.
  const QByteArray oldTz = qgetenv("TZ");
  // POSIX zone strings count westwards, so "CST-8" is eight hours ahead of UTC.
  qputenv("TZ", "CST-8");
  tzset();
  const QString archive = dir.filePath(QStringLiteral("meta.zip"));
  auto writer = ArchiveWriter::Create(archive, {});
  ASSERT_TRUE(writer);
  // `before` and `after` bracket the moment at which the folder entry takes its time.
  const std::int64_t before = std::time(nullptr);
  for (const auto& [name, path] :
       std::vector<std::pair<QString, QString>>{{QStringLiteral("plain.txt"), plain},
                                                {QStringLiteral("ro.txt"), readOnly},
                                                {QStringLiteral(".hidden"), hidden},
                                                {QStringLiteral("old.txt"), old}})
    ASSERT_TRUE(writer->AddEntryFromFile(name, path).ok());
  ASSERT_TRUE(writer->AddFolderEntry(QStringLiteral("folder")).ok());
  const std::int64_t after = std::time(nullptr);
  ASSERT_TRUE(writer->Close().ok());
  // A null value means TZ was not set at all, which differs from set but empty; each state is put
  // back as it was.
  if (oldTz.isNull())
    qunsetenv("TZ");
  else
    qputenv("TZ", oldTz);
  // Makes the C library take up the restored zone, so later tests in this process do not run in
  // the test's zone.
  tzset();

  const QJsonArray e = Inspect(archive)[QStringLiteral("entries")].toArray();
  // The entries keep the order of addition: four files at 0 to 3, the folder at 4.
  ASSERT_EQ(e.size(), 5);
  EXPECT_EQ(U32(e[0].toObject()[QStringLiteral("external_attr")]), 0x81800000u);
  // The source has mode 0444 but only the owner's bits are recorded, hence 0400; the low 1 is the
  // MS-DOS read-only bit.
  EXPECT_EQ(U32(e[1].toObject()[QStringLiteral("external_attr")]), 0x81000001u);  // 0o100400, read-only
  // The leading "." of the name sets the MS-DOS hidden bit, 2.
  EXPECT_EQ(U32(e[2].toObject()[QStringLiteral("external_attr")]), 0x81800002u);  // hidden
  // 05:06:08 on 2021-03-04, in UTC fields.
  EXPECT_EQ(e[0].toObject()[QStringLiteral("dos_time")].toInt(), (5 << 11) | (6 << 5) | 4);
  // Years count from 1980: 2021 - 1980 = 41.
  EXPECT_EQ(e[0].toObject()[QStringLiteral("dos_date")].toInt(), (41 << 9) | (3 << 5) | 4);
  // Before 1980: the earliest MS-DOS time; the Unix time keeps the real value.
  const QJsonObject oldEntry = e[3].toObject();
  EXPECT_EQ(oldEntry[QStringLiteral("dos_time")].toInt(), 0);
  // Year 0, month 1, day 1: 1980-01-01.
  EXPECT_EQ(oldEntry[QStringLiteral("dos_date")].toInt(), (1 << 5) | 1);
  EXPECT_EQ(OnlyExtra(oldEntry[QStringLiteral("central_extra")], "central")[QStringLiteral("hex")].toString(),
            QStringLiteral("07") + Le32Hex(157766400));

  const QJsonObject folder = e[4].toObject();
  const QString ts =
      OnlyExtra(folder[QStringLiteral("central_extra")], "central")[QStringLiteral("hex")].toString();
  // Drops the two digits of the flag byte, leaving the four bytes of the modification time.
  const QByteArray le = QByteArray::fromHex(ts.mid(2).toLatin1());
  std::int64_t unix = 0;
  // Starts with the last byte, the most significant one. The cast to an unsigned type keeps a byte
  // above 0x7F from being sign-extended over the others.
  for (int i = 3; i >= 0; --i) unix = (unix << 8) | static_cast<std::uint8_t>(le[i]);
  constexpr std::int64_t kEightHours = 8 * 3600;
  // A folder stores its local wall clock as if it were UTC, so the value lies 8 * 3600 = 28800
  // seconds after the real time.
  EXPECT_GE(unix, before + kEightHours);
  EXPECT_LE(unix, after + kEightHours);
  // The MS-DOS fields are the wall clock of that zone.
  const auto [dosTime, dosDate] = DosUtc(unix);
  EXPECT_EQ(folder[QStringLiteral("dos_date")].toInt(), dosDate);
  // One unit is two seconds, so the fields may differ by a single step.
  EXPECT_NEAR(folder[QStringLiteral("dos_time")].toInt(), dosTime, 1);
}

// A source that cannot be opened writes nothing; the archive stays valid around it.
TEST(ArchiveFailures, UnopenableSourcesLeaveTheArchiveValid) {
  QTemporaryDir dir;
  const QString good = dir.filePath(QStringLiteral("good.txt"));
  WriteBytes(good, TextLike(4000, 20));
  const QString missing = dir.filePath(QStringLiteral("missing.txt"));
  const QString fifo = dir.filePath(QStringLiteral("pipe"));
  // Opening a pipe for reading normally waits for a writer, and there is none here; the addition
  // has to come back with an error and not hang.
  ASSERT_EQ(::mkfifo(NativePath(fifo).constData(), 0600), 0);
  const QString subdir = dir.filePath(QStringLiteral("sub"));
  // Linux lets a directory be opened for reading, so its refusal comes from the check for a
  // regular file and not from a failed open.
  ASSERT_TRUE(QDir().mkdir(subdir));
  // U+FFFD is what decoding puts in place of invalid bytes, so the real name can no longer be told
  // from it. This file does not exist either, yet the error must name the character and not a
  // missing file.
  const QString replaced = dir.filePath(QStringLiteral("bad") + QChar(0xFFFD) + QStringLiteral(".txt"));

  struct Row {
    QString source;
    QString error;
  };
  const std::vector<Row> rows = {
      {missing, QStringLiteral("cannot open \"%1\": No such file or directory").arg(missing)},
      {fifo, QStringLiteral("\"%1\" is not a regular file").arg(fifo)},
      {subdir, QStringLiteral("\"%1\" is not a regular file").arg(subdir)},
      {replaced, QStringLiteral("the source path \"%1\" holds U+FFFD and may not name the intended file")
                     .arg(replaced)},
  };
  for (const char* password : {"", "pw"}) {
    SCOPED_TRACE(password);
    const QString archive = dir.filePath(QStringLiteral("f%1.zip").arg(QLatin1String(password)));
    auto writer = ArchiveWriter::Create(archive, password);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->AddEntryFromFile(QStringLiteral("first.txt"), good).ok());
    for (const Row& row : rows) {
      // The same entry name can be used for each row because none of them is written.
      const ZipResult r = writer->AddEntryFromFile(QStringLiteral("x.txt"), row.source);
      EXPECT_EQ(r.status, ZipStatus::SourceUnavailable);
      EXPECT_EQ(r.error, row.error);
    }
    ASSERT_TRUE(writer->AddEntryFromFile(QStringLiteral("last.txt"), good).ok());
    ASSERT_TRUE(writer->Close().ok());
    const QJsonObject view = Inspect(archive, password);
    // Two entries back to back show that the refusals between them left no bytes behind.
    CheckLayout(view, 2);
    CheckWithReaders(archive, password, {{"first.txt", ReadBytes(good)}, {"last.txt", ReadBytes(good)}});
  }
}

// A file name that is not UTF-8 is opened as the same file through its bytes.
TEST(ArchiveFailures, NonUtf8SourceNameIsOpenedByItsBytes) {
  QTemporaryDir dir;
  // 0xE9 is "é" in Latin-1, but followed by "." it is not valid UTF-8.
  const QByteArray native = NativePath(dir.path()) + "/caf\xe9.txt";
  {
    FILE* raw = std::fopen(native.constData(), "wb");
    ASSERT_NE(raw, nullptr);
    std::fputs("latin-1 named", raw);
    std::fclose(raw);
  }
  const QString archive = dir.filePath(QStringLiteral("n.zip"));
  auto writer = ArchiveWriter::Create(archive, "pw");
  ASSERT_TRUE(writer);
  // Decoding turns the odd byte into U+FFFD, so the QString route is refused by the rule tested
  // above.
  EXPECT_EQ(writer->AddEntryFromFile(QStringLiteral("a.txt"), QFile::decodeName(native)).status,
            ZipStatus::SourceUnavailable);
  // The entry name is given separately as text, so the stored name is proper UTF-8 whatever bytes
  // the source path holds.
  EXPECT_TRUE(writer->AddEntryFromNativeFile(QStringLiteral("café.txt"), native).ok());
  ASSERT_TRUE(writer->Close().ok());
  CheckWithReaders(archive, "pw", {{QStringLiteral("café.txt").toUtf8(), QByteArray("latin-1 named")}});
  // QDir cannot name this file for the clean-up.
  ::unlink(native.constData());
}

TEST(ArchiveFailures, ClosedArchiveRefusesEverything) {
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("s.txt"));
  WriteBytes(source, "s");
  auto writer = ArchiveWriter::Create(dir.filePath(QStringLiteral("c.zip")), "pw");
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->AddEntryFromFile(QStringLiteral("s.txt"), source).ok());
  ASSERT_TRUE(writer->Close().ok());
  const QString text = QStringLiteral("the archive is already closed");
  // The braced list is evaluated from left to right before the loop starts, so all four calls are
  // made on the closed writer, a second Close() included.
  for (const ZipResult& r : {writer->AddEntryFromFile(QStringLiteral("t.txt"), source),
                             writer->AddFolderEntry(QStringLiteral("d")), writer->Flush(), writer->Close()}) {
    EXPECT_EQ(r.status, ZipStatus::Closed);
    EXPECT_EQ(r.error, text);
  }
  // The refused calls must not have touched the finished file.
  CheckWithReaders(dir.filePath(QStringLiteral("c.zip")), "pw", {{"s.txt", QByteArray("s")}});
}

TEST(ArchiveFailures, CreateReplacesOrFailsWithoutLeavingAFile) {
  QTemporaryDir dir;
  const QString existing = dir.filePath(QStringLiteral("File.dat"));
  WriteBytes(existing, QByteArray(100000, 'o'));
  auto writer = ArchiveWriter::Create(existing, "pw");
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->Close().ok());
  // An empty archive is just its 22-byte end record, so the 100,000 old bytes are gone and not
  // merely overwritten at the start.
  EXPECT_EQ(QFileInfo(existing).size(), 22);

  const QString nowhere = dir.filePath(QStringLiteral("no/such/File.dat"));
  QString error;
  EXPECT_FALSE(ArchiveWriter::Create(nowhere, "pw", &error));
  EXPECT_EQ(error, QStringLiteral("cannot create the archive: No such file or directory"));
  // The missing parent folders are not created either.
  EXPECT_FALSE(QFileInfo::exists(nowhere));
  EXPECT_FALSE(ArchiveWriter::Create(dir.path(), "pw", &error));
  EXPECT_EQ(error, QStringLiteral("cannot create the archive: Is a directory"));
  // A pipe without a reader, and one with a reader: neither waits, neither is written.
  const QString fifo = dir.filePath(QStringLiteral("pipe"));
  ASSERT_EQ(::mkfifo(NativePath(fifo).constData(), 0600), 0);
  EXPECT_FALSE(ArchiveWriter::Create(fifo, "pw", &error));
  // The error a non-blocking open for writing gives when nobody reads the pipe; a blocking open
  // would wait here.
  EXPECT_EQ(error, QStringLiteral("cannot create the archive: No such device or address"));
  // Non-blocking, so that this open returns without a writer. With a reader present the open in
  // Create can succeed, and the check for a regular file has to refuse the pipe.
  const int reader = ::open(NativePath(fifo).constData(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_FALSE(ArchiveWriter::Create(fifo, "pw", &error));
  EXPECT_EQ(error, QStringLiteral("cannot create the archive: not a regular file"));
  ::close(reader);
}

// A write failure sticks: the failing addition or the next flush reports it, and every later
// addition fails without writing.
TEST(ArchiveFailures, WriteFailureSticks) {
  QTemporaryDir dir;
  const QString small = dir.filePath(QStringLiteral("small.bin"));
  const QString large = dir.filePath(QStringLiteral("large.bin"));
  WriteBytes(small, RandomBytes(50000, 30));
  WriteBytes(large, RandomBytes(3000000, 31));
  const QString archive = dir.filePath(QStringLiteral("w.zip"));
  // Room for the 50,000-byte file but not for the 3,000,000 random bytes, which deflate cannot
  // shrink.
  constexpr rlim_t kLimit = 1000000;

  struct sigaction ignore {
  }, previous{};
  // By default SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG, "File too
  // large".
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  // Only the soft limit is lowered, so it can be raised again without special rights.
  limited.rlim_cur = kLimit;
  // From here on the limit binds each file this process writes, so the sources are written before
  // it, and the results are only collected now and checked once it is lifted.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

  auto writer = ArchiveWriter::Create(archive, "pw");
  ASSERT_TRUE(writer);
  const ZipResult first = writer->AddEntryFromFile(QStringLiteral("small.bin"), small);
  const ZipResult second = writer->AddEntryFromFile(QStringLiteral("large.bin"), large);
  // Data may still be waiting when an addition returns, so this is the first call that must report
  // the failure.
  const ZipResult flushed = writer->Flush();
  const qint64 sizeAfterFailure = QFileInfo(archive).size();
  // Would fail for lack of room in any case; what matters is that it repeats the first error and
  // leaves the size alone.
  const ZipResult third = writer->AddEntryFromFile(QStringLiteral("small2.bin"), small);
  const ZipResult folder = writer->AddFolderEntry(QStringLiteral("d"));
  const ZipResult flushedAgain = writer->Flush();
  const qint64 sizeAtEnd = QFileInfo(archive).size();
  const ZipResult closed = writer->Close();

  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  const QString text = QStringLiteral("writing the archive failed: File too large");
  EXPECT_TRUE(first.ok());
  // Either result is right, depending on whether the failed write happens before the addition
  // returns.
  EXPECT_TRUE(second.ok() || second.status == ZipStatus::WriteFailed);
  for (const ZipResult& r : {flushed, third, folder, flushedAgain, closed}) {
    EXPECT_EQ(r.status, ZipStatus::WriteFailed);
    EXPECT_EQ(r.error, text);
  }
  // The write that crosses the limit is carried out up to it, so the file ends at exactly
  // 1,000,000 bytes.
  EXPECT_EQ(sizeAfterFailure, static_cast<qint64>(kLimit));
  EXPECT_EQ(sizeAtEnd, sizeAfterFailure);
}

// A source shorter than its size (a sysfs attribute claims a full page) is left out.
TEST(ArchiveFailures, ShortSmallSourceIsLeftOut) {
  const QString source = QStringLiteral("/sys/devices/system/cpu/online");
  // The test needs a file whose stated size is larger than what can be read from it; without that
  // gap it proves nothing and is skipped.
  if (QFileInfo(source).size() <= ReadBytes(source).size())
    GTEST_SKIP() << "no sysfs attribute with a padded size";
  QTemporaryDir dir;
  const QString good = dir.filePath(QStringLiteral("good.txt"));
  WriteBytes(good, "good");
  const QString archive = dir.filePath(QStringLiteral("s.zip"));
  auto writer = ArchiveWriter::Create(archive, "pw");
  ASSERT_TRUE(writer);
  const ZipResult r = writer->AddEntryFromFile(QStringLiteral("online"), source);
  EXPECT_EQ(r.status, ZipStatus::SourceReadFailed);
  EXPECT_EQ(r.error, QStringLiteral("\"%1\" ended before its size while it was read").arg(source));
  // A failed source, unlike a failed write, does not stick: the next addition works as usual.
  ASSERT_TRUE(writer->AddEntryFromFile(QStringLiteral("good.txt"), good).ok());
  ASSERT_TRUE(writer->Close().ok());
  CheckWithReaders(archive, "pw", {{"good.txt", QByteArray("good")}});
}

// A large source cut short while it is read: the part already written is taken back, so the
// archive is byte for byte the one written without it.
TEST(ArchiveFailures, SourceCutShortWhileReadIsTakenBack) {
  QTemporaryDir dir;
  const QString a = dir.filePath(QStringLiteral("a.txt"));
  const QString c = dir.filePath(QStringLiteral("c.txt"));
  const QString big = dir.filePath(QStringLiteral("big.bin"));
  WriteBytes(a, TextLike(300000, 40));
  WriteBytes(c, TextLike(5000, 41));
  {
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Takes almost no disk space, but its 1 GiB of zeros still has to be read and compressed.
    ASSERT_TRUE(f.resize(qint64(1) << 30));  // sparse
  }
  const QString cut = dir.filePath(QStringLiteral("cut.zip"));
  const QString reference = dir.filePath(QStringLiteral("ref.zip"));
  ArchiveOptions oneThread;
  // The cut after 300 ms has to land while the file is being read, and a single thread makes that
  // work last longer.
  oneThread.threads = 1;
  // Reading moves the access time, which the archive records.
  const auto resetTimes = [&] {
    SetTimes(a, kMtime, kAtime);
    SetTimes(c, kMtime, kAtime);
  };
  // Both archives must see the same times on a.txt and c.txt, or they would differ in the
  // timestamp fields alone.
  resetTimes();
  {
    // No password here or for the reference: the format's encryption header is meant to hold
    // random bytes, so two encrypted archives need not match.
    auto writer = ArchiveWriter::Create(cut, {}, nullptr, oneThread);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->AddEntryFromFile(QStringLiteral("a.txt"), a).ok());
    // Shortens the file to 1 MiB from a second thread while AddEntryFromFile works on it in this
    // one.
    std::thread cutter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ::truncate(NativePath(big).constData(), 1 << 20);
    });
    const ZipResult r = writer->AddEntryFromFile(QStringLiteral("big.bin"), big);
    // Joined before any check: destroying a thread that is still joinable ends the process.
    cutter.join();
    EXPECT_EQ(r.status, ZipStatus::SourceReadFailed);
    EXPECT_EQ(r.error, QStringLiteral("\"%1\" ended before its size while it was read").arg(big));
    // This entry has to start where big.bin began, right after a.txt.
    ASSERT_TRUE(writer->AddEntryFromFile(QStringLiteral("c.txt"), c).ok());
    ASSERT_TRUE(writer->Close().ok());
  }
  resetTimes();
  {
    // Uses the default thread count, unlike the archive above; the comparison holds because the
    // output does not depend on it, as the ArchiveThreads test checks.
    auto writer = ArchiveWriter::Create(reference, {});
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->AddEntryFromFile(QStringLiteral("a.txt"), a).ok());
    ASSERT_TRUE(writer->AddEntryFromFile(QStringLiteral("c.txt"), c).ok());
    ASSERT_TRUE(writer->Close().ok());
  }
  // EXPECT_TRUE on the comparison keeps a mismatch from printing both archives in full.
  EXPECT_TRUE(ReadBytes(cut) == ReadBytes(reference));
}

// The number of threads changes nothing in the output.
TEST(ArchiveThreads, OutputDoesNotDependOnThreadCount) {
  QTemporaryDir dir;
  // Covers the ways a file can divide into pieces: empty, far below one, exactly one, exactly two
  // and several, with text and noise mixed.
  const std::vector<std::pair<QString, QByteArray>> files = {
      {QStringLiteral("text.txt"), TextLike(3000000, 50)},
      {QStringLiteral("random.jpg"), RandomBytes(2000000, 51)},
      {QStringLiteral("mixed.doc"),
       TextLike(400000, 52) + RandomBytes(600000, 53) + QByteArray(500000, '\0')},
      {QStringLiteral("small.txt"), TextLike(1000, 54)},
      {QStringLiteral("empty"), {}},
      {QStringLiteral("exact.bin"), TextLike(zipwrite::kPieceSize, 55)},
      {QStringLiteral("exact2.bin"), TextLike(2 * zipwrite::kPieceSize, 56)},
  };
  ExpectedContent expected;
  for (const auto& [name, content] : files) {
    // Written once for all thread counts, so the creation time in the archive is the same in each
    // run.
    WriteBytes(dir.filePath(name), content);
    expected[name.toUtf8()] = content;
  }
  QByteArray first;
  for (int threads : {1, 3, 16}) {
    SCOPED_TRACE(threads);
    // Reading moves the access time, which the archive records.
    for (const auto& [name, content] : files) SetTimes(dir.filePath(name), kMtime, kAtime);
    const QString archive = dir.filePath(QStringLiteral("t%1.zip").arg(threads));
    ArchiveOptions options;
    options.threads = threads;
    auto writer = ArchiveWriter::Create(archive, {}, nullptr, options);
    ASSERT_TRUE(writer);
    for (const auto& [name, content] : files)
      ASSERT_TRUE(writer->AddEntryFromFile(name, dir.filePath(name)).ok());
    ASSERT_TRUE(writer->Close().ok());
    const QByteArray bytes = ReadBytes(archive);
    // True only in the first pass, as even an empty archive has bytes. That archive gets the full
    // checks; the later ones need only match it byte for byte.
    if (first.isEmpty()) {
      first = bytes;
      CheckLayout(Inspect(archive), static_cast<int>(files.size()));
      CheckWithReaders(archive, {}, expected);
    } else {
      EXPECT_TRUE(bytes == first);
    }
  }
}

}  // namespace
