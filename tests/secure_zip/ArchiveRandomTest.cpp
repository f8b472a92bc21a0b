// Randomised round trips: archives from random names, sizes, contents, passwords and thread
// counts, read back by Python's zipfile, 7z, unzip and bsdtar. A few rounds in CI; ZEL_LONG_TESTS=1
// runs many more, ZEL_RANDOM_SEED=<n> repeats a run.

#include "secure/ArchiveCompression.h"
#include "secure/ArchiveWriter.h"
#include "secure_zip/ZipTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>

#include <random>
#include <set>

using namespace zel;


namespace {

// Round counts apply when ZEL_RANDOM_SEED is unset; a given seed runs exactly one round.
constexpr int kShortRounds = 6;
constexpr int kLongRounds = 300;
// Taken from the writer itself, so the edge sizes drawn in Size() stay on its piece boundaries if
// the piece size changes.
constexpr std::size_t kPiece = zipwrite::kPieceSize;
constexpr qint64 kPythonHashLimit = 64 * 1024;  // zipfile decrypts in Python, slowly

// Mixed case on purpose: matching must ignore case, so ".GZ" and ".LZH" count as stored.
const char* const kStoredExtensions[] = {".zip", ".GZ", ".tgz", ".Z", ".arj", ".LZH", ".zoo", ".arc"};
// Near misses: ".gzip", ".zipx" and ".z7" share letters with stored extensions but must be
// deflated, since only an exact match counts.
const char* const kOtherExtensions[] = {".txt", ".jpg", ".gzip", ".zipx", ".doc", "", ".tar", ".z7"};

// One generator feeds each choice, so a seed repeats a round only while the draws keep their
// order. Adding or removing a draw changes everything drawn after it for the same seed.
class Round {
 public:
  explicit Round(std::uint64_t seed) : rng_(seed) {}

  // Gives 0 to n - 1; n must not be zero, as it is the divisor. Plain modulo gives the same values
  // with each standard library, unlike std::uniform_int_distribution, whose algorithm is left
  // open.
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  bool Chance(int percent) { return static_cast<int>(Below(100)) < percent; }

  // Each character of the alphabet is one UTF-16 unit, so picking by unit cannot split a surrogate
  // pair. There is no separator in it, so the result stays within one path component.
  QString Text(int maxUnits) {
    static const QString alphabet = QStringLiteral("abcXYZ019 -_.()é文件资料测试ü");
    QString out;
    const int n = 1 + static_cast<int>(Below(static_cast<std::size_t>(maxUnits)));
    for (int i = 0; i < n; ++i)
      out += alphabet[static_cast<qsizetype>(Below(static_cast<std::size_t>(alphabet.size())))];
    return out;
  }

  // Printable ASCII; never a leading "-", which unzip would take for an option.
  QByteArray Password() {
    // A quarter of the passwords are empty, which means no encryption; 30% of the rest have one
    // character, the others 2 to 31.
    const std::size_t n = Below(4) == 0 ? 0 : Chance(30) ? 1 : 2 + Below(30);
    QByteArray pw;
    while (static_cast<std::size_t>(pw.size()) < n) {
      const char c = static_cast<char>('!' + Below(94));
      // A refused leading "-" leaves the length unchanged, so the loop simply draws again.
      if (!(pw.isEmpty() && c == '-')) pw += c;
    }
    return pw;
  }

  std::size_t Size() {
    // Mostly small files to keep rounds quick; about 3% (one case in ten, then 30%) reach
    // 1,000,000 to 5,999,999 bytes.
    switch (Below(10)) {
      case 0:
        return 0;
      case 1:
        return 1 + Below(16);
      case 2:
      case 3:
        return Below(4096);
      case 4:
      case 5:
        return Below(300000);
      case 6: {
        // One byte below, at and above a piece, two full pieces, and a third piece that is 7 bytes
        // short.
        const std::size_t edges[] = {kPiece - 1, kPiece, kPiece + 1, 2 * kPiece, 3 * kPiece - 7};
        return edges[Below(std::size(edges))];
      }
      case 7:
        return Chance(30) ? 1000000 + Below(5000000) : Below(60000);
      default:
        return Below(20000);
    }
  }

