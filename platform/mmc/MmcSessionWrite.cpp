#include "platform/mmc/MmcSessionWrite.h"

#include "core/RunLog.h"
#include "platform/SessionAdmission.h"
#include "platform/SessionHeader.h"
#include "platform/SessionVerifier.h"
#include "platform/mmc/MmcMediaMapping.h"
#include "platform/mmc/MmcMedium.h"
#include "platform/mmc/MmcStreamSource.h"

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace zel {

// libburn declares its C API inside namespace burn for C++ callers.
using namespace burn;

namespace {

constexpr std::chrono::milliseconds kPollInterval{50};
constexpr std::chrono::milliseconds kThreadEndPoll{50};
constexpr std::chrono::seconds kWriteThreadPatience{60};
constexpr int kProfileBdRe = 0x43;
// burn_disc_format: the drive's default size (size mode 3) without a lengthy certification (bit 6).
constexpr int kDefaultQuickFormat = (3 << 1) | (1 << 6);

// The written session read back from the drive that wrote it, while the write still holds it.
class WrittenSessionReader final : public ISectorReader {
 public:
  explicit WrittenSessionReader(burn_drive* drive) : drive_(drive) {}
  HRESULT ReadSectors(std::int64_t lba, std::int32_t count, std::uint8_t* buffer) override {
    std::lock_guard lock(LibburnLock());
    if (ReadDriveBytesLocked(drive_, lba * kSectorSize, reinterpret_cast<char*>(buffer),
                             std::int64_t(count) * kSectorSize))
      return S_OK;
    TakeLibburnMessagesLocked();
    return E_FAIL;
  }

 private:
  burn_drive* drive_;
};

// One session write, step by step: plan the session, open the medium for it, stream it to
// libburn's write thread, pace along with the drive until the thread has ended, commit (judge
// what the drive took and write the header of an overwritable medium), verify.
class SessionWrite {
 public:
  SessionWrite(DriveGrab& grab, IImageStream& stream, bool close, VerificationLevel verification,
               IWriteMonitor& monitor, QString* error)
      : grab_(grab),
        stream_(stream),
        close_(close),
        verification_(verification),
        monitor_(monitor),
        error_(error) {}
  ~SessionWrite() {
    FreeJob();
    ReleaseDrive();
  }
  SessionWrite(const SessionWrite&) = delete;
  SessionWrite& operator=(const SessionWrite&) = delete;

  HRESULT Run();

 private:
  HRESULT Refuse(HRESULT hr, const QString& text) {
    *error_ = QStringLiteral("%1: %2").arg(grab_.address(), text);
    return hr;
  }

  HRESULT Plan();
  HRESULT FormatIfNeeded();
  // Under the lock, as is Stream: nothing else reaches the drive between the two.
  HRESULT Open();
  HRESULT Stream();
  void Pace();
  void AwaitWriteThread();
  HRESULT Commit();
  HRESULT WriteHeaderLocked();
  HRESULT Verify();
  void FreeJob();
  void ReleaseDrive();

  DriveGrab& grab_;
  IImageStream& stream_;
  const bool close_;
  const VerificationLevel verification_;
  IWriteMonitor& monitor_;
  QString* error_;
  WriteFacts facts_;
  bool markedBusy_ = false;
  std::int64_t bytes_ = 0;
  std::int64_t sectors_ = 0;
  std::int64_t start_ = 0;
  std::unique_ptr<SessionDigest> digest_;
  burn_drive* drive_ = nullptr;
  bool overwritable_ = false;
  QByteArray header_;  // for sector 0 of an overwritable medium once the data is written
  // The job handed to libburn; the source belongs to `input_` once that exists.
  StreamSource* source_ = nullptr;
  burn_write_opts* opts_ = nullptr;
  burn_disc* disc_ = nullptr;
  burn_session* session_ = nullptr;
  burn_track* track_ = nullptr;
  burn_source* input_ = nullptr;
  std::uint64_t threadsEndedBefore_ = 0;
  std::uint64_t failuresBefore_ = 0;
  bool threadEnded_ = true;
  bool cancelled_ = false;
  bool stoppedOnFailure_ = false;
};

HRESULT SessionWrite::Run() {
  facts_.action = kWriteValidatingMedia;
  if (!monitor_.Report(facts_)) return E_IMAPI_REQUEST_CANCELLED;
  if (grab_.busy.exchange(true))
    return Refuse(E_IMAPI_RECORDER_LOCKED, QStringLiteral("the drive is writing"));
  markedBusy_ = true;
  HRESULT hr = Plan();
  if (Failed(hr)) return hr;
  hr = FormatIfNeeded();
  if (Failed(hr)) return hr;
  {
    std::lock_guard lock(LibburnLock());
    hr = Open();
    if (Failed(hr)) return hr;
    hr = Stream();
    if (Failed(hr)) return hr;
  }
  Pace();
  hr = Commit();
  if (Failed(hr)) return hr;
  return Verify();
}

HRESULT SessionWrite::Plan() {
  QString why;
  const HRESULT hr = AdmitImage(stream_, &bytes_, &sectors_, &why);
  if (Failed(hr)) return Refuse(hr, why);
  start_ = stream_.StartSector();
  digest_ = std::make_unique<SessionDigest>(start_, sectors_);
  facts_.startLba = start_;
  facts_.sectorCount = sectors_;
  return S_OK;
}

// A BD-RE fresh from the factory is unformatted, and libburn writes none of it until it is
// formatted; libisoburn formats it on the first write, so the backend does too.
HRESULT SessionWrite::FormatIfNeeded() {
  {
    std::lock_guard lock(LibburnLock());
    QString grabError;
    drive_ = grab_.DriveLocked(&grabError);
    if (drive_ == nullptr) return Refuse(E_IMAPI_RECORDER_NO_SUCH_DEVICE, grabError);
    int profile = 0;
    char name[80];
    int status = 0, formats = 0;
    off_t size = 0;
    unsigned dummy = 0;
    if (burn_disc_get_profile(drive_, &profile, name) != 1 || profile != kProfileBdRe ||
        burn_disc_get_formats(drive_, &status, &size, &dummy, &formats) != 1 ||
        status != BURN_FORMAT_IS_UNFORMATTED)
      return S_OK;
    WriteRunLog(QStringLiteral("Drive %1: formatting the unformatted BD-RE").arg(grab_.address()));
    TakeLibburnMessagesLocked();
    burn_disc_format(drive_, 0, kDefaultQuickFormat);
  }
  facts_.action = kWriteFormattingMedia;
  for (;;) {
    {
      std::lock_guard lock(LibburnLock());
      burn_progress progress{};
      if (burn_drive_get_status(drive_, &progress) == BURN_DRIVE_IDLE) break;
    }
    // A format cannot be cancelled on the drive; the request is honoured once it ends.
    monitor_.Report(facts_);
    std::this_thread::sleep_for(kPollInterval);
  }
  std::lock_guard lock(LibburnLock());
  const QString messages = TakeLibburnMessagesLocked();
  burn_drive_re_assess(drive_, 0);
  int status = 0, formats = 0;
  off_t size = 0;
  unsigned dummy = 0;
  if (burn_disc_get_formats(drive_, &status, &size, &dummy, &formats) != 1 || status != BURN_FORMAT_IS_FORMATTED)
    return Refuse(E_FAIL, QStringLiteral("the BD-RE cannot be formatted: %1").arg(messages));
  if (monitor_.CancelRequested()) return Refuse(E_IMAPI_REQUEST_CANCELLED, QStringLiteral("the write was cancelled"));
  return S_OK;
}

HRESULT SessionWrite::Open() {
  QString grabError;
  drive_ = grab_.DriveLocked(&grabError);
  if (drive_ == nullptr) return Refuse(E_IMAPI_RECORDER_NO_SUCH_DEVICE, grabError);
  MediumLayout layout;
  HRESULT hr = ReadMediumLayoutLocked(drive_, &layout, error_);
  if (Failed(hr)) return hr;
  QString why;
  hr = AdmitMedium(layout.status != BURN_DISC_EMPTY, MediaStateFromDisc(layout.facts), &why);
  if (Failed(hr)) return Refuse(hr, why);
  overwritable_ = layout.overwritable;
  if (start_ != layout.nextWritable && !(overwritable_ && start_ > layout.nextWritable)) {
    return Refuse(E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED,
                  QStringLiteral("the image is made for sector %1, the medium continues at sector %2")
                      .arg(start_)
                      .arg(layout.nextWritable));
  }
  if (overwritable_ && start_ > 0) {
    header_ = stream_.HeaderOverwrite();
    if (!IsSessionHeader(header_)) {
      return Refuse(E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED,
                    QStringLiteral("the image for sector %1 has no header").arg(start_));
    }
  }
  hr = AdmitImageSize(sectors_, layout.freeSectors, &why);
  if (Failed(hr)) return Refuse(hr, why);
  return S_OK;
}

HRESULT SessionWrite::Stream() {
  source_ = new StreamSource;
  source_->stream = &stream_;
  source_->digest = digest_.get();
  source_->size = static_cast<off_t>(sectors_ * kSectorSize);
  opts_ = burn_write_opts_new(drive_);
  // Overwritable media have no sessions of their own to keep open; closing means nothing there.
  burn_write_opts_set_multi(opts_, overwritable_ || close_ ? 0 : 1);
  burn_write_opts_set_underrun_proof(opts_, 1);
  burn_write_opts_set_stdio_fsync(opts_, 1);
  if (overwritable_) burn_write_opts_set_start_byte(opts_, start_ * kSectorSize);
  disc_ = burn_disc_create();
  session_ = burn_session_create();
  track_ = burn_track_create();
  input_ = NewStreamSource(source_);
  if (input_ == nullptr) return Refuse(E_OUTOFMEMORY, QStringLiteral("out of memory"));
  burn_track_define_data(track_, 0, 0, 1, BURN_MODE1);
  if (burn_track_set_source(track_, input_) != BURN_SOURCE_OK) {
    return Refuse(E_FAIL, QStringLiteral("libburn refuses the image: %1").arg(TakeLibburnMessagesLocked()));
  }
  burn_session_add_track(session_, track_, BURN_POS_END);
  burn_disc_add_session(disc_, session_, BURN_POS_END);
  char reasons[BURN_REASONS_LEN] = {};
  if (burn_write_opts_auto_write_type(opts_, disc_, reasons, 0) == BURN_WRITE_NONE) {
    TakeLibburnMessagesLocked();
    return Refuse(E_IMAPI_DF2DATA_MEDIA_IS_NOT_SUPPORTED,
                  QStringLiteral("no write mode fits: %1").arg(QString::fromLocal8Bit(reasons)));
  }
  // burn_disc_write refuses a job it finds unfit without starting its thread (and without the
  // thread's end message the wait for it would last its whole patience): ask first.
  if (burn_precheck_write(opts_, disc_, reasons, 1) <= 0) {
    TakeLibburnMessagesLocked();
    return Refuse(E_IMAPI_DF2DATA_MEDIA_IS_NOT_SUPPORTED,
                  QStringLiteral("libburn refuses the write: %1").arg(QString::fromLocal8Bit(reasons)));
  }
  TakeLibburnMessagesLocked();
  threadsEndedBefore_ = WriteThreadsEndedLocked();
  failuresBefore_ = LibburnFailuresLocked();
  burn_disc_write(opts_, disc_);
  return S_OK;
}

// Follows the drive until it is idle, reporting its progress; a cancel asked for on the way is
// passed to the drive once.
void SessionWrite::Pace() {
  for (;;) {
    burn_progress progress{};
    burn_drive_status status;
    {
      std::lock_guard lock(LibburnLock());
      status = burn_drive_get_status(drive_, &progress);
    }
    if (status == BURN_DRIVE_IDLE) break;
    facts_.action = WriteActionFromDriveStatus(status);
    if (facts_.action == kWriteWritingData || facts_.action == kWriteFinalization) {
      facts_.sectorsWritten = std::clamp<std::int64_t>(progress.sector, 0, sectors_);
      if (facts_.action == kWriteFinalization) facts_.sectorsWritten = sectors_;
    }
    facts_.sectorsRead =
        std::min<std::int64_t>(sectors_, (source_->bytesRead + kSectorSize - 1) / kSectorSize);
    // The buffer between the host and the medium is the drive's own.
    facts_.bufferTotal = progress.buffer_capacity;
    facts_.bufferUsed = std::int64_t(progress.buffer_capacity) - progress.buffer_available;
    if (!cancelled_ && !monitor_.Report(facts_)) {
      cancelled_ = true;
      std::lock_guard lock(LibburnLock());
      burn_drive_cancel(drive_);
    }
    // libburn goes on writing after a failure it does not count as fatal (a drive that stops
    // answering costs each later command its whole timeout): the write is lost, so stop it.
    if (!stoppedOnFailure_) {
      std::lock_guard lock(LibburnLock());
      DrainLibburnMessagesLocked();
      if (LibburnFailuresLocked() != failuresBefore_) {
        stoppedOnFailure_ = true;
        burn_drive_cancel(drive_);
      }
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  AwaitWriteThread();
}

// libburn reports the drive idle a little before its write thread is gone, and refuses the next
// write on that drive (silently, to a caller that only asks burn_drive_wrote_well) while the
// thread is still there.
void SessionWrite::AwaitWriteThread() {
  const auto patience = std::chrono::steady_clock::now() + kWriteThreadPatience;
  for (;;) {
    {
      std::lock_guard lock(LibburnLock());
      DrainLibburnMessagesLocked();
      if (WriteThreadsEndedLocked() != threadsEndedBefore_) return;
    }
    if (std::chrono::steady_clock::now() > patience) {
      WriteRunLog(QStringLiteral("Drive %1: the write thread has not ended").arg(grab_.address()));
      threadEnded_ = false;
      return;
    }
    std::this_thread::sleep_for(kThreadEndPoll);
  }
}

HRESULT SessionWrite::Commit() {
  std::lock_guard lock(LibburnLock());
  const bool wroteWell = burn_drive_wrote_well(drive_) != 0;
  const QString messages = TakeLibburnMessagesLocked();
  if (cancelled_ || monitor_.CancelRequested()) {
    return Refuse(E_IMAPI_REQUEST_CANCELLED, QStringLiteral("the write was cancelled"));
  }
  if (Failed(source_->failure)) return Refuse(source_->failure, QStringLiteral("the image stream failed"));
  if (!wroteWell || stoppedOnFailure_) return Refuse(E_FAIL, QStringLiteral("the write failed: %1").arg(messages));
  if (!threadEnded_) return Refuse(E_FAIL, QStringLiteral("the drive does not finish the write"));
  if (source_->bytesRead < bytes_) {
    return Refuse(E_FAIL, QStringLiteral("the drive took %1 of %2 bytes: %3")
                              .arg(source_->bytesRead.load())
                              .arg(bytes_)
                              .arg(messages));
  }
  // A short write can end between two polls; its data is all written now.
  facts_.sectorsWritten = facts_.sectorsRead = sectors_;
  facts_.bufferUsed = 0;
  if (facts_.action != kWriteFinalization) {
    facts_.action = kWriteWritingData;
    monitor_.Report(facts_);
  }
  if (header_.isEmpty()) return S_OK;
  facts_.action = kWriteFinalization;
  monitor_.Report(facts_);
  return WriteHeaderLocked();
}

// Read-modify-write of the first 64 KiB, so the drive gets whole ECC blocks and the sectors the
// header leaves alone keep their content.
HRESULT SessionWrite::WriteHeaderLocked() {
  QByteArray block(kHeaderBytes, '\0');
  if (!ReadDriveBytesLocked(drive_, 0, block.data(), kHeaderBytes)) block.fill('\0');
  for (const SectorRange& range : HeaderSectorsToWrite(header_)) {
    std::memcpy(block.data() + range.first * kSectorSize, header_.constData() + range.first * kSectorSize,
                static_cast<size_t>(range.count * kSectorSize));
  }
  if (burn_random_access_write(drive_, 0, block.data(), kHeaderBytes, 1) != 1) {
    return Refuse(E_FAIL, QStringLiteral("cannot write the header: %1").arg(TakeLibburnMessagesLocked()));
  }
  return S_OK;
}

HRESULT SessionWrite::Verify() {
  if (verification_ == VerificationLevel::kNone) return S_OK;
  digest_->PadToEnd();
  WrittenSessionReader reader(drive_);
  QString why;
  const HRESULT hr = VerifySession(verification_, *digest_, reader, monitor_, facts_, &why);
  return Failed(hr) ? Refuse(hr, why) : S_OK;
}

void SessionWrite::FreeJob() {
  if (source_ == nullptr) return;
  std::lock_guard lock(LibburnLock());
  source_->Abandon();
  // A write thread that never ended may still use the job: it is left to it.
  if (!threadEnded_) return;
  if (opts_ != nullptr) burn_write_opts_free(opts_);
  if (disc_ != nullptr) burn_disc_free(disc_);
  if (session_ != nullptr) burn_session_free(session_);
  if (track_ != nullptr) burn_track_free(track_);
  if (input_ != nullptr) {
    burn_source_free(input_);
  } else {
    delete source_;
  }
}

void SessionWrite::ReleaseDrive() {
  if (!markedBusy_) return;
  std::lock_guard lock(LibburnLock());
  grab_.busy = false;
  // libburn learns the new medium state only from a fresh grab.
  grab_.ReleaseLocked(false);
}

}  // namespace

HRESULT WriteMmcSession(DriveGrab& grab, IImageStream& stream, bool close, VerificationLevel verification,
                        IWriteMonitor& monitor, QString* error) {
  SessionWrite write(grab, stream, close, verification, monitor, error);
  return write.Run();
}

}  // namespace zel
