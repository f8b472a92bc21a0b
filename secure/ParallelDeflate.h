#pragma once
// Raw Deflate in independent pieces that join into one stream, so the pieces of a large file can
// be compressed on several threads. Every piece but the last ends on a byte boundary with a sync
// flush; each piece is primed with the 32 KiB that precede it, so matches reach back across
// piece boundaries as in a single pass. Pieces that do not compress are coded as stored blocks
// without searching for matches.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel {

namespace deflate_pieces {

// The Deflate window: how far back a match may reach.
inline constexpr std::size_t kWindowSize = 32768;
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

// One thread's compressor: a level-8 raw Deflate stream, a fast probe stream and a run-length
// stream, allocated once and reset for every piece.
class PieceDeflater {
 public:
  explicit PieceDeflater(int level);
  ~PieceDeflater();
  PieceDeflater(const PieceDeflater&) = delete;
  PieceDeflater& operator=(const PieceDeflater&) = delete;

  // False when zlib could not set up its state (out of memory).
  bool ok() const { return ok_; }

  // Appends the coding of data[0, size) to `out`. `history` points at up to kWindowSize bytes
  // that come right before `data` in the stream (historySize may be 0 for the first piece);
  // they must be contiguous with `data` in memory (history + historySize == data).
  // `final` ends the stream. Returns false only when zlib fails.
  bool Compress(const std::uint8_t* data, std::size_t size, std::size_t historySize, bool final,
                std::vector<std::uint8_t>& out);

  // True when samples of the piece, each primed with its own 32 KiB of history, shrink by less
  // than one percent at the fastest level: then a full search would find nothing worth having.
  bool LooksIncompressible(const std::uint8_t* data, std::size_t size, std::size_t historySize);

 private:
  bool Deflate(z_stream& z, const std::uint8_t* data, std::size_t size, std::size_t historySize, bool final,
               std::vector<std::uint8_t>& out);

  z_stream main_{};
  z_stream probe_{};
  z_stream runs_{};  // run-length matches only, for pieces of one repeated byte
  bool mainReady_ = false;
  bool probeReady_ = false;
  bool runsReady_ = false;
  bool ok_ = false;
  std::vector<std::uint8_t> probeOut_;
};

}  // namespace deflate_pieces

}  // namespace zel
