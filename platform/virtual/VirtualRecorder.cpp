// The virtual recorders as the platform hands them out: the recorder, its medium access (the
// admission of a write and the multisession facts) and the backend that lists them.

#include "platform/virtual/VirtualRecorder.h"

#include "core/RunLog.h"
#include "platform/PlatformBackend.h"
#include "platform/SessionAdmission.h"
#include "platform/virtual/VirtualMediumWriter.h"
#include "platform/virtual/VirtualRegistry.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace zel {

namespace {

// Answers from a copy of the record taken when the object was made, so it needs no registry lock
// and does not see sessions written later.
class MultisessionInfo final : public IMultisessionInfo {
 public:
  MultisessionInfo(const VirtualMediumRecord& record, QString mediumFile)
      : record_(record), mediumFile_(std::move(mediumFile)) {}
  HRESULT GetStartAddressOfPreviousSession(std::int32_t* lba) override {
    return Put(record_.sessions.empty() ? 0 : record_.sessions.back().startSector, lba);
  }
  HRESULT GetLastWrittenAddressOfPreviousSession(std::int32_t* lba) override {
    // EndSector is one past the last session, hence the minus one: an end of 132 gives 131. An
    // empty medium reports 0.
    return Put(std::max<std::int64_t>(0, record_.EndSector() - 1), lba);
  }
  HRESULT GetNextWritableAddress(std::int32_t* lba) override {
    return Put(record_.NextWritableSector(), lba);
  }
  HRESULT GetFreeSectorsOnMedia(std::int32_t* sectors) override {
    return Put(record_.FreeSectors(), sectors);
  }
  HRESULT GetRewritesHeader(bool* rewrites) override {
    if (rewrites == nullptr) return E_POINTER;
    *rewrites = true;
    return S_OK;
  }
  // Opens the file anew on each call, and the reader closes that descriptor itself. The file is
  // not created here, so a medium whose file does not exist yet gives E_FAIL.
  HRESULT GetSectorReader(std::shared_ptr<ISectorReader>* reader) override {
    if (reader == nullptr) return E_POINTER;
    const int fd = ::open(QFile::encodeName(mediumFile_).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return E_FAIL;
    *reader = std::make_shared<MediumSectorReader>(fd, MediumSectorReader::Ownership::Owned);
    return S_OK;
  }

 private:
  // Limits values to what the 32-bit interface can hold instead of letting them wrap: 3000000000
  // becomes 2147483647.
  static HRESULT Put(std::int64_t value, std::int32_t* out) {
    if (out == nullptr) return E_POINTER;
    *out = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::int32_t>::max()));
    return S_OK;
  }
  VirtualMediumRecord record_;
  QString mediumFile_;
};

// One opened medium. It shares the recorder's entry, so it sees changes and removal at once, and
// it holds the file lock for as long as it lives. Queries take the registry lock for each call;
// only the long write runs without it.
class MediumAccess final : public IMediumAccess {
 public:
  MediumAccess(std::shared_ptr<VirtualEntry> entry, std::shared_ptr<MediumFileLock> writer)
      : entry_(std::move(entry)), writer_(std::move(writer)) {}

  HRESULT GetSupportedMediaTypes(std::vector<std::int32_t>* types) override {
    *types = WritableVirtualMediaTypes();
    return S_OK;
  }

  // Unlike the other queries this does not require a medium, because an empty drive or open tray
  // is itself a state to report.
  HRESULT GetMediaState(std::int32_t* state) override {
    std::lock_guard lock(VirtualRegistryLock());
    if (entry_->removed) return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    *state = VirtualMediaStateBits(entry_->record.state, entry_->record.damaged,
                                   entry_->record.writeProtected, entry_->trayOpen);
    return S_OK;
  }

  HRESULT GetPhysicalMediaType(std::int32_t* type) override {
    std::lock_guard lock(VirtualRegistryLock());
    const HRESULT hr = CheckMediumLocked();
    if (Succeeded(hr)) *type = entry_->record.mediaType;
    return hr;
  }

  HRESULT GetFreeSectors(std::int32_t* sectors) override {
    std::lock_guard lock(VirtualRegistryLock());
    const HRESULT hr = CheckMediumLocked();
    if (Succeeded(hr)) {
      *sectors = static_cast<std::int32_t>(
          std::min<std::int64_t>(entry_->record.FreeSectors(), std::numeric_limits<std::int32_t>::max()));
    }
    return hr;
  }

  HRESULT GetHeuristicallyBlank(bool* blank) override {
    std::lock_guard lock(VirtualRegistryLock());
    const HRESULT hr = CheckMediumLocked();
    if (Succeeded(hr)) *blank = entry_->record.state == VirtualMediumState::kBlank;
    return hr;
  }