  QByteArray Content(std::size_t size) {
    switch (Below(6)) {
      case 0:
        return TextLike(size, rng_());
      case 1:
        return RandomBytes(size, rng_());
      case 2:
        return QByteArray(static_cast<qsizetype>(size), static_cast<char>(Below(256)));
      case 3: {  // a random block over and over: matches only a 32 KiB window finds
        // Blocks run up to 40,000 bytes, so some repeat farther back than the 32,768 bytes deflate
        // can reach and stay incompressible.
        const QByteArray block = RandomBytes(1 + Below(40000), rng_());
        QByteArray out;
        while (static_cast<std::size_t>(out.size()) < size) out += block;
        out.truncate(static_cast<qsizetype>(size));
        return out;
      }
      default: {  // stretches of text, noise and zeros
        QByteArray out;
        while (static_cast<std::size_t>(out.size()) < size) {
          // Capped at what is still missing, so the content ends at exactly `size`; at least 1, so
          // the loop always advances.
          const std::size_t n = std::min(size - static_cast<std::size_t>(out.size()), 1 + Below(200000));
          const std::size_t kind = Below(3);
          out += kind == 0   ? TextLike(n, rng_())
                 : kind == 1 ? RandomBytes(n, rng_())
                             : QByteArray(static_cast<qsizetype>(n), '\0');
        }
        return out;
      }
    }
  }

