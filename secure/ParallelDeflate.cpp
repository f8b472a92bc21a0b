#include "secure/ParallelDeflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <iterator>

namespace zel {

namespace deflate_pieces {

namespace {

constexpr int kRawWindowBits = -15;
constexpr int kProbeLevel = 1;
// Pieces smaller than this are compressed without probing: the probe would cost more than the
// search it saves.
constexpr std::size_t kMinProbedSize = 32768;
constexpr std::size_t kProbeSampleSize = 8192;
constexpr std::size_t kProbeSamples = 2;
// A sample counts as incompressible when its coding keeps at least this share of its size.
constexpr std::uint64_t kIncompressiblePercent = 99;
constexpr std::uint8_t kStoredBlockType = 0x00;
constexpr std::uint8_t kFinalBlockBit = 0x01;
constexpr unsigned kBitsPerByte = 8;
// The header of an empty stored block that does not end the stream: BFINAL 0, BTYPE 00; then the
// bits up to the byte boundary, and LEN 0 with NLEN 0xFFFF.
constexpr std::uint64_t kEmptyStoredBlockHeaderBits = 3;
constexpr std::uint8_t kEmptyStoredBlockLengths[] = {0x00, 0x00, 0xFF, 0xFF};
// The shortest stream: one final block of fixed codes holding only the end-of-block code (zlib's
// coding of nothing; libdeflate codes it as a 5-byte stored block).
constexpr std::uint8_t kEmptyFinalBlock[] = {0x03, 0x00};
// zlib's data_type after inflate(Z_BLOCK): the unused bits of the last byte taken, whether the
// block being decoded is the last one, and whether inflate stopped at a block boundary.
constexpr int kUnusedBitsMask = 7;
constexpr int kDecodingLastBlock = 64;
constexpr int kAtBlockBoundary = 128;
// Decoded bytes per inflate call of the walk: at most a few calls per block.
constexpr std::size_t kWalkOutputSize = 256 * 1024;

}  // namespace

std::uint64_t StoredCodingSize(std::uint64_t size, bool final) {
  std::uint64_t blocks = (size + kStoredBlockMax - 1) / kStoredBlockMax;
  if (blocks == 0 && final) blocks = 1;
  return size + blocks * kStoredBlockHeaderSize;
}

void AppendStoredBlocks(const std::uint8_t* data, std::size_t size, bool final,
                        std::vector<std::uint8_t>& out) {
  out.reserve(out.size() + StoredCodingSize(size, final));
  std::size_t done = 0;
  do {
    const std::size_t n = std::min(size - done, kStoredBlockMax);
    if (n == 0 && !final) break;
    const bool last = final && done + n == size;
    const std::uint16_t len = static_cast<std::uint16_t>(n);
    const std::uint16_t nlen = static_cast<std::uint16_t>(~len);
    out.push_back(static_cast<std::uint8_t>(kStoredBlockType | (last ? kFinalBlockBit : 0)));
    out.push_back(static_cast<std::uint8_t>(len & 0xFF));
    out.push_back(static_cast<std::uint8_t>(len >> 8));
    out.push_back(static_cast<std::uint8_t>(nlen & 0xFF));
    out.push_back(static_cast<std::uint8_t>(nlen >> 8));
    out.insert(out.end(), data + done, data + done + n);
    done += n;
  } while (done < size);
}

std::uint64_t CodedSizeBound(std::uint64_t size, std::uint64_t pieceSize) {
  const std::uint64_t pieces = std::max<std::uint64_t>(1, (size + pieceSize - 1) / pieceSize);
  return size + kStoredBlockHeaderSize * (size / kStoredBlockMax + pieces + 1);
}

PieceDeflater::PieceDeflater(int level) {
  main_ = libdeflate_alloc_compressor(level);
  probe_ = libdeflate_alloc_compressor(kProbeLevel);
  walkReady_ = inflateInit2(&walk_, kRawWindowBits) == Z_OK;
  if (probe_) probeOut_.resize(libdeflate_deflate_compress_bound(probe_, kProbeSampleSize));
  walkOut_.resize(kWalkOutputSize);
  ok_ = main_ && probe_ && walkReady_;
}

PieceDeflater::~PieceDeflater() {
  libdeflate_free_compressor(main_);
  libdeflate_free_compressor(probe_);
  if (walkReady_) inflateEnd(&walk_);
}

bool PieceDeflater::LooksIncompressible(const std::uint8_t* data, std::size_t size) {
  if (size < kMinProbedSize) return false;
  for (std::size_t i = 0; i < kProbeSamples; ++i) {
    // Samples sit at the middle of equal parts of the piece.
    const std::size_t start = size * (2 * i + 1) / (2 * kProbeSamples) - kProbeSampleSize / 2;
    const std::size_t coded = libdeflate_deflate_compress(probe_, data + start, kProbeSampleSize,
                                                          probeOut_.data(), probeOut_.size());
    if (coded == 0 || coded * 100 < kProbeSampleSize * kIncompressiblePercent) return false;
  }
  return true;
}

bool PieceDeflater::Compress(const std::uint8_t* data, std::size_t size, bool final,
                             std::vector<std::uint8_t>& out) {
  if (!ok_) return false;
  if (size == 0) {
    // Nothing to code, and unless final nothing to end: the next piece starts where this one
    // would have.
    if (final) out.insert(out.end(), std::begin(kEmptyFinalBlock), std::end(kEmptyFinalBlock));
    return true;
  }
  if (LooksIncompressible(data, size)) {
    AppendStoredBlocks(data, size, final, out);
    return true;
  }
  const std::size_t start = out.size();
  out.resize(start + libdeflate_deflate_compress_bound(main_, size));
  const std::size_t coded =
      libdeflate_deflate_compress(main_, data, size, out.data() + start, out.size() - start);
  if (coded == 0) return false;
  out.resize(start + coded);
  if (!final && !OpenFinalBlock(out, start)) return false;
  // Data that grew under the search is worth more as stored blocks.
  if (out.size() - start > StoredCodingSize(size, final)) {
    out.resize(start);
    AppendStoredBlocks(data, size, final, out);
  }
  return true;
}

bool PieceDeflater::OpenFinalBlock(std::vector<std::uint8_t>& out, std::size_t start) {
  if (inflateReset(&walk_) != Z_OK) return false;
  const std::size_t size = out.size() - start;
  walk_.next_in = out.data() + start;
  walk_.avail_in = static_cast<uInt>(size);
  // Bit offsets from `start`: where the block being decoded began, and where the last one ended.
  std::uint64_t blockStart = 0;
  std::uint64_t finalBlockStart = 0;
  std::uint64_t end = 0;
  bool finalBlockDone = false;
  for (;;) {
    walk_.next_out = walkOut_.data();
    walk_.avail_out = static_cast<uInt>(walkOut_.size());
    const int rc = inflate(&walk_, Z_BLOCK);
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR: the input ended inside a block.
    if (rc != Z_OK) return false;
    if ((walk_.data_type & kAtBlockBoundary) == 0) continue;
    const std::uint64_t at =
        static_cast<std::uint64_t>(walk_.total_in) * kBitsPerByte - (walk_.data_type & kUnusedBitsMask);
    if (walk_.data_type & kDecodingLastBlock) {
      finalBlockStart = blockStart;
      end = at;
      finalBlockDone = true;
    } else {
      blockStart = at;
    }
  }
  if (!finalBlockDone || walk_.avail_in != 0 || end > static_cast<std::uint64_t>(size) * kBitsPerByte)
    return false;
  std::uint8_t& header = out[start + finalBlockStart / kBitsPerByte];
  const std::uint8_t finalBit = static_cast<std::uint8_t>(kFinalBlockBit << (finalBlockStart % kBitsPerByte));
  if ((header & finalBit) == 0) return false;
  header = static_cast<std::uint8_t>(header & ~finalBit);
  // The bits after the last block are zero: they start the empty stored block and pad it.
  const std::size_t used = static_cast<std::size_t>((end + kBitsPerByte - 1) / kBitsPerByte);
  if (end % kBitsPerByte != 0) {
    std::uint8_t& last = out[start + used - 1];
    last = static_cast<std::uint8_t>(last & ((1u << (end % kBitsPerByte)) - 1));
  }
  const std::size_t padded =
      static_cast<std::size_t>((end + kEmptyStoredBlockHeaderBits + kBitsPerByte - 1) / kBitsPerByte);
  out.resize(start + used);
  out.resize(start + padded, 0);
  out.insert(out.end(), std::begin(kEmptyStoredBlockLengths), std::end(kEmptyStoredBlockLengths));
  return true;
}

}  // namespace deflate_pieces

}  // namespace zel