  HRESULT GetMultisessionInfo(std::shared_ptr<IMultisessionInfo>* info) override {
    std::lock_guard lock(VirtualRegistryLock());
    const HRESULT hr = CheckMediumLocked();
    // The record is copied under the lock, so its session list cannot change while it is being
    // read.
    if (Succeeded(hr)) *info = std::make_shared<MultisessionInfo>(entry_->record, entry_->mediumFile);
    return hr;
  }

  VerificationLevel DefaultVerification() const override { return VerificationLevel::kFull; }
  HRESULT WriteSession(IImageStream& stream, bool close, VerificationLevel verification,
                       IWriteMonitor& monitor, QString* error) override;

 private:
  // The caller holds the registry lock. Removal is tested first, so a recorder that is gone is not
  // reported as merely empty.
  HRESULT CheckMediumLocked() const {
    if (entry_->removed) return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    if (!HasMedium(*entry_)) return E_IMAPI_RECORDER_MEDIA_NO_MEDIA;
    return S_OK;
  }

  HRESULT Refuse(QString* error, HRESULT hr, const QString& text) {
    *error = QStringLiteral("%1: %2").arg(VirtualUniqueIdOf(entry_->name), text);
    return hr;
  }

  // Admits the write and marks the recorder writing.
  HRESULT Begin(VirtualWriteJob* job, QString* error);
  // Clears the writing mark and takes over the record unless `adopted` is null. Must follow every
  // successful Begin.
  void End(const VirtualMediumRecord* adopted);

  std::shared_ptr<VirtualEntry> entry_;
  // Nothing when the medium file could not be locked for another reason than another writer.
  std::shared_ptr<MediumFileLock> writer_;
};

// The checks and the setting of the mark happen under one lock, so two accesses to the same
// recorder cannot both be admitted.
HRESULT MediumAccess::Begin(VirtualWriteJob* job, QString* error) {
  std::lock_guard lock(VirtualRegistryLock());
  const VirtualEntry& e = *entry_;
  if (e.removed)
    return Refuse(error, E_IMAPI_RECORDER_NO_SUCH_DEVICE, QStringLiteral("the recorder is gone"));
  // An empty drive falls through to AdmitMedium, which is asked about the missing medium and
  // supplies the reason.
  if (e.writing && HasMedium(e))
    return Refuse(error, E_IMAPI_RECORDER_LOCKED, QStringLiteral("the recorder is writing"));
  QString why;
  const HRESULT hr = AdmitMedium(
      HasMedium(e),
      VirtualMediaStateBits(e.record.state, e.record.damaged, e.record.writeProtected, e.trayOpen), &why);
  if (Failed(hr)) return Refuse(error, hr, why);
  // Set only after the last refusal, because WriteSession returns without calling End when Begin
  // fails.
  entry_->writing = true;
  job->uniqueId = VirtualUniqueIdOf(e.name);
  job->mediumFile = e.mediumFile;
  // The writer works on this copy and leaves the entry alone; the result comes back through End.
  job->record = e.record;
  job->writeSpeed = e.writeSpeed;
  return S_OK;
}

// Mark and record change under the same lock, so no one finds the recorder idle with the record
// from before the write.
void MediumAccess::End(const VirtualMediumRecord* adopted) {
  std::lock_guard lock(VirtualRegistryLock());
  entry_->writing = false;
  if (adopted != nullptr) entry_->record = *adopted;
}

HRESULT MediumAccess::WriteSession(IImageStream& stream, bool close, VerificationLevel verification,
                                   IWriteMonitor& monitor, QString* error) {
  WriteFacts facts;
  facts.action = kWriteValidatingMedia;
  if (!monitor.Report(facts)) return E_IMAPI_REQUEST_CANCELLED;
  VirtualWriteJob job;
  job.close = close;
  job.verification = verification;
  // Points into the entry, which entry_ keeps alive even if the recorder is removed during the
  // write. That is how a removal reaches the running writer.
  job.removed = &entry_->removed;
  HRESULT hr = Begin(&job, error);
  if (Failed(hr)) return hr;
  VirtualWriteOutcome outcome;
  // Runs without the registry lock, so the recorder can still be queried or removed while data is
  // being written.
  hr = WriteVirtualSession(job, stream, monitor, &outcome, error);
  // Called on failure too. A failed write can still bring a record to adopt, for example one
  // marked damaged.
  End(outcome.adopt ? &outcome.record : nullptr);
  return hr;
}

// --- recorder --------------------------------------------------------------------------------

