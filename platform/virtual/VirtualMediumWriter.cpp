/*
 * Writes one session into a virtual medium's image file and records it in the medium's session
 * table. Run plans the session against the record, opens the file, streams the image into place,
 * commits header and table, then reads the session back. Until the commit, a failure is undone by
 * cutting the file to rollbackLength_; afterwards the table lists the session, so a failed
 * verification only reports. facts_ carries progress through all steps, and digest_ is filled
 * while streaming and used again when verifying. The order of the steps is therefore fixed.
 */
#include "platform/virtual/VirtualMediumWriter.h"

#include "platform/SessionAdmission.h"
#include "platform/SessionHeader.h"
#include "platform/SessionVerifier.h"
#include "platform/virtual/VirtualRecorders.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zel {

namespace {

using Clock = std::chrono::steady_clock;

// With 2048-byte sectors this is 512 sectors, the upper bound of one chunk.
constexpr std::int64_t kWriteBufferBytes = 1 << 20;
constexpr std::int64_t kWritebackStep = 8 << 20;
// The longest single sleep while throttled, so a cancel or a removal is noticed after about 20 ms
// even when the next chunk is due much later.
constexpr std::chrono::milliseconds kPaceSlice{20};

// Held while the hook runs as well as while it is set, so a hook must not call
// SetBeforeVerification: the mutex is not recursive.
std::mutex g_hookLock;
virtual_testing::BeforeVerificationHook g_beforeVerification;

QString ErrnoText(const QString& what, int error) {
  return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

// Where and how large the session is.
struct SessionPlan {
  std::int64_t bytes = 0;
  std::int64_t sectors = 0;
  std::int64_t start = 0;
  QByteArray header;  // for sector 0 once the data is written; empty for a first session at 0
};

class SessionWrite {
 public:
  SessionWrite(const VirtualWriteJob& job, IImageStream& stream, IWriteMonitor& monitor, QString* error)
      : job_(job), stream_(stream), monitor_(monitor), error_(error) {}
  // The descriptor stays open for the whole object's life because rollback and verification both
  // work on it rather than on the path.
  ~SessionWrite() {
    if (fd_ >= 0) ::close(fd_);
  }

  HRESULT Run(VirtualWriteOutcome* outcome);

 private:
  HRESULT Refuse(HRESULT hr, const QString& text) {
    *error_ = QStringLiteral("%1: %2").arg(job_.uniqueId, text);
    return hr;
  }
  // A failure after the file was changed: the data written after the last session is cut off.
  HRESULT FailWritten(HRESULT hr, const QString& text) {
    // Needs Open to have succeeded, since that is where fd_ and rollbackLength_ get their values.
    // Failures before that go through Refuse, which leaves the file alone. The cut is synced only
    // if it worked, and either way the caller gets the error that led here.
    if (::ftruncate(fd_, rollbackLength_) == 0) ::fdatasync(fd_);
    return Refuse(hr, text);
  }
  HRESULT FailCancelled() {
    return FailWritten(E_IMAPI_REQUEST_CANCELLED, QStringLiteral("the write was cancelled"));
  }
  HRESULT FailRemoved() {
    return FailWritten(E_IMAPI_RECORDER_NO_SUCH_DEVICE,
                       QStringLiteral("the recorder was removed during the write"));
  }
  // A job without a flag counts as never removed.
  bool Removed() const { return job_.removed != nullptr && job_.removed->load(); }

  HRESULT Plan();
  HRESULT Open(VirtualWriteOutcome* outcome);
  // Whether the path still names the file that was opened: a medium file renamed over it
  // during the write does not hold this session.
  bool StillTheOpenedFile() const;
  // The write ends on a medium file other than the one written: the table goes back to what it
  // was (the file at the path is not this write's), marked damaged unless it describes that file.
  HRESULT FailReplaced(VirtualWriteOutcome* outcome, bool committed);
  HRESULT StreamData();
  // Waits until the write speed allows `sectorsWritten`; fails when cancelled or removed meanwhile.
  HRESULT Pace(Clock::time_point began, std::int64_t sectorsWritten);
  HRESULT Commit(VirtualWriteOutcome* outcome);
  HRESULT Verify();

  const VirtualWriteJob& job_;
  IImageStream& stream_;
  IWriteMonitor& monitor_;
  QString* error_;
  WriteFacts facts_;
  SessionPlan plan_;
  std::unique_ptr<SessionDigest> digest_;
  int fd_ = -1;
  std::int64_t fileSize_ = 0;
  // The length to return to on failure: the whole old file for an appendable medium, 0 for a blank
  // one.
  std::int64_t rollbackLength_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Checks everything that can be decided without the medium file, so each failure here is a plain
// refusal with nothing to undo. It fills plan_, which the later steps take as valid.
HRESULT SessionWrite::Plan() {
  QString why;
  HRESULT hr = AdmitImage(stream_, &plan_.bytes, &plan_.sectors, &why);
  if (Failed(hr)) return Refuse(hr, why);
  const VirtualMediumRecord& record = job_.record;
  const std::int64_t start = stream_.StartSector();
  const bool blank = record.state == VirtualMediumState::kBlank;
  plan_.start = start;
  // An image for sector 0 carries its own descriptors there, so only later starts need a header to
  // be copied to the front.
  if (start > 0) plan_.header = stream_.HeaderOverwrite();
  // A blank medium takes an image for sector 0 (the layout of earlier versions) or one for the
  // sector after the header copy.
  if (blank && start != 0 && start != kVirtualFirstSessionSector) {
    return Refuse(E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED,
                  QStringLiteral("an image for sector %1 cannot start a blank medium").arg(start));
  }
  // The next writable sector is the last session's end rounded up to 32: a session over sectors 32
  // to 131 ends at 132, so the next may start at 160 and an image for sector 150 is refused.
  if (!blank && start < record.NextWritableSector()) {
    return Refuse(E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED,
                  QStringLiteral("an image for sector %1 would overwrite the sessions before sector %2")
                      .arg(start)
                      .arg(record.NextWritableSector()));
  }
  // The header will replace the one at sector 0, so the volume it describes must end inside this
  // session. For a start of 160 and 100 sectors, an end of 161 to 260 is accepted; 160 would leave
  // the new session out and 261 would reach past it.
  if (start > 0) {
    const std::optional<std::int64_t> end =
        IsSessionHeader(plan_.header)
            ? VolumeSpaceSectors(reinterpret_cast<const std::uint8_t*>(plan_.header.constData()) +
                                 kFirstDescriptorSector * kSectorSize)
            : std::nullopt;
    if (!end || *end <= start || *end > start + plan_.sectors) {
      return Refuse(E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED,
                    QStringLiteral("the image for sector %1 has no header describing it").arg(start));
    }
  }
  // Everything before the start counts as used, gaps included: with a capacity of 1000 sectors and
  // a start of 160, 840 remain for the image.
  hr = AdmitImageSize(plan_.sectors, record.capacitySectors - start, &why);
  if (Failed(hr)) return Refuse(hr, why);
  return S_OK;
}

HRESULT SessionWrite::Open(VirtualWriteOutcome* outcome) {
  // The file is created if absent but not truncated, because an appendable medium's earlier
  // sessions have to survive.
  fd_ = ::open(QFile::encodeName(job_.mediumFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return Refuse(E_FAIL, ErrnoText(QStringLiteral("cannot open ") + job_.mediumFile, errno));
  struct stat st {};
  if (::fstat(fd_, &st) != 0)
    return Refuse(E_FAIL, ErrnoText(QStringLiteral("cannot inspect ") + job_.mediumFile, errno));
  QString why;
  // Nothing has been written yet, so the file is left as found. The outcome is still to be
  // adopted, which makes the recorder show the medium as damaged although this write never began.
  if (!MediumAgreesWithRecord(fd_, job_.record, &why)) {
    outcome->record = job_.record;
    outcome->record.damaged = true;
    outcome->adopt = true;
    return Refuse(E_IMAPI_DF2DATA_MEDIA_IS_NOT_SUPPORTED,
                  QStringLiteral("the medium is damaged: it does not match its session table (%1)").arg(why));
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
  fileSize_ = st.st_size;
  // Whatever a blank medium's file holds is not a session, so a failed write empties it instead of
  // restoring the old length.
  rollbackLength_ = job_.record.state == VirtualMediumState::kBlank ? 0 : st.st_size;
  return S_OK;
}

// Call only with a write speed above 0. The due time is counted from the start of the write, not
// from the last chunk, so oversleeping does not add up: at 1000 sectors per second, 250 sectors
// are due 250 ms after the start.
HRESULT SessionWrite::Pace(Clock::time_point began, std::int64_t sectorsWritten) {
  const auto due = began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                               double(sectorsWritten) / double(job_.writeSpeed)));
  while (Clock::now() < due) {
    std::this_thread::sleep_for(std::min<Clock::duration>(kPaceSlice, due - Clock::now()));
    if (monitor_.CancelRequested()) return FailCancelled();
    if (Removed()) return FailRemoved();
  }
  return S_OK;
}

HRESULT SessionWrite::StreamData() {
  const std::int64_t bytes = plan_.bytes;
  std::vector<char> buffer(kWriteBufferBytes);
  // A chunk is at most 1 % of the session, so every percent can raise its event, and with a
  // write speed at most an eighth of a second's worth, so slow writes still move smoothly.
  std::int64_t chunkSectors =
      std::clamp<std::int64_t>(plan_.sectors / 100, 1, kWriteBufferBytes / kSectorSize);
  // For 10000 sectors the chunk is 100; a speed of 400 sectors per second lowers it to 50. The
  // lower bound of 1 keeps the loop moving for sessions under 100 sectors and speeds under 8.
  if (job_.writeSpeed > 0) chunkSectors = std::clamp<std::int64_t>(job_.writeSpeed / 8, 1, chunkSectors);
  const std::int64_t chunkLimit = chunkSectors * kSectorSize;
  const auto began = Clock::now();
  const std::int64_t offset = plan_.start * kSectorSize;
  std::int64_t done = 0;
  std::int64_t flushedUpTo = 0;
  facts_.action = kWriteWritingData;
  while (done < bytes) {
    const std::int64_t want = std::min(chunkLimit, bytes - done);
    std::int64_t filled = 0;
    // The stream may deliver less than asked. Filling the chunk completely keeps every chunk but
    // the last a whole number of sectors.
    while (filled < want) {
      std::int64_t got = 0;
      const HRESULT hr = stream_.Read(buffer.data() + filled, want - filled, &got);
      if (Failed(hr)) return FailWritten(hr, QStringLiteral("the image stream failed"));
      if (got <= 0) {
        return FailWritten(
            E_FAIL,
            QStringLiteral("the image stream ended after %1 of %2 bytes").arg(done + filled).arg(bytes));
      }
      filled += got;
    }
    std::int64_t chunk = filled;
    // Only the end of the image can fall inside a sector: a last chunk of 5000 bytes grows to
    // 6144. The tail is zeroed because the buffer still holds bytes of the previous chunk, and it
    // fits because chunkLimit is a multiple of the sector size.
    if (done + filled == bytes && filled % kSectorSize != 0) {
      const std::int64_t padded = (filled + kSectorSize - 1) / kSectorSize * kSectorSize;
      std::memset(buffer.data() + filled, 0, static_cast<size_t>(padded - filled));
      chunk = padded;
    }
    facts_.sectorsRead = (done + filled + kSectorSize - 1) / kSectorSize;
    facts_.bufferUsed = chunk;
    // The digest covers the padding too, since verification reads whole sectors back.
    digest_->Add(buffer.data(), chunk);
    const char* p = buffer.data();
    std::int64_t left = chunk;
    std::int64_t at = offset + done;
    // A write may be short or interrupted, so it repeats from where it stopped until the chunk is
    // out.
    while (left > 0) {
      const ssize_t n = ::pwrite(fd_, p, static_cast<size_t>(left), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        return FailWritten(E_FAIL, ErrnoText(QStringLiteral("cannot write ") + job_.mediumFile, errno));
      p += n;
      left -= n;
      at += n;
    }
    // Counts image bytes without the padding, so the loop ends exactly at the planned size.
    done += filled;
    // Start writing back what is written so far, so the closing sync has little left to do.
    if (done - flushedUpTo >= kWritebackStep || done == bytes) {
      ::sync_file_range(fd_, offset + flushedUpTo, done - flushedUpTo, SYNC_FILE_RANGE_WRITE);
      flushedUpTo = done;
    }
    facts_.sectorsWritten = (done + kSectorSize - 1) / kSectorSize;
    facts_.bufferUsed = 0;
    if (Removed()) return FailRemoved();
    if (!monitor_.Report(facts_)) return FailCancelled();
    if (job_.writeSpeed > 0) {
      const HRESULT hr = Pace(began, facts_.sectorsWritten);
      if (Failed(hr)) return hr;
    }
  }
  // The data must be on disk before Commit makes the header and table refer to it. The earlier
  // write-back only starts the transfer and promises nothing.
  if (::fdatasync(fd_) != 0)
    return FailWritten(E_FAIL, ErrnoText(QStringLiteral("cannot sync ") + job_.mediumFile, errno));
  return S_OK;
}

// The open descriptor keeps the inode from being reused, so equal device and inode numbers do mean
// the same file.
bool SessionWrite::StillTheOpenedFile() const {
  struct stat st {};
  return ::stat(QFile::encodeName(job_.mediumFile).constData(), &st) == 0 && st.st_dev == device_ &&
         st.st_ino == inode_;
}

// With `committed` set, the table beside the path already lists this session and has to be written
// back; if that fails the record is marked damaged. The opened file is not cut.
HRESULT SessionWrite::FailReplaced(VirtualWriteOutcome* outcome, bool committed) {
  VirtualMediumRecord record = job_.record;
  QString saveError;
  if (committed && !SaveMediumRecord(job_.mediumFile, record, &saveError)) record.damaged = true;
  MarkDamagedUnlessAgreeing(job_.mediumFile, &record);
  outcome->record = record;
  outcome->adopt = true;
  return Refuse(E_IMAPI_RECORDER_MEDIA_NO_MEDIA,
                QStringLiteral("the medium file %1 was replaced during the write").arg(job_.mediumFile));
}

// The last point at which a cancel or removal can still undo the write. Once CommitMediumSession
// succeeds the session stays.
HRESULT SessionWrite::Commit(VirtualWriteOutcome* outcome) {
  facts_.action = kWriteFinalization;
  if (!monitor_.Report(facts_)) return FailCancelled();
  if (Removed()) return FailRemoved();
  if (!StillTheOpenedFile()) return FailReplaced(outcome, false);
  const std::int64_t end = plan_.start + plan_.sectors;
  // Removes leftovers of a longer old file behind the new session. A session of 100 sectors at 32
  // leaves the file 132 sectors long.
  if (fileSize_ > end * kSectorSize && ::ftruncate(fd_, end * kSectorSize) != 0) {
    return FailWritten(E_FAIL, ErrnoText(QStringLiteral("cannot cut ") + job_.mediumFile, errno));
  }
  VirtualMediumRecord written = job_.record;
  written.sessions.push_back({plan_.start, plan_.sectors});
  written.state = job_.close ? VirtualMediumState::kClosed : VirtualMediumState::kAppendable;
  QString commitError;
  bool rollbackSafe = true;
  if (!CommitMediumSession(fd_, job_.mediumFile, written, plan_.header, &commitError, &rollbackSafe)) {
    // The journal may still complete this commit, so cutting the data would leave a table naming
    // sectors that are gone. The new record is adopted even though the write fails.
    if (!rollbackSafe) {
      outcome->record = written;
      outcome->adopt = true;
      return Refuse(E_FAIL, commitError);
    }
    return FailWritten(E_FAIL, commitError);
  }
  outcome->record = written;
  outcome->adopt = true;
  return S_OK;
}

HRESULT SessionWrite::Run(VirtualWriteOutcome* outcome) {
  facts_.bufferTotal = kWriteBufferBytes;
  HRESULT hr = Plan();
  if (Failed(hr)) return hr;
  facts_.action = kWriteInitializingHardware;
  facts_.startLba = plan_.start;
  facts_.sectorCount = plan_.sectors;
  digest_ = std::make_unique<SessionDigest>(plan_.start, plan_.sectors);
  // The file is not open yet, so there is nothing to roll back and FailCancelled must not be used
  // here.
  if (!monitor_.Report(facts_)) return E_IMAPI_REQUEST_CANCELLED;
  hr = Open(outcome);
  if (Failed(hr)) return hr;
  hr = StreamData();
  if (Failed(hr)) return hr;
  hr = Commit(outcome);
  if (Failed(hr)) return hr;
  hr = Verify();
  // Checked before the result of Verify is returned, so a replaced file outranks a verification
  // error. Otherwise the outcome from Commit stands even when Verify failed.
  if (!StillTheOpenedFile()) return FailReplaced(outcome, true);
  return hr;
}

HRESULT SessionWrite::Verify() {
  if (job_.verification == VerificationLevel::kNone) return S_OK;
  {
    std::lock_guard lock(g_hookLock);
    if (g_beforeVerification) g_beforeVerification(job_.mediumFile, plan_.start, plan_.sectors);
  }
  // Read back through the writer's own descriptor.
  MediumSectorReader reader(fd_, MediumSectorReader::Ownership::Borrowed);
  QString why;
  // Refuse and not FailWritten: the session is already in the table, so its data must stay.
  const HRESULT hr = VerifySession(job_.verification, *digest_, reader, monitor_, facts_, &why);
  return Failed(hr) ? Refuse(hr, why) : S_OK;
}

}  // namespace

// Waits for a hook that is running. An empty function turns the hook off.
void virtual_testing::SetBeforeVerification(BeforeVerificationHook hook) {
  std::lock_guard lock(g_hookLock);
  g_beforeVerification = std::move(hook);
}

// `error` must not be null, as each refusal writes its text through it.
HRESULT WriteVirtualSession(const VirtualWriteJob& job, IImageStream& stream, IWriteMonitor& monitor,
                            VirtualWriteOutcome* outcome, QString* error) {
  SessionWrite write(job, stream, monitor, error);
  return write.Run(outcome);
}

}  // namespace zel
