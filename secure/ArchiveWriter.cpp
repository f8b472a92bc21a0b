#include "secure/ArchiveWriter.h"

#include "core/NativeNameText.h"
#include "secure/ParallelDeflate.h"
#include "secure/PkwareCipher.h"
#include "secure/ZipFormat.h"
#include "secure/ZipOutput.h"
#include "secure/ZipRecords.h"

#include <QFile>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace zipfmt;

namespace {

// Input of one compression job. Large enough that thread hand-offs cost nothing next to the
// search, small enough that a few per thread stay within a few MiB.
constexpr std::size_t kPieceSize = 256 * 1024;
// Data in flight (read ahead, being compressed, waiting to be written): about four large pieces
// per compression thread, and a bounded number of small files.
constexpr std::size_t kBytesPerThread = 4 * (kPieceSize + 32 * 1024);
constexpr std::size_t kPiecesPerThread = 32;
// Every piece also costs its bookkeeping.
constexpr std::size_t kPieceOverhead = 512;
constexpr std::size_t kBuffersPerThread = 8;
constexpr std::size_t kQueuedBytesPerBusyWorker = 8 * 1024;
// Small files go to the compression threads in batches of up to this many entries or bytes, so
// one hand-off and one wake-up serve many files.
constexpr std::size_t kBatchEntries = 16;
constexpr std::size_t kBatchBytes = 128 * 1024;
constexpr char16_t kReplacementCharacter = 0xFFFD;

const std::array<QLatin1String, 8> kStoredExtensions = {
    QLatin1String(".Z"),   QLatin1String(".zip"), QLatin1String(".zoo"), QLatin1String(".arc"),
    QLatin1String(".lzh"), QLatin1String(".arj"), QLatin1String(".gz"),  QLatin1String(".tgz"),
};

QString ErrnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

ZipResult Failure(ZipStatus status, const QString& text) { return ZipResult{status, text}; }

// The archive name, or the reason it is refused: only names that no reader could use.
ZipResult MakeEntryName(const QString& input, bool folder, QByteArray* encoded) {
  const QString quoted = QStringLiteral("entry name \"%1\"").arg(input);
  if (input.isEmpty()) return Failure(ZipStatus::InvalidName, QStringLiteral("the entry name is empty"));
  if (!QStringView(input).isValidUtf16())
    return Failure(ZipStatus::InvalidName, quoted + QStringLiteral(" holds an unpaired surrogate"));
  if (input.contains(QChar(0)))
    return Failure(ZipStatus::InvalidName, quoted + QStringLiteral(" holds a NUL character"));
  QString name = input;
  name.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (name.startsWith(QLatin1Char('/')))
    return Failure(ZipStatus::InvalidName, quoted + QStringLiteral(" starts with a separator"));
  if (name.split(QLatin1Char('/')).contains(QStringLiteral("..")))
    return Failure(ZipStatus::InvalidName, quoted + QStringLiteral(" holds a \"..\" component"));
  if (folder) {
    if (!name.endsWith(QLatin1Char('/'))) name += QLatin1Char('/');
  } else if (name.endsWith(QLatin1Char('/'))) {
    return Failure(ZipStatus::InvalidName, quoted + QStringLiteral(" of a file ends with a separator"));
  }
  *encoded = name.toUtf8();
  if (encoded->size() > kMaxNameBytes)
    return Failure(ZipStatus::InvalidName,
                   quoted.left(40) + QStringLiteral("… is longer than %1 bytes in UTF-8").arg(kMaxNameBytes));
  return {};
}

bool IsStoredName(const QByteArray& utf8Name) {
  const QString name = QString::fromUtf8(utf8Name);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  const QStringView tail = QStringView(name).mid(dot);
  return std::any_of(kStoredExtensions.begin(), kStoredExtensions.end(),
                     [&](QLatin1String ext) { return tail.compare(ext, Qt::CaseInsensitive) == 0; });
}

std::int64_t Seconds(const statx_timestamp& t) { return t.tv_sec; }

struct Piece {
  std::vector<std::uint8_t> input;  // history, then data
  std::size_t historySize = 0;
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
  std::array<std::uint8_t, kEncryptionHeaderSize> encryptionHeader{};
  std::deque<std::unique_ptr<Piece>> pieces;
  bool inputComplete = false;
  bool readFailed = false;

