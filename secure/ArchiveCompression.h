#pragma once
// The compression side of the archive writer: an entry in flight and its pieces, the pool that
// lends large pieces their buffers again, and the work of one compression thread on one piece.

#include "secure/ParallelDeflate.h"
#include "secure/PkwareCipher.h"
#include "secure/ZipFormat.h"
#include "secure/ZipRecords.h"

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace zel {

namespace zipwrite {

// Input of one compression job. Pieces are coded without the data before them, so each piece
// starts its matches afresh: at 512 KiB that costs about 1.2 % on large text files against one
// stream (0.8 % at 1 MiB, 1.9 % at 256 KiB); the pieces in flight, a few per thread, stay within
// a few MiB (at 1 MiB the packer's peak memory grew by half).
inline constexpr std::size_t kPieceSize = 512 * 1024;
// Every piece also costs its bookkeeping.
inline constexpr std::size_t kPieceOverhead = 512;

struct Piece {
  std::vector<std::uint8_t> input;
  bool final = false;
  std::vector<std::uint8_t> output;
  std::uint32_t crc = 0;
  std::uint64_t dataSize = 0;
  std::size_t charge = 0;  // counted against the in-flight budget
  bool done = false;
  bool failed = false;
};

struct PendingEntry {
  ZipEntryRecord record;
  bool folder = false;
  bool encrypted = false;
  // One piece holds the whole entry: the compression thread also encrypts it.
  bool wholeInOnePiece = false;
  std::array<std::uint8_t, zipfmt::kEncryptionHeaderSize> encryptionHeader{};
  std::deque<std::unique_ptr<Piece>> pieces;
  bool inputComplete = false;
  bool readFailed = false;

  ~PendingEntry() { OPENSSL_cleanse(encryptionHeader.data(), encryptionHeader.size()); }
};

// Buffers of large pieces, reused: fresh ones would be mapped and faulted in page by page for
// every piece of a large file.
class BufferPool {
 public:
  explicit BufferPool(std::size_t keep) : keep_(keep) {}

  std::vector<std::uint8_t> Take();
  // Keeps the buffer of a large piece if there is room, and leaves `v` empty either way.
  void Give(std::vector<std::uint8_t>& v);

 private:
  std::mutex m_;
  std::vector<std::vector<std::uint8_t>> spare_;
  std::size_t keep_;
};

// Codes one piece of `entry` into piece.output with its CRC: stored data is moved or copied,
// other data deflated; a whole entry in one piece is also encrypted with a copy of `cipher`.
// Sets piece.failed when the coding fails its check. The piece's input goes back to `buffers`.
void CompressPiece(deflate_pieces::PieceDeflater& deflater, const PkwareCipher* cipher, BufferPool& buffers,
                   const PendingEntry& entry, Piece& piece);

}  // namespace zipwrite

}  // namespace zel
