// The ordered output of the archive writer: its own thread writes the entries in the order they
// were added, each piece once the compression threads finished it, and the central directory at
// the end.

#include "secure/ArchiveWriterImpl.h"

#include "secure/ZipFormat.h"

#include <zlib.h>

#include <array>

namespace zel {

using namespace zipfmt;

// An entry stays at the front of the queue while it is written and is popped only afterwards, so
// an empty queue means that everything added has been dealt with; Drain relies on this. After a
// stop request the loop still works off the remaining entries before it returns.
void ArchiveWriter::Impl::WriterLoop() {
  for (;;) {
    PendingEntry* entry = nullptr;
    {
      std::unique_lock<std::mutex> lock(m);
      if (!stopping && entries.empty()) {
        writerWaiting = true;
        // Null tells the producer that the writer waits for a new entry, not for a piece of a
        // current one.
        writerEntry = nullptr;
        writerCv.wait(lock, [&] { return stopping || !entries.empty(); });
        writerWaiting = false;
      }
      if (entries.empty()) return;
      entry = entries.front().get();
    }
    WriteEntry(*entry);
    NoteOutputFailure();
    {
      std::lock_guard<std::mutex> lock(m);
      entries.pop_front();
    }
    idleCv.notify_all();
  }
}

// Writes a provisional header, then the data, then the final sizes and CRC. A record joins
// `central` only once its entry is complete, so a dropped entry never shows up in the directory.
void ArchiveWriter::Impl::WriteEntry(PendingEntry& entry) {
  ZipEntryRecord rec = entry.record;
  const std::uint64_t start = out.offset();
  rec.localHeaderOffset = start;
  std::vector<std::uint8_t> bytes;
  AppendLocalHeader(rec, bytes);
  out.Write(bytes);
  if (entry.folder) {
    if (!out.failed()) central.push_back(rec);
    return;
  }
  const WrittenData data = WriteEntryData(entry);
  bool readFailed;
  {
    std::lock_guard<std::mutex> lock(m);
    readFailed = entry.readFailed;
  }
  if (out.failed()) return;
  if (data.compressionFailed) {
    // The coding failed its check: the archive cannot be trusted any more.
    out.TruncateTo(start);
    SetFailure(QStringLiteral("compressing \"%1\" failed").arg(QString::fromUtf8(rec.name)));
    return;
  }
  // A source that could not be read costs only its own entry: the output goes back to where the
  // entry began and the archive carries on, with no sticky failure set.
  if (readFailed) {
    out.TruncateTo(start);
    return;
  }
  rec.crc = data.crc;
  rec.compressedSize = data.codedSize;
  CompleteEntry(rec, entry.encrypted, start);
  if (!out.failed()) central.push_back(rec);
}

ArchiveWriter::Impl::WrittenData ArchiveWriter::Impl::WriteEntryData(PendingEntry& entry) {
  WrittenData data;
  std::unique_ptr<PkwareCipher> keys;
  if (entry.encrypted && !entry.wholeInOnePiece) {
    // Encrypting advances the key state, so each entry works on its own copy of the cipher and its
    // pieces must pass through in file order. An entry held in one piece skips this, and its
    // output is written as the compression stage left it.
    keys = std::make_unique<PkwareCipher>(*cipher);
    std::array<std::uint8_t, kEncryptionHeaderSize> header = entry.encryptionHeader;
    keys->Encrypt(header.data(), header.size());
    out.Write(header.data(), header.size());
    data.codedSize += header.size();
  }
  std::size_t index = 0;
  // After a failure the loop still takes and releases every piece, because the producer may be
  // waiting for their share of the budget.
  while (Piece* piece = NextPiece(entry, index)) {
    data.compressionFailed = data.compressionFailed || piece->failed;
    if (!data.compressionFailed && !out.failed()) {
      if (keys) keys->Encrypt(piece->output.data(), piece->output.size());
      out.Write(piece->output);
      NoteOutputFailure();
      data.codedSize += piece->output.size();
      // Joins the CRCs without rereading data: the CRC of A+B comes from crc(A), crc(B) and the
      // uncompressed length of B.
      data.crc = index == 0 ? piece->crc
                            : static_cast<std::uint32_t>(
                                  crc32_combine(data.crc, piece->crc, static_cast<z_off_t>(piece->dataSize)));
    }
    ReleasePiece(entry, index);
    ++index;
  }
  return data;
}

// An encrypted entry gets its sizes in a descriptor behind the data. Otherwise the provisional
// header is overwritten, which works only if the new one has the same length. `rec` is changed in
// place so that the central header carries the same flags.
void ArchiveWriter::Impl::CompleteEntry(ZipEntryRecord& rec, bool encrypted, std::uint64_t start) {
  std::vector<std::uint8_t> bytes;
  if (encrypted) {
    AppendDataDescriptor(rec, bytes);
    out.Write(bytes);
  } else {
    rec.flags = static_cast<std::uint16_t>(rec.flags & ~kFlagDataDescriptor);
    AppendLocalHeader(rec, bytes);
    out.Patch(start, bytes);
  }
}

// Blocks until the piece at `index` is compressed, or returns null once the input has ended and no
// such piece exists.
ArchiveWriter::Impl::Piece* ArchiveWriter::Impl::NextPiece(PendingEntry& entry, std::size_t index) {
  std::unique_lock<std::mutex> lock(m);
  const auto ready = [&] {
    if (index < entry.pieces.size()) return entry.pieces[index]->done;
    return entry.inputComplete || entry.readFailed;
  };
  if (!ready()) {
    writerWaiting = true;
    writerEntry = &entry;
    writerIndex = index;
    writerCv.wait(lock, ready);
    writerWaiting = false;
  }
  return index < entry.pieces.size() ? entry.pieces[index].get() : nullptr;
}

void ArchiveWriter::Impl::ReleasePiece(PendingEntry& entry, std::size_t index) {
  // The producer appends to the entry's pieces under the lock, which may move the deque's map:
  // the piece is looked up under the lock too.
  Piece* piece;
  {
    std::lock_guard<std::mutex> lock(m);
    piece = entry.pieces[index].get();
  }
  buffers.Give(piece->output);
  bool wake;
  {
    std::lock_guard<std::mutex> lock(m);
    bytesInFlight -= piece->charge;
    --piecesInFlight;
    // The slot is emptied, not erased, so that the indexes of later pieces stay valid.
    entry.pieces[index].reset();
    wake = producerWaiting && ProducerMayResume();
  }
  if (wake) slotsCv.notify_one();
}

// Runs after the threads have ended. Headers are gathered and written in blocks of about
// kPieceSize, and the directory's size is taken from the output offsets before the end records are
// added.
void ArchiveWriter::Impl::WriteCentralDirectory() {
  const std::uint64_t centralOffset = out.offset();
  std::vector<std::uint8_t> bytes;
  for (const ZipEntryRecord& rec : central) {
    AppendCentralHeader(rec, bytes);
    if (bytes.size() >= zipwrite::kPieceSize) {
      out.Write(bytes);
      bytes.clear();
    }
  }
  out.Write(bytes);
  bytes.clear();
  const std::uint64_t centralSize = out.offset() - centralOffset;
  AppendEndRecords(central.size(), centralOffset, centralSize, bytes);
  out.Write(bytes);
}

}  // namespace zel