  ~PendingEntry() { OPENSSL_cleanse(encryptionHeader.data(), encryptionHeader.size()); }
};

struct Job {
  PendingEntry* entry;
  Piece* piece;
};

// What one compression thread takes at once: one piece of a large file, or several small files.
struct Batch {
  std::vector<Job> jobs;
  std::size_t charge = 0;  // of all its pieces
};

// Buffers of large pieces, reused: fresh ones would be mapped and faulted in page by page for
// every piece of a large file.
class BufferPool {
 public:
  explicit BufferPool(std::size_t keep) : keep_(keep) {}

  std::vector<std::uint8_t> Take() {
    std::lock_guard<std::mutex> lock(m_);
    if (spare_.empty()) return {};
    std::vector<std::uint8_t> v = std::move(spare_.back());
    spare_.pop_back();
    v.clear();
    return v;
  }

  void Give(std::vector<std::uint8_t>& v) {
    if (v.capacity() >= kPieceSize) {
      std::lock_guard<std::mutex> lock(m_);
      if (spare_.size() < keep_) spare_.push_back(std::move(v));
    }
    std::vector<std::uint8_t>().swap(v);
  }

 private:
  std::mutex m_;
  std::vector<std::vector<std::uint8_t>> spare_;
  std::size_t keep_;
};

}  // namespace

struct ArchiveWriter::Impl {
  explicit Impl(int threads) : buffers(static_cast<std::size_t>(threads) * kBuffersPerThread) {}

  ZipOutput out;
  BufferPool buffers;
  std::unique_ptr<PkwareCipher> cipher;  // keys set up from the password, copied per entry
  std::vector<std::unique_ptr<deflate_pieces::PieceDeflater>> deflaters;
  std::vector<std::thread> workers;
  std::thread writer;
  std::size_t maxPiecesInFlight = 0;
  std::size_t maxBytesInFlight = 0;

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

  ~Impl() { Stop(); }

  ZipResult StickyFailure() {
    std::lock_guard<std::mutex> lock(m);
    return Failure(ZipStatus::WriteFailed, failure);
  }

  void NoteOutputFailure() {
    if (!out.failed() || failed.load()) return;
    SetFailure(out.error());
  }

  void SetFailure(const QString& text) {
    {
      std::lock_guard<std::mutex> lock(m);
      failure = text;
      failed.store(true);
    }
    // A producer waiting for room must learn that there will be none.
    slotsCv.notify_all();
  }

