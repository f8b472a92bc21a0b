// The archive writer's first stage, on the caller's thread: a source is read into one piece for a
// small file and into pieces of kPieceSize for a large one, within the budget of data in flight.

#include "core/FsWalk.h"
#include "secure/ArchiveEntries.h"
#include "secure/ArchiveNames.h"
#include "secure/ArchiveWriterImpl.h"
#include "secure/ZipFormat.h"

#include <QFile>

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zel {

using namespace zipfmt;
using zipwrite::Failure;
using zipwrite::kPieceOverhead;
using zipwrite::kPieceSize;

namespace {

QString ErrnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Owns one descriptor and closes it on reset or destruction. get() only lends the number, so
// whoever receives it must not close it or keep it past the owner's life.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// Opens a source for reading and reads its status; only a regular file is accepted.
ZipResult OpenSource(const QByteArray& nativePath, const QString& shownPath, FileDescriptor* source,
                     struct statx* status) {
  int waited = 0;
  do {
    // The descriptor held is still -1 on every pass, so reset() closes nothing and the errno of a
    // failed open reaches the loop condition and the message below.
    source->reset(::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  } while (source->get() < 0 && fswalk::WaitForDescriptor(errno, &waited));
  if (source->get() < 0)
    return Failure(ZipStatus::SourceUnavailable,
                   QStringLiteral("cannot open \"%1\": %2").arg(shownPath, ErrnoText(errno)));
  // Asking the open descriptor, not the path, makes the status describe the very file that will be
  // read, even if the path is replaced meanwhile.
  if (::statx(source->get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, status) != 0)
    return Failure(ZipStatus::SourceUnavailable,
                   QStringLiteral("cannot inspect \"%1\": %2").arg(shownPath, ErrnoText(errno)));
  // Devices and pipes could block or never end.
  if (!S_ISREG(status->stx_mode))
    return Failure(ZipStatus::SourceUnavailable,
                   QStringLiteral("\"%1\" is not a regular file").arg(shownPath));
  // O_NONBLOCK only kept the open of a pipe from waiting for a writer.
  ::fcntl(source->get(), F_SETFL, 0);
  return {};
}

bool IsHiddenPath(const QByteArray& nativePath) {
  // Without a slash lastIndexOf gives -1, so the name is taken from position 0, the whole path.
  const qsizetype slash = nativePath.lastIndexOf('/');
  return nativePath.mid(slash + 1).startsWith('.');
}

// The random header in front of encrypted data.
ZipResult MakeEncryptionHeader(zipwrite::RandomSupply& random, zipwrite::PendingEntry& entry) {
  // The whole header is random at first, then one byte is replaced: a dosTime of 0x6A3C puts 0x6A
  // at the check position. The record must therefore be filled before this call.
  if (!random.Take(entry.encryptionHeader.data(), kEncryptionHeaderSize))
    return Failure(ZipStatus::RandomFailed, QStringLiteral("no random bytes for the encryption header"));
  // With the sizes in a data descriptor the check byte is the high byte of the time.
  entry.encryptionHeader[kEncryptionCheckByteIndex] = static_cast<std::uint8_t>(entry.record.dosTime >> 8);
  return {};
}

std::size_t ReadBlock(const ZipEntryRecord& rec) {
  return rec.method == kMethodStored ? kStoredCopyBlock : kPieceSize;
}

// Reads up to `size` bytes; the count read, or -1 with errno set.
ssize_t ReadFully(int fd, std::uint8_t* data, std::size_t size, std::size_t block) {
  // One read may return less than asked, so the loop goes on until `size` bytes are there or the
  // file ends. A short count is not an error here; both callers compare it with the size they
  // expected.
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

// A read that stopped early: `err` is its errno, 0 when the file was shorter than its size.
ZipResult ReadFailure(int err, const QString& shownPath) {
  return err == 0 ? Failure(ZipStatus::SourceReadFailed,
                            QStringLiteral("\"%1\" ended before its size while it was read").arg(shownPath))
                  : Failure(ZipStatus::SourceReadFailed,
                            QStringLiteral("cannot read \"%1\": %2").arg(shownPath, ErrnoText(err)));
}

}  // namespace

// Serves small requests from a buffer that is refilled as a whole. If 5 bytes are left and 12 are
// wanted, the 5 are dropped and the buffer is filled anew; a request larger than the buffer is
// refused.
bool zipwrite::RandomSupply::Take(std::uint8_t* out, std::size_t size) {
  if (size > bytes_.size()) return false;
  if (bytes_.size() - used_ < size) {
    if (RAND_bytes(bytes_.data(), static_cast<int>(bytes_.size())) != 1) return false;
    used_ = 0;
  }
  std::memcpy(out, bytes_.data() + used_, size);
  // Handed out once only.
  OPENSSL_cleanse(bytes_.data() + used_, size);
  used_ += size;
  return true;
}

// Called with the lock held. A waiting producer resumes only when both budgets are at most half
// used, for example at 8 of 16 pieces, so it is not woken for every piece released.
bool ArchiveWriter::Impl::ProducerMayResume() const {
  return piecesInFlight <= maxPiecesInFlight / 2 && bytesInFlight <= maxBytesInFlight / 2;
}

// Reserves room for a piece before its data is read, and returns false once the archive has
// failed. Each slot taken must be returned through ReleasePiece or, if the piece is never queued,
// GiveBackSlot.
bool ArchiveWriter::Impl::AcquireSlot(std::size_t bytes) {
  std::unique_lock<std::mutex> lock(m);
  const auto fits = [&] {
    // With nothing in flight any size is let in; a piece larger than the byte budget would
    // otherwise wait forever.
    return piecesInFlight == 0 ||
           (piecesInFlight < maxPiecesInFlight && bytesInFlight + bytes <= maxBytesInFlight);
  };
  if (!fits() && !smallFiles.jobs.empty()) {
    // The room this waits for may be held by the small files not handed over yet.
    lock.unlock();
    // Takes the lock itself, hence the unlock around it.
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

// Notifies nobody: it is called by the producer, the only one that waits for slots.
void ArchiveWriter::Impl::GiveBackSlot(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(m);
  --piecesInFlight;
  bytesInFlight -= bytes;
}

// Every failure before AddSmallFile or AddLargeFile leaves the archive untouched, since nothing
// has been queued yet.
ZipResult ArchiveWriter::Impl::AddFile(const QString& name, const QByteArray& nativePath) {
  if (ZipResult r = CheckOpen(); !r.ok()) return r;
  QByteArray storedName;
  if (ZipResult r = zipwrite::StoredEntryName(name, false, &storedName); !r.ok()) return r;
  const QString shownPath = QFile::decodeName(nativePath);
  FileDescriptor source;
  struct statx status {};
  if (ZipResult r = OpenSource(nativePath, shownPath, &source, &status); !r.ok()) return r;
  auto entry = std::make_unique<PendingEntry>();
  entry->encrypted = cipher != nullptr;
  entry->record = zipwrite::FileRecord(storedName, status, IsHiddenPath(nativePath), entry->encrypted);
  if (entry->encrypted) {
    if (ZipResult r = MakeEncryptionHeader(random, *entry); !r.ok()) return r;
  }
  // A file of exactly kPieceSize still counts as small, and so does an empty one, which becomes a
  // single empty piece.
  if (entry->record.uncompressedSize <= kPieceSize)
    return AddSmallFile(std::move(entry), source.get(), shownPath);
  return AddLargeFile(std::move(entry), source.get(), shownPath);
}

// The data is read completely before the entry is queued, so a read failure leaves no trace in the
// archive and needs only its slot returned.
ZipResult ArchiveWriter::Impl::AddSmallFile(std::unique_ptr<PendingEntry> entry, int source,
                                            const QString& shownPath) {
  const std::size_t size = static_cast<std::size_t>(entry->record.uncompressedSize);
  const std::size_t charge = size + kPieceOverhead;
  if (!AcquireSlot(charge)) return StickyFailure();
  auto piece = std::make_unique<Piece>();
  piece->charge = charge;
  piece->final = true;
  piece->input.resize(size);
  const ssize_t n = ReadFully(source, piece->input.data(), piece->input.size(), ReadBlock(entry->record));
  if (n != static_cast<ssize_t>(size)) {
    // errno is saved at once, before the calls that follow can change it.
    const int err = n < 0 ? errno : 0;
    GiveBackSlot(charge);
    return ReadFailure(err, shownPath);
  }
  entry->wholeInOnePiece = true;
  entry->inputComplete = true;
  entry->pieces.push_back(std::move(piece));
  Enqueue(std::move(entry));
  return {};
}

// The entry is queued before its data so that the writer can start while reading goes on. From
// then on every way out must pass through EndInput: the writer waits for it, and on a failure it
// cuts the entry off again.
ZipResult ArchiveWriter::Impl::AddLargeFile(std::unique_ptr<PendingEntry> entry, int source,
                                            const QString& shownPath) {
  const std::uint64_t size = entry->record.uncompressedSize;
  const std::size_t readBlock = ReadBlock(entry->record);
  ::posix_fadvise(source, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Taken before the move. The writer keeps the entry alive until EndInput reports the end of the
  // input, so `pending` must not be touched after that call.
  PendingEntry& pending = *entry;
  Enqueue(std::move(entry));
  std::uint64_t done = 0;
  while (done < size) {
    // A file of 2.5 times kPieceSize gives two full pieces and a half one, which is marked final.
    // The size comes from the status, so data appended meanwhile is not read.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, size - done));
    const std::size_t charge = n + kPieceOverhead;
    if (!AcquireSlot(charge)) {
      EndInput(pending, true);
      return StickyFailure();
    }
    auto piece = std::make_unique<Piece>();
    piece->charge = charge;
    piece->final = done + n == size;
    piece->input = buffers.Take();
    piece->input.resize(n);
    const ssize_t got = ReadFully(source, piece->input.data(), n, readBlock);
    if (got != static_cast<ssize_t>(n)) {
      const int err = got < 0 ? errno : 0;
      GiveBackSlot(charge);
      EndInput(pending, true);
      return ReadFailure(err, shownPath);
    }
    AddPiece(pending, std::move(piece));
    done += n;
  }
  EndInput(pending, false);
  return {};
}

}  // namespace zel