 private:
  std::mt19937_64 rng_;
};

// Stored when the text from the last "." is one of the archive extensions, whatever the case.
int ExpectedMethod(const QString& name) {
  // The search covers the folders too. For "d0 a.Z/f1 b" the tail is ".z/f1 b", which matches no
  // extension, so the file is deflated.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return 8;
  const QString tail = name.mid(dot).toLower();
  for (const char* ext : kStoredExtensions)
    if (tail == QString::fromLatin1(ext).toLower()) return 0;
  return 8;
}

// What the archive must hold for one accepted entry, in order of addition; refused and skipped
// entries get none.
struct Added {
  bool folder;
  QByteArray stored;
  QByteArray content;
  int method;
};

void RunRound(std::uint64_t seed, const QString& root) {
  SCOPED_TRACE(testing::Message() << "ZEL_RANDOM_SEED=" << seed);
  Round r(seed);
  const QByteArray password = r.Password();
  ArchiveOptions options;
  options.threads = 1 + static_cast<int>(r.Below(8));
  const QString archive = root + QStringLiteral("/a%1.zip").arg(seed);
  auto writer = ArchiveWriter::Create(archive, password, nullptr, options);
  ASSERT_TRUE(writer);

  std::vector<Added> added;
  // The empty string stands for the archive root, so there is a parent to draw from even before
  // the first folder.
  std::vector<QString> folders{QString()};
  const int entries = static_cast<int>(r.Below(40));
  for (int i = 0; i < entries; ++i) {
    const QString parent = folders[r.Below(folders.size())];
    // Drawn per entry, so a nested name can mix both separators; the stored name must hold only
    // "/".
    const QString sep = r.Chance(50) ? QStringLiteral("\\") : QStringLiteral("/");
    const QString prefix = parent.isEmpty() ? QString() : parent + sep;
    if (r.Chance(20)) {
      // The index keeps names unique, which the name-keyed `expected` map relies on, and the
      // prefix keeps a component from being just "..".
      const QString name = prefix + QStringLiteral("d%1 ").arg(i) + r.Text(12);
      // The extra byte is the "/" that a folder gains when stored. A skipped folder is not kept as
      // a parent either.
      if (name.toUtf8().size() + 1 > 259) continue;
      const QString given = r.Chance(30) ? name + sep : name;
      ASSERT_TRUE(writer->AddFolderEntry(given).ok());
      // Kept without the trailing separator, because children add their own.
      folders.push_back(name);
      added.push_back(
          {true, QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).toUtf8() + '/', {}, 0});
      continue;
    }
    const bool storedExtension = r.Chance(15);
    // With the empty extension the random text can still end in ".Z", so the expected method is
    // worked out from the finished name and not from this draw.
    const char* ext = storedExtension ? kStoredExtensions[r.Below(std::size(kStoredExtensions))]
                                      : kOtherExtensions[r.Below(std::size(kOtherExtensions))];
    const QString name = prefix + QStringLiteral("f%1 ").arg(i) + r.Text(12) + QLatin1String(ext);
    if (name.toUtf8().size() > 259) continue;
    const QString source = root + QStringLiteral("/src%1_%2").arg(seed).arg(i);
    if (r.Chance(5)) {
      // A source that is gone: refused, nothing written.
      const ZipResult gone = writer->AddEntryFromFile(name, source);
      ASSERT_EQ(gone.status, ZipStatus::SourceUnavailable) << gone.error.toStdString();
      continue;
    }
    const QByteArray content = r.Content(r.Size());
    WriteBytes(source, content);
    const ZipResult ok = writer->AddEntryFromFile(name, source);
    ASSERT_TRUE(ok.ok()) << ok.error.toStdString();
    added.push_back({false, QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).toUtf8(), content,
                     ExpectedMethod(name)});
  }
  const ZipResult closed = writer->Close();
  ASSERT_TRUE(closed.ok()) << closed.error.toStdString();

  const QJsonObject view = Inspect(archive, password, password.isEmpty() ? -1 : kPythonHashLimit);
  const QJsonArray list = view[QStringLiteral("entries")].toArray();
  // Fatal, because the loop below indexes `added` by position; a refused source that left an entry
  // behind would show up here.
  ASSERT_EQ(list.size(), static_cast<qsizetype>(added.size()));
  double next = 0;
  ExpectedContent expected;
  for (qsizetype i = 0; i < list.size(); ++i) {
    const QJsonObject e = list[i].toObject();
    const Added& a = added[static_cast<std::size_t>(i)];
    SCOPED_TRACE(a.stored.toStdString());
    EXPECT_EQ(e[QStringLiteral("raw_name_hex")].toString(), QString::fromLatin1(a.stored.toHex()));
    EXPECT_EQ(e[QStringLiteral("header_offset")].toDouble(), next);
    next = e[QStringLiteral("data_end")].toDouble();
    // Folders carry no data and stay unencrypted even in an archive with a password.
    const bool encrypted = !a.folder && !password.isEmpty();
    // 9 is bit 0 (encrypted) plus bit 3 (CRC and sizes follow in a data descriptor).
    EXPECT_EQ(e[QStringLiteral("flag_bits")].toInt(), encrypted ? 9 : 0);
    EXPECT_EQ(e[QStringLiteral("compress_type")].toInt(), a.folder ? 0 : a.method);
    EXPECT_EQ(static_cast<std::uint32_t>(e[QStringLiteral("crc")].toDouble()),
              a.folder ? 0u : Crc32(a.content));
    EXPECT_EQ(e[QStringLiteral("file_size")].toDouble(), static_cast<double>(a.content.size()));
    EXPECT_EQ(e[QStringLiteral("descriptor")].toObject()[QStringLiteral("present")].toBool(), encrypted);
    // Entries without a hash here still have their content handed to CheckWithReaders below.
    if (e.contains(QStringLiteral("sha256"))) {
      EXPECT_EQ(e[QStringLiteral("sha256")].toString(), Sha256Hex(a.content));
    }
    expected[a.stored] = a.folder ? std::nullopt : std::optional<QByteArray>(a.content);
  }
  EXPECT_EQ(view[QStringLiteral("eocd")].toObject()[QStringLiteral("cd_offset")].toDouble(), next);
  CheckWithReaders(archive, password, expected);
}

TEST(ArchiveRandom, RoundTrips) {
  // Short runs repeat the same seeds; long runs draw new ones.
  constexpr std::uint64_t kShortRunSeed = 20240517;
  const QByteArray fixed = qgetenv("ZEL_RANDOM_SEED");
  // Text that is not a number converts to seed 0.
  const std::uint64_t base = !fixed.isEmpty() ? fixed.toULongLong()
                             : LongTests()    ? std::random_device{}()
                                              : kShortRunSeed;
  const int rounds = fixed.isEmpty() ? (LongTests() ? kLongRounds : kShortRounds) : 1;
  // An ASSERT inside RunRound only leaves that function, so the loop itself has to look for a
  // fatal failure.
  for (int i = 0; i < rounds && !HasFatalFailure(); ++i) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Round i runs on base + i, so the seed a failure prints is enough to repeat that round alone.
    RunRound(base + static_cast<std::uint64_t>(i), dir.path());
  }
}

}  // namespace