  void Start(int threads) {
    {
      std::lock_guard<std::mutex> lock(m);
      busyWorkers = static_cast<std::size_t>(threads);
    }
    workers.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) workers.emplace_back([this, i] { WorkerLoop(*deflaters[i]); });
    writer = std::thread([this] { WriterLoop(); });
  }

  void Stop() {
    SubmitSmallFiles();
    {
      std::lock_guard<std::mutex> lock(m);
      if (stopping) return;
      stopping = true;
    }
    workCv.notify_all();
    writerCv.notify_all();
    for (auto& t : workers) t.join();
    if (writer.joinable()) writer.join();
  }

  void WorkerLoop(deflate_pieces::PieceDeflater& deflater) {
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      if (jobs.empty()) {
        if (stopping) return;
        --busyWorkers;
        workCv.wait(lock, [&] { return stopping || !jobs.empty(); });
        ++busyWorkers;
        continue;
      }
      const Batch batch = std::move(jobs.front());
      jobs.pop_front();
      queuedBytes -= batch.charge;
      lock.unlock();
      for (const Job& job : batch.jobs) Compress(deflater, *job.entry, *job.piece);
      lock.lock();
      bool wakeWriter = false;
      for (const Job& job : batch.jobs) {
        job.piece->done = true;
        wakeWriter = wakeWriter ||
                     (writerWaiting && writerEntry == job.entry && writerIndex < job.entry->pieces.size() &&
                      job.entry->pieces[writerIndex].get() == job.piece);
      }
      if (wakeWriter) {
        lock.unlock();
        writerCv.notify_one();
        lock.lock();
      }
    }
  }

  // Called with the lock held after queueing a job: a sleeping thread is woken only when more
  // work waits than the running ones will soon get to, so a run of tiny files does not wake a
  // thread per file.
  bool NeedAnotherWorker() const {
    return busyWorkers < workers.size() && queuedBytes > busyWorkers * kQueuedBytesPerBusyWorker;
  }

  void Compress(deflate_pieces::PieceDeflater& deflater, PendingEntry& entry, Piece& piece) {
    const std::uint8_t* data = piece.input.data() + piece.historySize;
    const std::size_t size = piece.input.size() - piece.historySize;
    piece.dataSize = size;
    piece.crc = static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), data, size));
    const bool encryptHere = entry.encrypted && entry.wholeInOnePiece;
    if (entry.record.method == kMethodStored && !encryptHere && piece.historySize == 0) {
      piece.output = std::move(piece.input);
      return;
    }
    if (!entry.wholeInOnePiece) piece.output = buffers.Take();
    if (encryptHere) piece.output.assign(entry.encryptionHeader.begin(), entry.encryptionHeader.end());
    if (entry.record.method == kMethodStored) {
      piece.output.insert(piece.output.end(), data, data + size);
    } else if (!deflater.Compress(data, size, piece.historySize, piece.final, piece.output)) {
      piece.failed = true;
    }
    if (encryptHere) {
      PkwareCipher keys(*cipher);
      keys.Encrypt(piece.output.data(), piece.output.size());
    }
    buffers.Give(piece.input);
  }

  // Waits for the next piece of `entry`; null when the entry has no more.
  Piece* NextPiece(PendingEntry& entry, std::size_t index) {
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

  // The producer, once blocked, resumes when half the budget is free again, not at every piece.
  bool ProducerMayResume() const {
    return piecesInFlight <= maxPiecesInFlight / 2 && bytesInFlight <= maxBytesInFlight / 2;
  }

  void ReleasePiece(PendingEntry& entry, std::size_t index) {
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
      entry.pieces[index].reset();
      wake = producerWaiting && ProducerMayResume();
    }
    if (wake) slotsCv.notify_one();
  }

  void WriterLoop() {
    for (;;) {
      PendingEntry* entry = nullptr;
      {
        std::unique_lock<std::mutex> lock(m);
        if (!stopping && entries.empty()) {
          writerWaiting = true;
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

  void WriteEntry(PendingEntry& entry) {
    ZipEntryRecord rec = entry.record;
    const std::uint64_t start = out.offset();
    rec.localHeaderOffset = start;
    std::vector<std::uint8_t> bytes;
    if (entry.folder) {
      AppendLocalHeader(rec, bytes);
      out.Write(bytes);
      if (!out.failed()) central.push_back(rec);
      return;
    }
    AppendLocalHeader(rec, bytes);
    out.Write(bytes);
    std::unique_ptr<PkwareCipher> keys;
    std::uint64_t coded = 0;
    if (entry.encrypted && !entry.wholeInOnePiece) {
      keys = std::make_unique<PkwareCipher>(*cipher);
      std::array<std::uint8_t, kEncryptionHeaderSize> header = entry.encryptionHeader;
      keys->Encrypt(header.data(), header.size());
      out.Write(header.data(), header.size());
      coded += header.size();
    }
    std::uint32_t crc = 0;
    bool pieceFailed = false;
    std::size_t index = 0;
    while (Piece* piece = NextPiece(entry, index)) {
      pieceFailed = pieceFailed || piece->failed;
      if (!pieceFailed && !out.failed()) {
        if (keys) keys->Encrypt(piece->output.data(), piece->output.size());
        out.Write(piece->output);
        NoteOutputFailure();
        coded += piece->output.size();
        crc = index == 0 ? piece->crc
                         : static_cast<std::uint32_t>(
                               crc32_combine(crc, piece->crc, static_cast<z_off_t>(piece->dataSize)));
      }
      ReleasePiece(entry, index);
      ++index;
    }
    bool readFailed;
    {
      std::lock_guard<std::mutex> lock(m);
      readFailed = entry.readFailed;
    }
    if (out.failed()) return;
    if (pieceFailed) {
      // zlib gave up (out of memory): the archive cannot be trusted any more.
      out.TruncateTo(start);
      SetFailure(QStringLiteral("compressing \"%1\" failed").arg(QString::fromUtf8(rec.name)));
      return;
    }
    if (readFailed) {
      out.TruncateTo(start);
      return;
    }
    rec.crc = crc;
    rec.compressedSize = coded;
    bytes.clear();
    if (entry.encrypted) {
      AppendDataDescriptor(rec, bytes);
      out.Write(bytes);
    } else {
      rec.flags = static_cast<std::uint16_t>(rec.flags & ~kFlagDataDescriptor);
      AppendLocalHeader(rec, bytes);
      out.Patch(start, bytes);
    }
    if (!out.failed()) central.push_back(rec);
  }

  // Reserves room for a piece of `bytes`; false when the output failed meanwhile.
  bool AcquireSlot(std::size_t bytes) {
    std::unique_lock<std::mutex> lock(m);
    const auto fits = [&] {
      return piecesInFlight == 0 ||
             (piecesInFlight < maxPiecesInFlight && bytesInFlight + bytes <= maxBytesInFlight);
    };
    if (!fits() && !smallFiles.jobs.empty()) {
      // The room this waits for may be held by the small files not handed over yet.
      lock.unlock();
      SubmitSmallFiles();
      lock.lock();
    }
    if (!fits() && !failed.load()) {
      producerWaiting = true;
      slotsCv.wait(lock, [&] { return failed.load() || (ProducerMayResume() && fits()); });
      producerWaiting = false;
    }
    if (failed.load()) return false;
    ++piecesInFlight;
    bytesInFlight += bytes;
    return true;
  }

  void GiveBackSlot(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(m);
    --piecesInFlight;
    bytesInFlight -= bytes;
  }

  // Hands the small files gathered so far to the compression threads.
  void SubmitSmallFiles() {
    if (smallFiles.jobs.empty()) return;
    bool wakeWorker;
    {
      std::lock_guard<std::mutex> lock(m);
      queuedBytes += smallFiles.charge;
      jobs.push_back(std::move(smallFiles));
      wakeWorker = NeedAnotherWorker();
    }
    smallFiles = Batch();
    if (wakeWorker) workCv.notify_one();
  }

  void Enqueue(std::unique_ptr<PendingEntry> entry) {
    if (entry->wholeInOnePiece) {
      // A small file waits in the batch; the writer learns of its entry at once, in order.
      Piece* piece = entry->pieces.front().get();
      smallFiles.jobs.push_back({entry.get(), piece});
      smallFiles.charge += piece->charge;
      bool wakeWriter;
      {
        std::lock_guard<std::mutex> lock(m);
        entries.push_back(std::move(entry));
        wakeWriter = writerWaiting && writerEntry == nullptr;
      }
      if (wakeWriter) writerCv.notify_one();
      if (smallFiles.jobs.size() >= kBatchEntries || smallFiles.charge >= kBatchBytes) SubmitSmallFiles();
      return;
    }
    SubmitSmallFiles();
    bool wakeWorker, wakeWriter;
    {
      std::lock_guard<std::mutex> lock(m);
      for (auto& piece : entry->pieces) {
        jobs.push_back({{{entry.get(), piece.get()}}, piece->charge});
        queuedBytes += piece->charge;
      }
      entries.push_back(std::move(entry));
      wakeWorker = NeedAnotherWorker();
      wakeWriter = writerWaiting && writerEntry == nullptr;
    }
    if (wakeWorker) workCv.notify_one();
    if (wakeWriter) writerCv.notify_one();
  }

  void AddPiece(PendingEntry& entry, std::unique_ptr<Piece> piece) {
    bool wakeWorker;
    {
      std::lock_guard<std::mutex> lock(m);
      jobs.push_back({{{&entry, piece.get()}}, piece->charge});
      queuedBytes += piece->charge;
      entry.pieces.push_back(std::move(piece));
      wakeWorker = NeedAnotherWorker();
    }
    if (wakeWorker) workCv.notify_one();
  }

  void EndInput(PendingEntry& entry, bool readFailed) {
    bool wakeWriter;
    {
      std::lock_guard<std::mutex> lock(m);
      entry.inputComplete = true;
      entry.readFailed = readFailed;
      wakeWriter = writerWaiting && writerEntry == &entry;
    }
    if (wakeWriter) writerCv.notify_one();
  }

  ZipResult Drain() {
    SubmitSmallFiles();
    std::unique_lock<std::mutex> lock(m);
    idleCv.wait(lock, [&] { return entries.empty(); });
    if (failed.load()) return Failure(ZipStatus::WriteFailed, failure);
    return {};
  }

  ZipResult CheckOpen() {
    if (closed) return Failure(ZipStatus::Closed, QStringLiteral("the archive is already closed"));
    if (failed.load()) return StickyFailure();
    return {};
  }

  ZipResult AddFile(const QString& name, const QByteArray& nativePath);
};

namespace {

// Reads up to `size` bytes; the count read, or -1 with errno set.
ssize_t ReadFully(int fd, std::uint8_t* data, std::size_t size, std::size_t block) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, data + done, std::min(block, size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

ZipResult ArchiveWriter::Impl::AddFile(const QString& name, const QByteArray& nativePath) {
  if (ZipResult r = CheckOpen(); !r.ok()) return r;
  auto entry = std::make_unique<PendingEntry>();
  if (ZipResult r = MakeEntryName(name, false, &entry->record.name); !r.ok()) return r;
  const QString shownPath = QFile::decodeName(nativePath);

  FileDescriptor source(::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (source.get() < 0)
    return Failure(ZipStatus::SourceUnavailable,
                   QStringLiteral("cannot open \"%1\": %2").arg(shownPath, ErrnoText(errno)));
  struct statx st {};
  if (::statx(source.get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
    return Failure(ZipStatus::SourceUnavailable,
                   QStringLiteral("cannot inspect \"%1\": %2").arg(shownPath, ErrnoText(errno)));
  // Devices and pipes could block or never end.
  if (!S_ISREG(st.stx_mode))
    return Failure(ZipStatus::SourceUnavailable,
                   QStringLiteral("\"%1\" is not a regular file").arg(shownPath));
  // O_NONBLOCK only kept the open of a pipe from waiting for a writer.
  ::fcntl(source.get(), F_SETFL, 0);

  const std::uint64_t size = st.stx_size;
  ZipEntryRecord& rec = entry->record;
  rec.method = IsStoredName(rec.name) ? kMethodStored : kMethodDeflated;
  entry->encrypted = cipher != nullptr;
  rec.flags = entry->encrypted ? kFlagsEncryptedEntry : kFlagDataDescriptor;
  rec.modifiedTime = Seconds(st.stx_mtime);
  rec.accessTime = Seconds(st.stx_atime);
  rec.creationTime = (st.stx_mask & STATX_BTIME) ? Seconds(st.stx_btime) : rec.modifiedTime;
  const time_t mtime = static_cast<time_t>(rec.modifiedTime);
  std::tm utc{};
  gmtime_r(&mtime, &utc);
  const DosDateTime dos = ToDosDateTime(utc);
  rec.dosTime = dos.time;
  rec.dosDate = dos.date;

  const bool readOnly = (st.stx_mode & S_IWUSR) == 0;
  const qsizetype slash = nativePath.lastIndexOf('/');
  const bool hidden = nativePath.mid(slash + 1).startsWith('.');
  const std::uint32_t unixMode = kUnixRegularFile | kUnixOwnerRead | (readOnly ? 0 : kUnixOwnerWrite);
  const std::uint32_t dosAttributes =
      ((readOnly ? kDosReadOnly : 0) | (hidden ? kDosHidden : 0)) & kDosKeptAttributes;
  rec.externalAttributes = (unixMode << kUnixModeShift) | dosAttributes;

  const std::uint64_t headerBytes = entry->encrypted ? kEncryptionHeaderSize : 0;
  const std::uint64_t codedBound =
      headerBytes + (rec.method == kMethodStored ? size : deflate_pieces::CodedSizeBound(size, kPieceSize));
  rec.uncompressedSize = size;
  rec.compressedSize = rec.method == kMethodStored ? size + headerBytes : 0;
  rec.zip64Local = size >= kMax32 || codedBound >= kMax32;

  if (entry->encrypted) {
    if (RAND_bytes(entry->encryptionHeader.data(), kEncryptionHeaderSize) != 1)
      return Failure(ZipStatus::RandomFailed, QStringLiteral("no random bytes for the encryption header"));
    // With the sizes in a data descriptor the check byte is the high byte of the time.
    entry->encryptionHeader[kEncryptionCheckByteIndex] = static_cast<std::uint8_t>(rec.dosTime >> 8);
  }

  const std::size_t readBlock = rec.method == kMethodStored ? kStoredCopyBlock : kPieceSize;
  const auto readError = [&](int err) {
    return err == 0 ? Failure(ZipStatus::SourceReadFailed,
                              QStringLiteral("\"%1\" ended before its size while it was read").arg(shownPath))
                    : Failure(ZipStatus::SourceReadFailed,
                              QStringLiteral("cannot read \"%1\": %2").arg(shownPath, ErrnoText(err)));
  };

  if (size <= kPieceSize) {
    const std::size_t charge = static_cast<std::size_t>(size) + kPieceOverhead;
    if (!AcquireSlot(charge)) return StickyFailure();
    auto piece = std::make_unique<Piece>();
    piece->charge = charge;
    piece->final = true;
    piece->input.resize(static_cast<std::size_t>(size));
    const ssize_t n = ReadFully(source.get(), piece->input.data(), piece->input.size(), readBlock);
    if (n != static_cast<ssize_t>(size)) {
      const int err = n < 0 ? errno : 0;
      GiveBackSlot(charge);
      return readError(err);
    }
    entry->wholeInOnePiece = true;
    entry->inputComplete = true;
    entry->pieces.push_back(std::move(piece));
    Enqueue(std::move(entry));
    return {};
  }

  ::posix_fadvise(source.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  PendingEntry& pending = *entry;
  Enqueue(std::move(entry));
  std::uint64_t done = 0;
  // Deflate pieces start with the 32 KiB before them; stored pieces need nothing.
  const bool keepHistory = rec.method == kMethodDeflated;
  std::vector<std::uint8_t> history;
  while (done < size) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, size - done));
    const std::size_t charge = history.size() + n + kPieceOverhead;
    if (!AcquireSlot(charge)) {
      EndInput(pending, true);
      return StickyFailure();
    }
    auto piece = std::make_unique<Piece>();
    piece->charge = charge;
    piece->historySize = history.size();
    piece->final = done + n == size;
    piece->input = buffers.Take();
    piece->input.resize(history.size() + n);
    std::copy(history.begin(), history.end(), piece->input.begin());
    const ssize_t got = ReadFully(source.get(), piece->input.data() + history.size(), n, readBlock);
    if (got != static_cast<ssize_t>(n)) {
      const int err = got < 0 ? errno : 0;
      GiveBackSlot(charge);
      EndInput(pending, true);
      return readError(err);
    }
    if (keepHistory) {
      const std::size_t keep = std::min(deflate_pieces::kWindowSize, piece->input.size());
      history.assign(piece->input.end() - static_cast<std::ptrdiff_t>(keep), piece->input.end());
    }
    AddPiece(pending, std::move(piece));
    done += n;
  }
  EndInput(pending, false);
  return {};
}

QString ArchiveNameOfNative(const QByteArray& nativeName) {
  return NativeNameText(nativeName, nativename::kArchiveEscapes);
}

ArchiveWriter::ArchiveWriter(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}

ArchiveWriter::~ArchiveWriter() {
  if (!d_->closed) Close();
}

std::unique_ptr<ArchiveWriter> ArchiveWriter::Create(const QString& path, const QByteArray& password,
                                                     QString* error, const ArchiveOptions& options) {
  if (path.contains(QChar(kReplacementCharacter))) {
    if (error)
      *error =
          QStringLiteral("the archive path \"%1\" holds U+FFFD and may not name the intended file").arg(path);
    return nullptr;
  }
  return CreateAtNativePath(QFile::encodeName(path), password, error, options);
}

std::unique_ptr<ArchiveWriter> ArchiveWriter::CreateAtNativePath(const QByteArray& nativePath,
                                                                 const QByteArray& password, QString* error,
                                                                 const ArchiveOptions& options) {
  const int threads = options.threads > 0
                          ? options.threads
                          : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  auto impl = std::make_unique<Impl>(threads);
  for (int i = 0; i < threads; ++i) {
    impl->deflaters.push_back(std::make_unique<deflate_pieces::PieceDeflater>(kDeflateLevel));
    if (!impl->deflaters.back()->ok()) {
      if (error) *error = QStringLiteral("cannot set up the compressor: out of memory");
      return nullptr;
    }
  }
  const qsizetype end = password.indexOf('\0');
  const QByteArray text = end < 0 ? password : password.left(end);
  if (!text.isEmpty())
    impl->cipher = std::make_unique<PkwareCipher>(std::string_view(text.constData(), text.size()));
  impl->maxPiecesInFlight = static_cast<std::size_t>(threads) * kPiecesPerThread;
  impl->maxBytesInFlight = static_cast<std::size_t>(threads) * kBytesPerThread;
  if (!impl->out.Open(nativePath, error)) return nullptr;
  try {
    impl->Start(threads);
  } catch (const std::system_error& e) {
    if (error)
      *error =
          QStringLiteral("cannot start the compression threads: %1").arg(QString::fromLocal8Bit(e.what()));
    impl->Stop();
    impl->out.Close();
    ::unlink(nativePath.constData());
    return nullptr;
  }
  return std::unique_ptr<ArchiveWriter>(new ArchiveWriter(std::move(impl)));
}

ZipResult ArchiveWriter::AddEntryFromFile(const QString& name, const QString& sourcePath) {
  if (ZipResult r = d_->CheckOpen(); !r.ok()) return r;
  if (sourcePath.contains(QChar(kReplacementCharacter)))
    return Failure(ZipStatus::SourceUnavailable,
                   QStringLiteral("the source path \"%1\" holds U+FFFD and may not name the intended file")
                       .arg(sourcePath));
  return d_->AddFile(name, QFile::encodeName(sourcePath));
}

ZipResult ArchiveWriter::AddEntryFromNativeFile(const QString& name, const QByteArray& nativeSourcePath) {
  return d_->AddFile(name, nativeSourcePath);
}

ZipResult ArchiveWriter::AddFolderEntry(const QString& name) {
  if (ZipResult r = d_->CheckOpen(); !r.ok()) return r;
  auto entry = std::make_unique<PendingEntry>();
  if (ZipResult r = MakeEntryName(name, true, &entry->record.name); !r.ok()) return r;
  ZipEntryRecord& rec = entry->record;
  entry->folder = true;
  rec.method = kMethodStored;
  rec.externalAttributes = kFolderExternalAttributes;
  // Folders carry the local wall-clock time, also read as UTC for the Unix times.
  const time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const DosDateTime dos = ToDosDateTime(local);
  rec.dosTime = dos.time;
  rec.dosDate = dos.date;
  std::tm fields = local;
  const std::int64_t wallClock = timegm(&fields);
  rec.modifiedTime = rec.accessTime = rec.creationTime = wallClock;
  entry->inputComplete = true;
  d_->Enqueue(std::move(entry));
  return {};
}

ZipResult ArchiveWriter::Flush() {
  if (d_->closed) return Failure(ZipStatus::Closed, QStringLiteral("the archive is already closed"));
  return d_->Drain();
}

ZipResult ArchiveWriter::Close() {
  if (d_->closed) return Failure(ZipStatus::Closed, QStringLiteral("the archive is already closed"));
  d_->closed = true;
  d_->Drain();
  d_->Stop();
  ZipOutput& out = d_->out;
  if (!d_->failed.load()) {
    const std::uint64_t centralOffset = out.offset();
    std::vector<std::uint8_t> bytes;
    for (const ZipEntryRecord& rec : d_->central) {
      AppendCentralHeader(rec, bytes);
      if (bytes.size() >= kPieceSize) {
        out.Write(bytes);
        bytes.clear();
      }
    }
    out.Write(bytes);
    bytes.clear();
    const std::uint64_t centralSize = out.offset() - centralOffset;
    AppendEndRecords(d_->central.size(), centralOffset, centralSize, bytes);
    out.Write(bytes);
  }
  out.Close();
  d_->NoteOutputFailure();
  std::vector<ZipEntryRecord>().swap(d_->central);
  if (d_->failed.load()) return d_->StickyFailure();
  return {};
}
