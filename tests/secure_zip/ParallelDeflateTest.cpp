// The Deflate pieces joined into one stream: pieces coded one by one, the last one final, decoded
// by plain zlib inflate in one pass, byte for byte.

#include "secure/ParallelDeflate.h"
#include "secure/ZipFormat.h"
#include "secure_zip/ZipTestSupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <numeric>
#include <vector>

using namespace zel;

namespace {

constexpr int kRawWindowBits = -15;
constexpr std::size_t k64K = 64 * 1024;

enum class Kind { Text, Random, Zeros };

struct Part {
  Kind kind;
  std::size_t size;
};

struct JoinCase {
  const char* title;
  std::vector<Part> content;
  std::vector<std::size_t> pieces;  // sizes in order, summing to the content's size
};

QByteArray Content(const std::vector<Part>& parts) {
  QByteArray out;
  std::uint64_t seed = 1;
  for (const Part& p : parts) {
    switch (p.kind) {
      case Kind::Text:
        out += TextLike(p.size, seed++);
        break;
      case Kind::Random:
        out += RandomBytes(p.size, seed++);
        break;
      case Kind::Zeros:
        out += QByteArray(static_cast<qsizetype>(p.size), '\0');
        break;
    }
  }
  return out;
}

// The whole stream inflated in one call; fails the test unless it ends exactly at its last byte.
QByteArray InflateAll(const std::vector<std::uint8_t>& coded, std::size_t expectedSize) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, kRawWindowBits), Z_OK);
  QByteArray out(static_cast<qsizetype>(expectedSize + 1), '\0');
  z.next_in = const_cast<Bytef*>(coded.data());
  z.avail_in = static_cast<uInt>(coded.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u);
  out.resize(static_cast<qsizetype>(z.total_out));
  inflateEnd(&z);
  return out;
}

const std::vector<JoinCase>& JoinCases() {
  static const std::vector<JoinCase> cases = {
      {"empty input", {}, {0}},
      {"one byte", {{Kind::Text, 1}}, {1}},
      {"exactly one piece", {{Kind::Text, 300000}}, {300000}},
      {"two pieces", {{Kind::Text, 500000}}, {300000, 200000}},
      {"empty final piece", {{Kind::Text, 200000}}, {200000, 0}},
      {"empty pieces in the middle and at the end", {{Kind::Text, 150000}}, {100000, 0, 0, 50000, 0}},
      {"only empty pieces", {}, {0, 0, 0}},
      {"tiny pieces", {{Kind::Text, 10}}, {1, 2, 3, 4}},
      {"incompressible piece in between",
       {{Kind::Text, 200000}, {Kind::Random, 200000}, {Kind::Text, 200000}},
       {200000, 200000, 200000}},
      {"incompressible final piece", {{Kind::Text, 100000}, {Kind::Random, 100000}}, {100000, 100000}},
      {"incompressible pieces one after the other", {{Kind::Random, 300000}}, {100000, 100000, 100000}},
      {"runs of one byte", {{Kind::Zeros, 400000}, {Kind::Text, 1000}}, {200000, 200000, 1000}},
      {"pieces that cut text and random data",
       {{Kind::Text, 70001}, {Kind::Random, 90001}, {Kind::Text, 5}},
       {50000, 50000, 50000, 10007}},
      {"a piece larger than a stored block's payload, stored",
       {{Kind::Random, 3 * k64K + 17}, {Kind::Text, 40000}},
       {3 * k64K + 17, 40000}},
  };
  return cases;
}

