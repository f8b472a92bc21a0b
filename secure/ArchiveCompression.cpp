/*
 * Turns one piece of an archive entry into output bytes and recycles large buffers. CompressPiece
 * borrows an output buffer from the pool when the entry spans several pieces, and gives the input
 * buffer back after coding. A mutex guards the pool so that threads can share it.
 */
#include "secure/ArchiveCompression.h"

#include <zlib.h>

namespace zel {

namespace zipwrite {

using namespace zipfmt;

std::vector<std::uint8_t> BufferPool::Take() {
  std::lock_guard<std::mutex> lock(m_);
  if (spare_.empty()) return {};
  std::vector<std::uint8_t> v = std::move(spare_.back());
  spare_.pop_back();
  // Clearing keeps the capacity, which is what makes the buffer worth reusing.
  v.clear();
  return v;
}

void BufferPool::Give(std::vector<std::uint8_t>& v) {
  if (v.capacity() >= kPieceSize) {
    std::lock_guard<std::mutex> lock(m_);
    if (spare_.size() < keep_) spare_.push_back(std::move(v));
  }
  std::vector<std::uint8_t>().swap(v);
}

void CompressPiece(deflate_pieces::PieceDeflater& deflater, const PkwareCipher* cipher, BufferPool& buffers,
                   const PendingEntry& entry, Piece& piece) {
  const std::uint8_t* data = piece.input.data();
  const std::size_t size = piece.input.size();
  piece.dataSize = size;
  // Computed over the plain input, before it is moved away or encrypted.
  piece.crc = static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), data, size));
  const bool encryptHere = entry.encrypted && entry.wholeInOnePiece;
  if (entry.record.method == kMethodStored && !encryptHere) {
    piece.output = std::move(piece.input);
    return;
  }
  if (!entry.wholeInOnePiece) piece.output = buffers.Take();
  // The header goes in first so that one Encrypt call covers it and the data.
  if (encryptHere) piece.output.assign(entry.encryptionHeader.begin(), entry.encryptionHeader.end());
  if (entry.record.method == kMethodStored) {
    piece.output.insert(piece.output.end(), data, data + size);
  } else if (!deflater.Compress(data, size, piece.final, piece.output)) {
    piece.failed = true;
  }
  if (encryptHere) {
    // Encrypting advances the key state, so each entry starts from its own copy.
    PkwareCipher keys(*cipher);
    keys.Encrypt(piece.output.data(), piece.output.size());
  }
  buffers.Give(piece.input);
}

}  // namespace zipwrite

}  // namespace zel