class VirtualRecorder final : public IBackendRecorder {
 public:
  // The part after the prefix is the name looked up, so virtual:dvd1 finds dvd1. If the lookup
  // fails, an entry set by an earlier call stays in place.
  HRESULT InitializeDiscRecorder(const QString& uniqueId) override {
    if (!uniqueId.startsWith(QLatin1String(kVirtualRecorderIdPrefix))) return E_INVALIDARG;
    std::lock_guard lock(VirtualRegistryLock());
    std::shared_ptr<VirtualEntry> entry =
        FindVirtualEntryLocked(uniqueId.mid(int(std::strlen(kVirtualRecorderIdPrefix))));
    if (!entry) return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    entry_ = std::move(entry);
    return S_OK;
  }
  HRESULT GetVolumePathNames(QStringList* paths) override {
    std::lock_guard lock(VirtualRegistryLock());
    const HRESULT hr = CheckLocked();
    if (Succeeded(hr)) *paths = QStringList{entry_->name};
    return hr;
  }
  HRESULT GetDevicePath(QString* path) override {
    std::lock_guard lock(VirtualRegistryLock());
    const HRESULT hr = CheckLocked();
    if (Succeeded(hr)) *path = entry_->mediumFile;
    return hr;
  }
  HRESULT GetProductId(QString* product) override {
    std::lock_guard lock(VirtualRegistryLock());
    const HRESULT hr = CheckLocked();
    if (Succeeded(hr)) *product = entry_->product;
    return hr;
  }
  // The name is copied so that EjectVirtualMedium is called with the registry lock released. Any
  // refusal from it is reported as a locked recorder.
  HRESULT EjectMedia() override {
    QString name;
    {
      std::lock_guard lock(VirtualRegistryLock());
      const HRESULT hr = CheckLocked();
      if (Failed(hr)) return hr;
      name = entry_->name;
    }
    return EjectVirtualMedium(name) ? S_OK : E_IMAPI_RECORDER_LOCKED;
  }
  HRESULT GetUniqueId(QString* uniqueId) override {
    std::lock_guard lock(VirtualRegistryLock());
    const HRESULT hr = CheckLocked();
    if (Succeeded(hr)) *uniqueId = VirtualUniqueIdOf(entry_->name);
    return hr;
  }
  // The removed flag is atomic, so it can be read without the registry lock.
  bool CanWrite() override { return entry_ && !entry_->removed; }
  std::int32_t FirstSessionSector() override { return kVirtualFirstSessionSector; }
  HRESULT OpenMedium(std::unique_ptr<IMediumAccess>* medium) override {
    std::lock_guard lock(VirtualRegistryLock());
    const HRESULT hr = CheckLocked();
    if (Failed(hr)) return hr;
    // The entry does not keep the file lock alive itself. Accesses opened at the same time share
    // one lock, and it is released when the last of them goes.
    std::shared_ptr<MediumFileLock> writer = entry_->writer.lock();
    if (!writer) {
      bool inUse = false;
      writer = MediumFileLock::Take(entry_->mediumFile, MediumFileLock::Kind::kExclusive, &inUse);
      // Only a file held by someone else stops the open. If the lock could not be taken for
      // another reason, writer is null and the medium is opened without it.
      if (inUse) {
        WriteRunLog(QStringLiteral("Virtual recorder %1: the medium %2 is in use by another process")
                        .arg(VirtualUniqueIdOf(entry_->name), entry_->mediumFile));
        return E_IMAPI_RECORDER_LOCKED;
      }
      entry_->writer = writer;
      // Needed only when the lock is newly asked for: while an access of this process still held
      // it, the shared lock kept other writers out.
      AdoptSavedRecordLocked();
    }
    *medium = std::make_unique<MediumAccess>(entry_, std::move(writer));
    return S_OK;
  }

 private:
  // The caller holds the registry lock. A recorder never initialized gives the same answer as one
  // that was removed.
  HRESULT CheckLocked() const {
    if (!entry_ || entry_->removed) return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    return S_OK;
  }
  // Another process may have written the medium since this one last had it: its state file says.
  void AdoptSavedRecordLocked() {
    // During a write the record belongs to the writer, and End will set it.
    if (entry_->writing) return;
    std::optional<VirtualMediumRecord> saved;
    QString ignored;
    // If the state file is missing or unreadable, the record in memory is kept and the message is
    // dropped, so opening the medium still succeeds.
    if (LoadMediumRecord(entry_->mediumFile, &saved, &ignored) && saved) {
      MarkDamagedUnlessAgreeing(entry_->mediumFile, &*saved);
      entry_->record = *saved;
    }
  }
  std::shared_ptr<VirtualEntry> entry_;
};

class Backend final : public IRecorderBackend {
 public:
  bool OwnsId(const QString& uniqueId) const override {
    return uniqueId.startsWith(QLatin1String(kVirtualRecorderIdPrefix));
  }
  HRESULT ListIds(QStringList* ids) override {
    std::lock_guard lock(VirtualRegistryLock());
    ids->clear();
    for (const auto& entry : VirtualEntriesLocked()) ids->append(VirtualUniqueIdOf(entry->name));
    return S_OK;
  }
  std::shared_ptr<IBackendRecorder> NewRecorder() override { return std::make_shared<VirtualRecorder>(); }
};

}  // namespace

IRecorderBackend& VirtualRecorderBackend() {
  // Built on first use; the language makes that initialization thread-safe.
  static Backend backend;
  return backend;
}

}  // namespace zel
