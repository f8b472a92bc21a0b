#include "secure/ParallelDeflate.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace zel {

namespace deflate_pieces {

namespace {

constexpr int kRawWindowBits = -15;
// 32 Ki hash chains, as Info-ZIP has: the same matches as 64 Ki chains within a hundredth of a
// percent, and up to a third less time on small files, whose every reset clears the table.
constexpr int kMemLevel = 8;
constexpr int kProbeLevel = 1;
constexpr int kProbeMemLevel = 8;
constexpr int kRunsMemLevel = 8;
// Pieces smaller than this are compressed without probing: the probe would cost more than the
// search it saves.
constexpr std::size_t kMinProbedSize = 32768;
constexpr std::size_t kProbeSampleSize = 8192;
constexpr std::size_t kProbeSamples = 2;
// A sample counts as incompressible when its coding keeps at least this share of its size.
constexpr std::uint64_t kIncompressiblePercent = 99;
constexpr std::uint8_t kStoredBlockType = 0x00;
constexpr std::uint8_t kFinalBlockBit = 0x01;
constexpr std::size_t kOutputSlack = 64;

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
  mainReady_ = deflateInit2(&main_, level, Z_DEFLATED, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
  probeReady_ = deflateInit2(&probe_, kProbeLevel, Z_DEFLATED, kRawWindowBits, kProbeMemLevel,
                             Z_DEFAULT_STRATEGY) == Z_OK;
  runsReady_ = deflateInit2(&runs_, level, Z_DEFLATED, kRawWindowBits, kRunsMemLevel, Z_RLE) == Z_OK;
  if (probeReady_) probeOut_.resize(deflateBound(&probe_, kProbeSampleSize) + kOutputSlack);
  ok_ = mainReady_ && probeReady_ && runsReady_;
}

PieceDeflater::~PieceDeflater() {
  if (mainReady_) deflateEnd(&main_);
  if (probeReady_) deflateEnd(&probe_);
  if (runsReady_) deflateEnd(&runs_);
}

bool PieceDeflater::LooksIncompressible(const std::uint8_t* data, std::size_t size, std::size_t historySize) {
  if (size < kMinProbedSize) return false;
  for (std::size_t i = 0; i < kProbeSamples; ++i) {
    // Samples sit at the middle of equal parts of the piece.
    const std::size_t start = size * (2 * i + 1) / (2 * kProbeSamples) - kProbeSampleSize / 2;
    const std::size_t history = std::min(kWindowSize, historySize + start);
    if (deflateReset(&probe_) != Z_OK) return false;
    if (history > 0 &&
        deflateSetDictionary(&probe_, data + start - history, static_cast<uInt>(history)) != Z_OK)
      return false;
    probe_.next_in = const_cast<Bytef*>(data + start);
    probe_.avail_in = static_cast<uInt>(kProbeSampleSize);
    probe_.next_out = probeOut_.data();
    probe_.avail_out = static_cast<uInt>(probeOut_.size());
    if (deflate(&probe_, Z_FINISH) != Z_STREAM_END) return false;
    const std::uint64_t coded = probeOut_.size() - probe_.avail_out;
    if (coded * 100 < kProbeSampleSize * kIncompressiblePercent) return false;
  }
  return true;
}

bool PieceDeflater::Compress(const std::uint8_t* data, std::size_t size, std::size_t historySize, bool final,
                             std::vector<std::uint8_t>& out) {
  if (!ok_ || size > UINT_MAX) return false;
  // One byte over and over (zero-filled files): matches at distance 1 are all a search would
  // find, and the run-length strategy finds them at once.
  if (size > 1 && std::memcmp(data, data + 1, size - 1) == 0)
    return Deflate(runs_, data, size, historySize, final, out);
  if (LooksIncompressible(data, size, historySize)) {
    AppendStoredBlocks(data, size, final, out);
    return true;
  }
  return Deflate(main_, data, size, historySize, final, out);
}

bool PieceDeflater::Deflate(z_stream& z, const std::uint8_t* data, std::size_t size, std::size_t historySize,
                            bool final, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  if (deflateReset(&z) != Z_OK) return false;
  const std::size_t history = std::min(kWindowSize, historySize);
  if (history > 0 && deflateSetDictionary(&z, data - history, static_cast<uInt>(history)) != Z_OK)
    return false;
  out.resize(start + deflateBound(&z, size) + kOutputSlack);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data() + start;
  z.avail_out = static_cast<uInt>(out.size() - start);
  const int flush = final ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    const int rc = deflate(&z, flush);
    if (rc == Z_STREAM_ERROR) return false;
    const std::size_t produced = out.size() - z.avail_out;
    if (final ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) {
      out.resize(produced);
      break;
    }
    // Out of room: grow and call again with the same flush.
    out.resize(out.size() + out.size() / 2 + kOutputSlack);
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(out.size() - produced);
  }
  // Data that grew under the search is worth more as stored blocks.
  if (out.size() - start > StoredCodingSize(size, final)) {
    out.resize(start);
    AppendStoredBlocks(data, size, final, out);
  }
  return true;
}

}  // namespace deflate_pieces

}  // namespace zel