class PieceJoin : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PieceJoin, PiecesDecodeAsOneStream) {
  const JoinCase& c = JoinCases()[GetParam()];
  SCOPED_TRACE(c.title);
  const QByteArray content = Content(c.content);
  ASSERT_EQ(std::accumulate(c.pieces.begin(), c.pieces.end(), std::size_t{0}),
            static_cast<std::size_t>(content.size()));
  deflate_pieces::PieceDeflater deflater(zipfmt::kDeflateLevel);
  ASSERT_TRUE(deflater.ok());
  const auto* data = reinterpret_cast<const std::uint8_t*>(content.constData());
  std::vector<std::uint8_t> coded;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < c.pieces.size(); ++i) {
    const bool final = i + 1 == c.pieces.size();
    std::vector<std::uint8_t> piece;
    ASSERT_TRUE(deflater.Compress(data + offset, c.pieces[i], final, piece)) << "piece " << i;
    EXPECT_LE(piece.size(), deflate_pieces::StoredCodingSize(c.pieces[i], final)) << "piece " << i;
    if (!final) {
      // Joined on its own as well: every piece but the last decodes up to its end without ending
      // the stream.
      z_stream z{};
      ASSERT_EQ(inflateInit2(&z, kRawWindowBits), Z_OK);
      std::vector<std::uint8_t> sink(c.pieces[i] + 1);
      std::vector<std::uint8_t> upTo(coded);
      upTo.insert(upTo.end(), piece.begin(), piece.end());
      z.next_in = upTo.data();
      z.avail_in = static_cast<uInt>(upTo.size());
      QByteArray decoded;
      int rc;
      do {
        z.next_out = sink.data();
        z.avail_out = static_cast<uInt>(sink.size());
        rc = inflate(&z, Z_SYNC_FLUSH);
        decoded.append(reinterpret_cast<const char*>(sink.data()),
                       static_cast<qsizetype>(sink.size() - z.avail_out));
      } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
      // Z_BUF_ERROR: all decoded, and the stream goes on.
      EXPECT_TRUE(rc == Z_OK || rc == Z_BUF_ERROR) << "piece " << i << ": " << rc;
      EXPECT_EQ(z.avail_in, 0u) << "piece " << i;
      EXPECT_TRUE(decoded == content.left(static_cast<qsizetype>(offset + c.pieces[i]))) << "piece " << i;
      inflateEnd(&z);
    }
    coded.insert(coded.end(), piece.begin(), piece.end());
    offset += c.pieces[i];
  }
  EXPECT_TRUE(InflateAll(coded, static_cast<std::size_t>(content.size())) == content);
}

INSTANTIATE_TEST_SUITE_P(Table, PieceJoin, ::testing::Range<std::size_t>(0, JoinCases().size()));

// A coded empty input is the two bytes of an empty final block, as zlib codes it.
TEST(PieceJoin, EmptyFinalPieceIsTheShortestStream) {
  deflate_pieces::PieceDeflater deflater(zipfmt::kDeflateLevel);
  ASSERT_TRUE(deflater.ok());
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(deflater.Compress(nullptr, 0, true, out));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x03, 0x00}));
  out.clear();
  ASSERT_TRUE(deflater.Compress(nullptr, 0, false, out));
  EXPECT_TRUE(out.empty());
}

// A piece of incompressible data is stored as it is: the 5-byte header of every stored block,
// the last one of a final piece marked final.
TEST(PieceJoin, IncompressiblePieceIsStored) {
  const QByteArray random = RandomBytes(3 * k64K + 17, 9);
  const auto* data = reinterpret_cast<const std::uint8_t*>(random.constData());
  deflate_pieces::PieceDeflater deflater(zipfmt::kDeflateLevel);
  ASSERT_TRUE(deflater.ok());
  for (const bool final : {false, true}) {
    SCOPED_TRACE(final);
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(deflater.Compress(data, static_cast<std::size_t>(random.size()), final, out));
    std::vector<std::uint8_t> expected;
    deflate_pieces::AppendStoredBlocks(data, static_cast<std::size_t>(random.size()), final, expected);
    EXPECT_EQ(out.size(),
              static_cast<std::size_t>(random.size()) + 4 * deflate_pieces::kStoredBlockHeaderSize);
    EXPECT_TRUE(out == expected);
  }
}

}  // namespace
