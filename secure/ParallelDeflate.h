#pragma once
// Raw Deflate in independent pieces that join into one stream, so the pieces of a large file can
// be compressed on several threads. libdeflate codes each piece as a stream of its own (it is
// about twice as fast as zlib at the same level and has no preset dictionary); every piece but the
// last then has the final bit of its last block cleared and ends on a byte boundary with an empty
// stored block, as a sync flush ends it. Pieces that do not compress are coded as stored blocks
// without searching for matches.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct libdeflate_compressor;

namespace zel {

namespace deflate_pieces {

// Largest payload of one stored block.
inline constexpr std::size_t kStoredBlockMax = 65535;
// Header of a stored block that starts on a byte boundary: type byte, LEN, NLEN.
inline constexpr std::size_t kStoredBlockHeaderSize = 5;

// Bytes that AppendStoredBlocks produces for `size` bytes.
std::uint64_t StoredCodingSize(std::uint64_t size, bool final);

// Appends `data` as stored blocks; `final` marks the last block as the end of the stream. The
// coding starts and ends on a byte boundary.
void AppendStoredBlocks(const std::uint8_t* data, std::size_t size, bool final,
                        std::vector<std::uint8_t>& out);

// Largest coded size of `size` bytes split into pieces of `pieceSize` bytes: no piece is ever
// coded larger than its stored form.
std::uint64_t CodedSizeBound(std::uint64_t size, std::uint64_t pieceSize);

// One thread's compressor: libdeflate at `level` and a fast probe, and zlib's inflate to find the
// last block of a piece, allocated once and used for every piece.
class PieceDeflater {
 public:
  explicit PieceDeflater(int level);
  ~PieceDeflater();
  PieceDeflater(const PieceDeflater&) = delete;
  PieceDeflater& operator=(const PieceDeflater&) = delete;

  // False when a library could not set up its state (out of memory).
  bool ok() const { return ok_; }

  // Appends the coding of data[0, size) to `out`, starting on a byte boundary. Unless `final`,
  // the coding ends on a byte boundary without ending the stream, so the next piece's coding may
  // follow it; `final` ends the stream. Returns false only when the coding fails its check.
  bool Compress(const std::uint8_t* data, std::size_t size, bool final, std::vector<std::uint8_t>& out);

  // True when samples of the piece shrink by less than one percent at the fastest level: then a
  // full search would find nothing worth having.
  bool LooksIncompressible(const std::uint8_t* data, std::size_t size);

 private:
  // Turns the complete stream at out[start, end) into one that a following piece continues.
  // False when it does not decode as one complete stream.
  bool OpenFinalBlock(std::vector<std::uint8_t>& out, std::size_t start);

  libdeflate_compressor* main_ = nullptr;
  libdeflate_compressor* probe_ = nullptr;
  z_stream walk_{};
  bool walkReady_ = false;
  bool ok_ = false;
  std::vector<std::uint8_t> probeOut_;
  std::vector<std::uint8_t> walkOut_;  // the decoded bytes of a walk, thrown away
};

}  // namespace deflate_pieces

}  // namespace zel
