#pragma once
// Inside the archive writer: three stages over one lock. The caller's thread reads the sources
// into pieces (ArchiveReading.cpp), the compression threads code them (ArchiveWorkers.cpp), and
// the writer thread puts the entries into the file in the order they were added
// (ArchiveOrderedOutput.cpp). A budget of pieces and bytes in flight holds the reading back when
// the others fall behind. ArchiveWriter.cpp holds the face and the state the stages share.

#include "secure/ArchiveCompression.h"
#include "secure/ArchiveWriter.h"
#include "secure/ParallelDeflate.h"
#include "secure/PkwareCipher.h"
#include "secure/ZipFormat.h"
#include "secure/ZipOutput.h"
#include "secure/ZipRecords.h"

#include <QByteArray>
#include <QString>

#include <openssl/crypto.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zel {

namespace zipwrite {

// Data in flight (read ahead, being compressed, waiting to be written): about three large pieces
// per compression thread, and a bounded number of small files.
inline constexpr std::size_t kBytesPerThread = 3 * (kPieceSize + kPieceOverhead);
inline constexpr std::size_t kPiecesPerThread = 32;
inline constexpr std::size_t kBuffersPerThread = 3;
inline constexpr std::size_t kQueuedBytesPerBusyWorker = 8 * 1024;
// Small files go to the compression threads in batches of up to this many entries or bytes, so
// one hand-off and one wake-up serve many files.
inline constexpr std::size_t kBatchEntries = 16;
inline constexpr std::size_t kBatchBytes = 128 * 1024;

struct Job {
  PendingEntry* entry;
  Piece* piece;
};

// What one compression thread takes at once: one piece of a large file, or several small files.
struct Batch {
  std::vector<Job> jobs;
  std::size_t charge = 0;  // of all its pieces
};

inline ZipResult Failure(ZipStatus status, const QString& text) { return ZipResult{status, text}; }

// Random bytes for the encryption headers, drawn from OpenSSL for many headers at once: a draw per
// file cost the reading thread about as much as opening the file.
class RandomSupply {
 public:
  ~RandomSupply() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  // Fills out[0, size) with fresh random bytes (size at most the supply's); false when OpenSSL
  // has none.
  bool Take(std::uint8_t* out, std::size_t size);

 private:
  static constexpr std::size_t kHeadersPerDraw = 256;
  std::array<std::uint8_t, kHeadersPerDraw * zipfmt::kEncryptionHeaderSize> bytes_{};
  std::size_t used_ = bytes_.size();
};

}  // namespace zipwrite

struct ArchiveWriter::Impl {
  using Batch = zipwrite::Batch;
  using PendingEntry = zipwrite::PendingEntry;
  using Piece = zipwrite::Piece;

  explicit Impl(int threads) : buffers(static_cast<std::size_t>(threads) * zipwrite::kBuffersPerThread) {}
  ~Impl() { Stop(); }

  // Set-up, guarded by nothing: made before the threads start.
  ZipOutput out;
  zipwrite::BufferPool buffers;
  std::unique_ptr<PkwareCipher> cipher;  // keys set up from the password, copied per entry
  zipwrite::RandomSupply random;         // the caller's thread only
  std::vector<std::unique_ptr<deflate_pieces::PieceDeflater>> deflaters;
  std::vector<std::thread> workers;
  std::thread writer;
  std::size_t maxPiecesInFlight = 0;
  std::size_t maxBytesInFlight = 0;

  // The stages' shared state, guarded by m.
  std::mutex m;
  std::condition_variable workCv;    // jobs for the compression threads
  std::condition_variable writerCv;  // entries and finished pieces for the writer
  std::condition_variable slotsCv;   // room for another piece
  std::condition_variable idleCv;    // the writer has caught up
  std::deque<Batch> jobs;
  std::deque<std::unique_ptr<PendingEntry>> entries;
  Batch smallFiles;  // the producer's: small entries not yet handed to the compression threads
  std::size_t piecesInFlight = 0;
  std::size_t bytesInFlight = 0;
  std::size_t busyWorkers = 0;  // compression threads not asleep
  std::size_t queuedBytes = 0;  // charges of the jobs not yet taken
  // Who sleeps on what, so that only a change they wait for wakes them.
  bool producerWaiting = false;
  bool writerWaiting = false;
  const PendingEntry* writerEntry = nullptr;  // null: waiting for an entry
  std::size_t writerIndex = 0;
  bool stopping = false;

  std::atomic<bool> failed{false};
  QString failure;  // guarded by m

  std::vector<ZipEntryRecord> central;  // writer thread only, then Close
  bool closed = false;

  // Failure and state (ArchiveWriter.cpp).
  ZipResult StickyFailure();
  void NoteOutputFailure();
  void SetFailure(const QString& text);
  ZipResult CheckOpen();
  ZipResult Drain();

  // Reading the sources, on the caller's thread (ArchiveReading.cpp).
  ZipResult AddFile(const QString& name, const QByteArray& nativePath);
  ZipResult AddSmallFile(std::unique_ptr<PendingEntry> entry, int source, const QString& shownPath);
  ZipResult AddLargeFile(std::unique_ptr<PendingEntry> entry, int source, const QString& shownPath);
  // Reserves room for a piece of `bytes`; false when the output failed meanwhile.
  bool AcquireSlot(std::size_t bytes);
  void GiveBackSlot(std::size_t bytes);
  // The producer, once blocked, resumes when half the budget is free again, not at every piece.
  bool ProducerMayResume() const;

  // The compression threads and the hand-off to them (ArchiveWorkers.cpp).
  void Start(int threads);
  void Stop();
  void WorkerLoop(deflate_pieces::PieceDeflater& deflater);
  bool NeedAnotherWorker() const;
  void SubmitSmallFiles();
  void Enqueue(std::unique_ptr<PendingEntry> entry);
  void AddPiece(PendingEntry& entry, std::unique_ptr<Piece> piece);
  void EndInput(PendingEntry& entry, bool readFailed);

  // The ordered output, on the writer thread (ArchiveOrderedOutput.cpp).
  void WriterLoop();
  void WriteEntry(PendingEntry& entry);
  // Writes the entry's data, piece by piece as the compression threads finish them.
  struct WrittenData {
    std::uint32_t crc = 0;
    std::uint64_t codedSize = 0;
    bool compressionFailed = false;
  };
  WrittenData WriteEntryData(PendingEntry& entry);
  // Gives the entry its CRC and sizes: in a data descriptor after an encrypted entry's data, in
  // its local header at `start` otherwise.
  void CompleteEntry(ZipEntryRecord& rec, bool encrypted, std::uint64_t start);
  Piece* NextPiece(PendingEntry& entry, std::size_t index);
  void ReleasePiece(PendingEntry& entry, std::size_t index);
  // The central directory and the end records, on the caller's thread once the writer stopped.
  void WriteCentralDirectory();
};

}  // namespace zel
