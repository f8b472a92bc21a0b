// The virtual recorders: a process-wide list of recorders configured by the host, the recorder
// and medium objects the platform hands out for them, and the session writer that appends to the
// medium's image file.

#include "platform/DeviceNotifier.h"
#include "platform/PlatformBackend.h"
#include "platform/SessionHeader.h"
#include "platform/VirtualMedium.h"
#include "platform/VirtualRecorders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Also the upper limit of one chunk in WriteSession: 512 sectors of 2048 bytes.
constexpr std::int64_t kWriteBufferBytes = 1 << 20;
constexpr std::int64_t kWritebackStep = 8 << 20;
// The longest single sleep while pacing a write, and so roughly the delay before a cancellation or
// a removal is noticed there.
constexpr std::chrono::milliseconds kPaceSlice{20};
constexpr int kMaxNameLength = 64;
constexpr char kDefaultRecorderName[] = "dvd";
constexpr char kMediumFolderName[] = "ZelBurnCtlUI/VirtualMedia";

// One row for each media type. `capacity` counts sectors, so 2295104 stands for 4,700,372,992
// bytes. `readOnly` types are left out of the supported types and can be neither blank nor
// appendable.
struct MediaTypeInfo {
  std::int32_t type;
  const char* token;
  std::int64_t capacity;
  bool readOnly;
};

// The kMediaTypeUnknown row must stay: DefaultCapacitySectors falls back to it without testing for
// null. Tokens are matched without regard to case and the first match wins, so they must differ by
// more than case.
constexpr MediaTypeInfo kMediaTypes[] = {
    {kMediaTypeUnknown, "UNKNOWN", 2295104, false},
    {kMediaTypeCdRom, "CD-ROM", 359846, true},
    {kMediaTypeCdR, "CD-R", 359846, false},
    {kMediaTypeCdRw, "CD-RW", 359846, false},
    {kMediaTypeDvdRom, "DVD-ROM", 2295104, true},
    {kMediaTypeDvdRam, "DVD-RAM", 2236704, false},
    {kMediaTypeDvdPlusR, "DVD+R", 2295104, false},
    {kMediaTypeDvdPlusRw, "DVD+RW", 2295104, false},
    {kMediaTypeDvdPlusRDualLayer, "DVD+R-DL", 4173824, false},
    {kMediaTypeDvdDashR, "DVD-R", 2298496, false},
    {kMediaTypeDvdDashRw, "DVD-RW", 2298496, false},
    {kMediaTypeDvdDashRDualLayer, "DVD-R-DL", 4171712, false},
    {kMediaTypeDisk, "DISK", 2295104, false},
    {kMediaTypeDvdPlusRwDualLayer, "DVD+RW-DL", 4173824, false},
    {kMediaTypeHdDvdRom, "HD-DVD-ROM", 7324218, true},
    {kMediaTypeHdDvdR, "HD-DVD-R", 7324218, false},
    {kMediaTypeHdDvdRam, "HD-DVD-RAM", 9765625, false},
    {kMediaTypeBdRom, "BD-ROM", 12219392, true},
    {kMediaTypeBdR, "BD-R", 12219392, false},
    {kMediaTypeBdRe, "BD-RE", 12219392, false},
};

const MediaTypeInfo* FindMediaType(std::int32_t type) {
  for (const MediaTypeInfo& info : kMediaTypes) {
    if (info.type == type) return &info;
  }
  return nullptr;
}

// A type that is not in the table counts as writable here; ApplyMediumSettings refuses such a type
// before it can be set.
bool IsReadOnlyType(std::int32_t type) {
  const MediaTypeInfo* info = FindMediaType(type);
  return info != nullptr && info->readOnly;
}

QString UniqueIdOf(const QString& name) { return QLatin1String(kVirtualRecorderIdPrefix) + name; }

QString ErrnoText(const QString& what, int error) {
  return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

// One configured recorder together with the medium in it. The list and the recorder and medium
// objects share it by shared_ptr, so it outlives its removal from the list; `removed` tells the
// remaining holders that the recorder is gone.
struct Entry {
  QString name;
  QString product;
  QString mediumFile;
  std::int64_t writeSpeed = 0;
  bool trayClosesAfterEject = true;
  // An open tray hides the medium without changing `record`, so closing the tray brings back the
  // same medium.
  bool trayOpen = false;
  // Set by MediumAccess::Begin and cleared by End. While it is set, ejecting, inserting and
  // changes to the medium are refused, but removal is not.
  bool writing = false;
  VirtualMediumRecord record;
  // Atomic because WriteSession polls it between chunks without taking g_lock.
  std::atomic<bool> removed{false};
};

// Every field of every entry is read and changed under this lock; `removed` may also be read
// without it.
std::mutex g_lock;
std::vector<std::shared_ptr<Entry>> g_entries;

// The caller holds g_lock. The returned pointer keeps the entry alive after the lock is released,
// but its fields still need the lock.
std::shared_ptr<Entry> FindLocked(const QString& name) {
  for (const auto& entry : g_entries) {
    if (entry->name == name) return entry;
  }
  return nullptr;
}

bool HasMedium(const Entry& entry) {
  return !entry.trayOpen && entry.record.state != VirtualMediumState::kNoMedium;
}

// The caller holds g_lock. The result is a copy, so it can be used after the lock is gone. Free
// space is reported as 0 while the tray is open, whereas state and sessions still describe the
// medium inside.
VirtualRecorderInfo InfoLocked(const Entry& entry) {
  VirtualRecorderInfo info;
  info.name = entry.name;
  info.uniqueId = UniqueIdOf(entry.name);
  info.product = entry.product;
  info.mediumFile = entry.mediumFile;
  info.mediaType = entry.record.mediaType;
  info.capacitySectors = entry.record.capacitySectors;
  info.state = entry.record.state;
  info.damaged = entry.record.damaged;
  info.writeProtected = entry.record.writeProtected;
  info.writeSpeed = entry.writeSpeed;
  info.trayOpen = entry.trayOpen;
  info.trayClosesAfterEject = entry.trayClosesAfterEject;
  info.writing = entry.writing;
  info.mediaStateBits = VirtualMediaStateBits(entry.record.state, entry.record.damaged,
                                              entry.record.writeProtected, entry.trayOpen);
  info.freeSectors = HasMedium(entry) ? entry.record.FreeSectors() : 0;
  info.nextWritableSector = entry.record.NextWritableSector();
  info.sessions = entry.record.sessions;
  return info;
}

// Always returns false, so that callers can set the message and leave in one statement; a null
// `error` drops the text.
bool Fail(QString* error, const QString& text) {
  if (error != nullptr) *error = text;
  return false;
}

// The name becomes a file name in ResolveMediumFile, so slashes and a leading dot are refused. One
// first character and up to 63 more give the limit of kMaxNameLength.
bool IsValidName(const QString& name) {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,63}$"));
  return name.size() <= kMaxNameLength && pattern.match(name).hasMatch();
}

// True when a change concerns the medium rather than the recorder. Such changes are refused during
// a write and have to be saved beside the image; product, speed and tray behaviour are neither.
bool TouchesMedium(const VirtualRecorderSettings& s) {
  return s.mediaType || s.capacitySectors || s.state || s.damaged || s.writeProtected || s.mediumFile;
}

// Applies the medium fields of `s` to `record`, or nothing when one of them is refused.
bool ApplyMediumSettings(VirtualMediumRecord* record, const VirtualRecorderSettings& s, QString* error) {
  // All changes go into a copy that is assigned at the very end, so a refusal halfway leaves
  // *record as it was.
  VirtualMediumRecord r = *record;
  if (s.mediaType) {
    const MediaTypeInfo* info = FindMediaType(*s.mediaType);
    if (info == nullptr) return Fail(error, QStringLiteral("unknown media type %1").arg(*s.mediaType));
    // A new type brings its usual capacity unless one is given, but never less than what is
    // already used: a DVD+R written up to sector 1000000 and turned into a CD-R keeps 1000000
    // sectors, not 359846.
    if (*s.mediaType != r.mediaType && !s.capacitySectors) {
      r.capacitySectors = std::max(info->capacity, r.NextWritableSector());
    }
    r.mediaType = *s.mediaType;
  }
  if (s.state) {
    r.state = *s.state;
    // A blank medium has no sessions. They must go before the capacity test below, which would
    // otherwise still count the old ones.
    if (r.state == VirtualMediumState::kBlank) r.sessions.clear();
  }
  if (s.damaged) r.damaged = *s.damaged;
  if (s.writeProtected) r.writeProtected = *s.writeProtected;
  if (s.capacitySectors) {
    // The upper limit matches the 32-bit sector counts and addresses that the recorder interfaces
    // return.
    if (*s.capacitySectors < 1 || *s.capacitySectors > std::numeric_limits<std::int32_t>::max()) {
      return Fail(error, QStringLiteral("capacity %1 is out of range").arg(*s.capacitySectors));
    }
    r.capacitySectors = *s.capacitySectors;
  }
  // Tested even when no capacity was given, because the record may come from a loaded medium.
  if (r.capacitySectors < r.EndSector()) {
    return Fail(error, QStringLiteral("capacity %1 is below the %2 sectors already written")
                           .arg(r.capacitySectors)
                           .arg(r.EndSector()));
  }
  if (IsReadOnlyType(r.mediaType) &&
      (r.state == VirtualMediumState::kBlank || r.state == VirtualMediumState::kAppendable)) {
    // A state that was asked for is refused, while one that merely remains from before is
    // corrected. Asking for a blank DVD-ROM fails, but turning a blank DVD+R into a DVD-ROM
    // succeeds and closes it.
    if (s.state) {
      return Fail(error, QStringLiteral("a %1 medium cannot be %2")
                             .arg(VirtualMediaTypeToken(r.mediaType), r.state == VirtualMediumState::kBlank
                                                                          ? QStringLiteral("blank")
                                                                          : QStringLiteral("appendable")));
    }
    r.state = VirtualMediumState::kClosed;
  }
  *record = r;
  return true;
}

// An empty path means the same as none: recorder "dvd" gets dvd.iso in the default folder. Paths
// are made absolute because recorders are compared by this text to keep two of them off one
// medium.
QString ResolveMediumFile(const QString& name, const std::optional<QString>& file) {
  if (file && !file->isEmpty()) return QFileInfo(*file).absoluteFilePath();
  return DefaultVirtualMediumFolder() + QLatin1Char('/') + name + QStringLiteral(".iso");
}

// Fills *record from the saved state of the image. Without a saved state, the record is derived
// from the image's content, taken as a DVD+R of the usual capacity. The folder is created first,
// so a later save or write finds it.
bool LoadMedium(const QString& mediumFile, VirtualMediumRecord* record, QString* error) {
  if (!QDir().mkpath(QFileInfo(mediumFile).absolutePath())) {
    return Fail(error, QStringLiteral("cannot create the folder of %1").arg(mediumFile));
  }
  std::optional<VirtualMediumRecord> loaded;
  QString loadError;
  if (!LoadMediumRecord(mediumFile, &loaded, &loadError)) return Fail(error, loadError);
  *record = loaded ? *loaded
                   : MediumRecordFromContent(mediumFile, kMediaTypeDvdPlusR,
                                             DefaultCapacitySectors(kMediaTypeDvdPlusR));
  return true;
}

void Raise(DeviceArrival::Kind kind, const QString& name) {
  RaiseDeviceArrival(DeviceArrival{kind, UniqueIdOf(name)});
}

// --- medium access -------------------------------------------------------------------------

class FileSectorReader final : public ISectorReader {
 public:
  explicit FileSectorReader(int fd) : fd_(fd) {}
  ~FileSectorReader() override {
    if (fd_ >= 0) ::close(fd_);
  }
  HRESULT ReadSectors(std::int64_t lba, std::int32_t count, std::uint8_t* buffer) override {
    if (buffer == nullptr) return E_POINTER;
    if (lba < 0 || count < 0) return E_INVALIDARG;
    if (fd_ < 0) return E_HANDLE;
    // Widened to 64 bits before multiplying, since a 32-bit count times the sector size can
    // overflow.
    std::int64_t want = std::int64_t(count) * kSectorSize;
    std::int64_t offset = lba * kSectorSize;
    auto* out = reinterpret_cast<char*>(buffer);
    while (want > 0) {
      // pread leaves the file position alone and may return less than asked, hence the loop. A
      // result of 0 is the end of the file, and it fails the call because the caller expects a
      // full buffer.
      const ssize_t n = ::pread(fd_, out, static_cast<size_t>(want), offset);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return E_FAIL;
      out += n;
      want -= n;
      offset += n;
    }
    return S_OK;
  }

 private:
  int fd_;
};

class MultisessionInfo final : public IMultisessionInfo {
 public:
  // Keeps a copy of the record from the moment of the call, so the answers agree with each other
  // and need no lock. Sessions written later do not show; the caller has to ask for a new object.
  MultisessionInfo(const VirtualMediumRecord& record, QString mediumFile)
      : record_(record), mediumFile_(std::move(mediumFile)) {}
  HRESULT GetStartAddressOfPreviousSession(std::int32_t* lba) override {
    return Put(record_.sessions.empty() ? 0 : record_.sessions.back().startSector, lba);
  }
  HRESULT GetLastWrittenAddressOfPreviousSession(std::int32_t* lba) override {
    // Last used sector, one before the end: an end of 3200 gives 3199. With nothing written, the
    // result stays 0 instead of -1.
    return Put(std::max<std::int64_t>(0, record_.EndSector() - 1), lba);
  }
  HRESULT GetNextWritableAddress(std::int32_t* lba) override {
    return Put(record_.NextWritableSector(), lba);
  }
  HRESULT GetFreeSectorsOnMedia(std::int32_t* sectors) override {
    return Put(record_.FreeSectors(), sectors);
  }
  // True because WriteSession demands a new header from each image that starts after sector 0, and
  // passes it on to CommitMediumSession.
  HRESULT GetRewritesHeader(bool* rewrites) override {
    if (rewrites == nullptr) return E_POINTER;
    *rewrites = true;
    return S_OK;
  }
  HRESULT GetSectorReader(std::shared_ptr<ISectorReader>* reader) override {
    if (reader == nullptr) return E_POINTER;
    // Each call opens its own descriptor, so readers do not depend on one another or on the
    // lifetime of this object.
    const int fd = ::open(QFile::encodeName(mediumFile_).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return E_FAIL;
    *reader = std::make_shared<FileSectorReader>(fd);
    return S_OK;
  }

 private:
  static HRESULT Put(std::int64_t value, std::int32_t* out) {
    // The record counts in 64 bits and the interface in 32, so values are clamped to 0 to
    // 2147483647 instead of wrapping.
    if (out == nullptr) return E_POINTER;
    *out = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::int32_t>::max()));
    return S_OK;
  }
  VirtualMediumRecord record_;
  QString mediumFile_;
};

// Cuts the medium file back to `length` after a session that did not complete.
void RollBack(int fd, std::int64_t length) {
  // The result is not reported: the caller is already returning the error that led here. The sync
  // makes the cut itself durable.
  if (::ftruncate(fd, length) == 0) ::fdatasync(fd);
}

// Gives access to the medium of one recorder. Queries answer from the entry under g_lock. A write
// takes the lock only to begin and to end, and works on its own copy of the record in between, so
// other recorders stay usable during a long write.
class MediumAccess final : public IMediumAccess {
 public:
  explicit MediumAccess(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}

  HRESULT GetSupportedMediaTypes(std::vector<std::int32_t>* types) override {
    // Answers from the constant table alone, so it needs no lock and works without a medium or
    // after the recorder is removed.
    types->clear();
    for (const MediaTypeInfo& info : kMediaTypes) {
      if (!info.readOnly && info.type != kMediaTypeUnknown) types->push_back(info.type);
    }
    return S_OK;
  }

  // Unlike the other queries, this one does not fail without a medium: an empty or open tray is a
  // state to report, not an error.
  HRESULT GetMediaState(std::int32_t* state) override {
    std::lock_guard lock(g_lock);
    if (entry_->removed) return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    *state = VirtualMediaStateBits(entry_->record.state, entry_->record.damaged,
                                   entry_->record.writeProtected, entry_->trayOpen);
    return S_OK;
  }

  HRESULT GetPhysicalMediaType(std::int32_t* type) override {
    std::lock_guard lock(g_lock);
    const HRESULT hr = CheckMediumLocked();
    if (Succeeded(hr)) *type = entry_->record.mediaType;
    return hr;
  }

  // Does not subtract the session being written, because the record changes only when End adopts
  // the new one.
  HRESULT GetFreeSectors(std::int32_t* sectors) override {
    std::lock_guard lock(g_lock);
    const HRESULT hr = CheckMediumLocked();
    if (Succeeded(hr)) {
      *sectors = static_cast<std::int32_t>(
          std::min<std::int64_t>(entry_->record.FreeSectors(), std::numeric_limits<std::int32_t>::max()));
    }
    return hr;
  }

  HRESULT GetHeuristicallyBlank(bool* blank) override {
    std::lock_guard lock(g_lock);
    const HRESULT hr = CheckMediumLocked();
    if (Succeeded(hr)) *blank = entry_->record.state == VirtualMediumState::kBlank;
    return hr;
  }

  HRESULT GetMultisessionInfo(std::shared_ptr<IMultisessionInfo>* info) override {
    std::lock_guard lock(g_lock);
    const HRESULT hr = CheckMediumLocked();
    if (Succeeded(hr)) *info = std::make_shared<MultisessionInfo>(entry_->record, entry_->mediumFile);
    return hr;
  }

  HRESULT WriteSession(IImageStream& stream, bool close, IWriteMonitor& monitor, QString* error) override;

 private:
  // Needs g_lock held. Removal is tested first, so a removed recorder is not mistaken for an empty
  // one.
  HRESULT CheckMediumLocked() const {
    if (entry_->removed) return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    if (!HasMedium(*entry_)) return E_IMAPI_RECORDER_MEDIA_NO_MEDIA;
    return S_OK;
  }

  // Takes no lock, so Begin can call it while holding g_lock, which is not recursive. `error` must
  // not be null, unlike in Fail.
  HRESULT Refuse(QString* error, HRESULT hr, const QString& text) {
    *error = QStringLiteral("%1: %2").arg(UniqueIdOf(entry_->name), text);
    return hr;
  }

  HRESULT Begin(VirtualMediumRecord* record, QString* file, std::int64_t* speed, QString* error);
  void End(const VirtualMediumRecord* adopted);

  std::shared_ptr<Entry> entry_;
};

// Claims the recorder for one write and copies what the write needs. A success must be matched by
// one call of End; after a refusal, `writing` was not touched and End must not be called, as it
// would end the write of someone else.
HRESULT MediumAccess::Begin(VirtualMediumRecord* record, QString* file, std::int64_t* speed, QString* error) {
  std::lock_guard lock(g_lock);
  const Entry& e = *entry_;
  if (e.removed)
    return Refuse(error, E_IMAPI_RECORDER_NO_SUCH_DEVICE, QStringLiteral("the recorder is gone"));
  if (!HasMedium(e)) return Refuse(error, E_IMAPI_RECORDER_MEDIA_NO_MEDIA, QStringLiteral("no medium"));
  if (e.writing) return Refuse(error, E_IMAPI_RECORDER_LOCKED, QStringLiteral("the recorder is writing"));
  if (e.record.writeProtected) {
    return Refuse(error, E_IMAPI_RECORDER_MEDIA_WRITE_PROTECTED,
                  QStringLiteral("the medium is write-protected"));
  }
  if (e.record.damaged) {
    return Refuse(error, E_IMAPI_DF2DATA_MEDIA_IS_NOT_SUPPORTED, QStringLiteral("the medium is damaged"));
  }
  if (e.record.state == VirtualMediumState::kClosed) {
    return Refuse(error, E_IMAPI_DF2DATA_MEDIA_NOT_BLANK, QStringLiteral("the medium is closed"));
  }
  // Set under the same lock as the tests above, so two threads cannot both pass them. From here on
  // the record stays fixed until End. The speed is copied too, so changing it affects the next
  // write, not this one.
  entry_->writing = true;
  *record = e.record;
  *file = e.mediumFile;
  *speed = e.writeSpeed;
  return S_OK;
}

// With null, the entry keeps the record it had before the write. A recorder removed meanwhile is
// no special case, since entry_ still holds the entry.
void MediumAccess::End(const VirtualMediumRecord* adopted) {
  std::lock_guard lock(g_lock);
  entry_->writing = false;
  if (adopted != nullptr) entry_->record = *adopted;
}

// Appends one session: claim the recorder, check the image against the medium, copy the data in
// chunks, sync, then commit the new record with the header. Until the file is opened, a failure
// simply returns; after that failWritten also cuts the file back. The record in memory changes
// only through endGuard, once `adopted` is set.
HRESULT MediumAccess::WriteSession(IImageStream& stream, bool close, IWriteMonitor& monitor, QString* error) {
  WriteFacts facts;
  facts.action = kWriteValidatingMedia;
  facts.bufferTotal = kWriteBufferBytes;
  // Asked before Begin, so a cancellation here has nothing to release.
  if (!monitor.Report(facts)) return E_IMAPI_REQUEST_CANCELLED;

  VirtualMediumRecord record;
  QString mediumFile;
  std::int64_t speed = 0;
  HRESULT hr = Begin(&record, &mediumFile, &speed, error);
  if (Failed(hr)) return hr;
  const VirtualMediumRecord* adopted = nullptr;
  VirtualMediumRecord written;
  // Calls End on every way out. `written` and `adopted` are declared before it, so they still
  // exist when its destructor copies the record. fdGuard comes later and is destroyed first, so
  // the image is closed before another write can begin.
  struct EndGuard {
    MediumAccess* self;
    const VirtualMediumRecord** adopted;
    ~EndGuard() { self->End(*adopted); }
  } endGuard{this, &adopted};

  std::int64_t bytes = 0;
  hr = stream.GetSize(&bytes);
  if (Failed(hr)) return Refuse(error, hr, QStringLiteral("the image stream has no size"));
  if (bytes <= 0)
    return Refuse(error, E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED, QStringLiteral("the image is empty"));
  // Rounded up: 5000 bytes take 3 sectors, and the last one is filled with zeros in the copy loop.
  const std::int64_t sectors = (bytes + kSectorSize - 1) / kSectorSize;
  const std::int64_t start = stream.StartSector();
  const bool blank = record.state == VirtualMediumState::kBlank;
  // An image at sector 0 carries its own descriptors; a later one needs the header that will
  // describe the grown medium.
  const QByteArray header = start > 0 ? stream.HeaderOverwrite() : QByteArray();
  if (blank && start != 0) {
    return Refuse(error, E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED,
                  QStringLiteral("an image for sector %1 cannot start a blank medium").arg(start));
  }
  // Starting beyond the next writable sector is allowed and leaves a gap; starting before it would
  // destroy earlier sessions.
  if (!blank && start < record.NextWritableSector()) {
    return Refuse(error, E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED,
                  QStringLiteral("an image for sector %1 would overwrite the sessions before sector %2")
                      .arg(start)
                      .arg(record.NextWritableSector()));
  }
  if (start > 0) {
    const std::optional<std::int64_t> end =
        IsSessionHeader(header)
            ? VolumeSpaceSectors(reinterpret_cast<const std::uint8_t*>(header.constData()) +
                                 kFirstDescriptorSector * kSectorSize)
            : std::nullopt;
    // The volume size in the header must end inside the new session. For start 1000 and 500
    // sectors, ends from 1001 to 1500 pass. A smaller end would describe only older data, a larger
    // one would point past what is written.
    if (!end || *end <= start || *end > start + sectors) {
      return Refuse(error, E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED,
                    QStringLiteral("the image for sector %1 has no header describing it").arg(start));
    }
  }
  // Compared with the end address rather than the session's length, so a gap before the session
  // counts as well. Filling the medium to its last sector is allowed.
  if (start + sectors > record.capacitySectors) {
    return Refuse(error, E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA,
                  QStringLiteral("%1 sectors do not fit in the %2 free sectors")
                      .arg(sectors)
                      .arg(record.capacitySectors - start));
  }

  facts.action = kWriteInitializingHardware;
  facts.startLba = start;
  facts.sectorCount = sectors;
  // The last chance to cancel before the image file is opened, and possibly created.
  if (!monitor.Report(facts)) return E_IMAPI_REQUEST_CANCELLED;

  const int fd = ::open(QFile::encodeName(mediumFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Refuse(error, E_FAIL, ErrnoText(QStringLiteral("cannot open ") + mediumFile, errno));
  struct FdGuard {
    int fd;
    ~FdGuard() { ::close(fd); }
  } fdGuard{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return Refuse(error, E_FAIL, ErrnoText(QStringLiteral("cannot inspect ") + mediumFile, errno));
  // A blank medium goes back to an empty file, even if the file held old content; otherwise the
  // length before this write is restored, which keeps the earlier sessions.
  const std::int64_t rollbackLength = blank ? 0 : st.st_size;
  // For failures once the file is open: cuts it back, then fills in the message. It must not be
  // used after a commit that reports rollback as unsafe.
  auto failWritten = [&](HRESULT code, const QString& text) {
    RollBack(fd, rollbackLength);
    return Refuse(error, code, text);
  };

  std::vector<char> buffer(kWriteBufferBytes);
  // A chunk is at most 1 % of the session, so every percent can raise its event, and with a
  // write speed at most an eighth of a second's worth, so slow writes still move smoothly.
  std::int64_t chunkSectors = std::clamp<std::int64_t>(sectors / 100, 1, kWriteBufferBytes / kSectorSize);
  // chunkSectors is at least 1 here, so the clamp has a valid range. 100000 sectors give 1000,
  // limited to 512; at 1385 sectors a second this drops to 173. A speed below 8 still moves 1
  // sector at a time.
  if (speed > 0) chunkSectors = std::clamp<std::int64_t>(speed / 8, 1, chunkSectors);
  const std::int64_t chunkLimit = chunkSectors * kSectorSize;
  // Pacing counts from this moment for the whole write, not for each chunk, so small delays do not
  // add up.
  const auto began = Clock::now();
  const std::int64_t offset = start * kSectorSize;
  std::int64_t done = 0;
  std::int64_t flushedUpTo = 0;
  facts.action = kWriteWritingData;
  while (done < bytes) {
    const std::int64_t want = std::min(chunkLimit, bytes - done);
    std::int64_t filled = 0;
    // A stream may return less than asked. Filling the chunk completely keeps each one but the
    // last a whole number of sectors, and so each write offset on a sector boundary.
    while (filled < want) {
      std::int64_t got = 0;
      hr = stream.Read(buffer.data() + filled, want - filled, &got);
      if (Failed(hr)) return failWritten(hr, QStringLiteral("the image stream failed"));
      // An early end is an error, not a shorter session: the size was already used for the checks
      // and for the sector count.
      if (got <= 0) {
        return failWritten(
            E_FAIL,
            QStringLiteral("the image stream ended after %1 of %2 bytes").arg(done + filled).arg(bytes));
      }
      filled += got;
    }
    std::int64_t chunk = filled;
    if (done + filled == bytes && filled % kSectorSize != 0) {
      // The buffer is a whole number of sectors, so the padding always fits: 5000 bytes in the
      // last chunk become 6144, of which 1144 are zeros.
      const std::int64_t padded = (filled + kSectorSize - 1) / kSectorSize * kSectorSize;
      std::memset(buffer.data() + filled, 0, static_cast<size_t>(padded - filled));
      chunk = padded;
    }
    facts.sectorsRead = (done + filled + kSectorSize - 1) / kSectorSize;
    facts.bufferUsed = chunk;
    const char* p = buffer.data();
    std::int64_t left = chunk;
    std::int64_t at = offset + done;
    while (left > 0) {
      // A write may be cut short or interrupted by a signal; the loop continues from the first
      // byte not yet written.
      const ssize_t n = ::pwrite(fd, p, static_cast<size_t>(left), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failWritten(E_FAIL, ErrnoText(QStringLiteral("cannot write ") + mediumFile, errno));
      p += n;
      left -= n;
      at += n;
    }
    // Counts image bytes without the padding, so the loop ends exactly at `bytes`. The padding
    // shows only in the rounded sector counts.
    done += filled;
    // Start writing back what is written so far, so the closing sync has little left to do.
    if (done - flushedUpTo >= kWritebackStep || done == bytes) {
      ::sync_file_range(fd, offset + flushedUpTo, done - flushedUpTo, SYNC_FILE_RANGE_WRITE);
      // Only starts the transfer and guarantees nothing; the fdatasync after the loop is what
      // makes the data durable, padding included.
      flushedUpTo = done;
    }
    facts.sectorsWritten = (done + kSectorSize - 1) / kSectorSize;
    facts.bufferUsed = 0;
    // g_lock is not held here, so a removal is seen through the atomic flag, at the latest after
    // the current chunk.
    if (entry_->removed)
      return failWritten(E_IMAPI_RECORDER_NO_SUCH_DEVICE,
                         QStringLiteral("the recorder was removed during the write"));
    if (!monitor.Report(facts))
      return failWritten(E_IMAPI_REQUEST_CANCELLED, QStringLiteral("the write was cancelled"));
    if (speed > 0) {
      // The moment when this many sectors should be done: 2770 sectors at 1385 a second are due 2
      // seconds after the start. If the disk was slower than that, the moment has passed and the
      // loop does not sleep.
      const auto due = began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                   double(facts.sectorsWritten) / double(speed)));
      while (Clock::now() < due) {
        // Short sleeps let the two tests below run often; one long sleep would hold up a
        // cancellation.
        std::this_thread::sleep_for(std::min<Clock::duration>(kPaceSlice, due - Clock::now()));
        if (monitor.CancelRequested())
          return failWritten(E_IMAPI_REQUEST_CANCELLED, QStringLiteral("the write was cancelled"));
        if (entry_->removed)
          return failWritten(E_IMAPI_RECORDER_NO_SUCH_DEVICE,
                             QStringLiteral("the recorder was removed during the write"));
      }
    }
  }
  // The session's data must be on disk before the commit records it, or a crash could leave a
  // record that names sectors never stored.
  if (::fdatasync(fd) != 0)
    return failWritten(E_FAIL, ErrnoText(QStringLiteral("cannot sync ") + mediumFile, errno));

  facts.action = kWriteFinalization;
  if (!monitor.Report(facts))
    return failWritten(E_IMAPI_REQUEST_CANCELLED, QStringLiteral("the write was cancelled"));
  if (entry_->removed)
    return failWritten(E_IMAPI_RECORDER_NO_SUCH_DEVICE,
                       QStringLiteral("the recorder was removed during the write"));
  const std::int64_t end = start + sectors;
  // A file that was longer than the new end is cut there, so the image ends with its last session.
  // st_size is the length from before the write; a shorter file has already grown to exactly this
  // end.
  if (st.st_size > end * kSectorSize && ::ftruncate(fd, end * kSectorSize) != 0) {
    return failWritten(E_FAIL, ErrnoText(QStringLiteral("cannot cut ") + mediumFile, errno));
  }
  // Built from the copy taken in Begin, which still matches the entry because changes to the
  // medium are refused during a write.
  written = record;
  written.sessions.push_back({start, sectors});
  written.state = close ? VirtualMediumState::kClosed : VirtualMediumState::kAppendable;
  QString commitError;
  bool rollbackSafe = true;
  if (!CommitMediumSession(fd, mediumFile, written, header, &commitError, &rollbackSafe)) {
    // When the commit says that cutting back is no longer safe, the file stays as it is and the
    // new record is adopted, so memory agrees with the file although the call fails.
    if (!rollbackSafe) {
      adopted = &written;
      return Refuse(error, E_FAIL, commitError);
    }
    return failWritten(E_FAIL, commitError);
  }
  // Only marks the record for adoption; endGuard stores it in the entry as the function returns.
  adopted = &written;
  return S_OK;
}

// --- recorder --------------------------------------------------------------------------------

class VirtualRecorder final : public IBackendRecorder {
 public:
  HRESULT InitializeDiscRecorder(const QString& uniqueId) override {
    if (!uniqueId.startsWith(QLatin1String(kVirtualRecorderIdPrefix))) return E_INVALIDARG;
    std::lock_guard lock(g_lock);
    // The prefix is stripped, as the list is searched by plain name. On failure, an earlier
    // binding stays in place.
    std::shared_ptr<Entry> entry = FindLocked(uniqueId.mid(int(std::strlen(kVirtualRecorderIdPrefix))));
    if (!entry) return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    entry_ = std::move(entry);
    return S_OK;
  }
  HRESULT GetVolumePathNames(QStringList* paths) override {
    std::lock_guard lock(g_lock);
    const HRESULT hr = CheckLocked();
    // The path of the image file stands in for the volume path.
    if (Succeeded(hr)) *paths = QStringList{entry_->mediumFile};
    return hr;
  }
  HRESULT GetProductId(QString* product) override {
    std::lock_guard lock(g_lock);
    const HRESULT hr = CheckLocked();
    if (Succeeded(hr)) *product = entry_->product;
    return hr;
  }
  HRESULT EjectMedia() override {
    QString name;
    {
      // The lock is held only to copy the name. EjectVirtualMedium takes g_lock itself, and
      // locking it twice from one thread would hang.
      std::lock_guard lock(g_lock);
      const HRESULT hr = CheckLocked();
      if (Failed(hr)) return hr;
      name = entry_->name;
    }
    return EjectVirtualMedium(name) ? S_OK : E_IMAPI_RECORDER_LOCKED;
  }
  HRESULT GetUniqueId(QString* uniqueId) override {
    std::lock_guard lock(g_lock);
    const HRESULT hr = CheckLocked();
    if (Succeeded(hr)) *uniqueId = UniqueIdOf(entry_->name);
    return hr;
  }
  // Needs no lock, because `removed` is atomic and entry_ belongs to this object.
  bool CanWrite() override { return entry_ && !entry_->removed; }
  HRESULT OpenMedium(std::unique_ptr<IMediumAccess>* medium) override {
    std::lock_guard lock(g_lock);
    const HRESULT hr = CheckLocked();
    // The medium object shares the entry, not this recorder, so it stays usable after the recorder
    // object is destroyed.
    if (Succeeded(hr)) *medium = std::make_unique<MediumAccess>(entry_);
    return hr;
  }

 private:
  HRESULT CheckLocked() const {
    if (!entry_ || entry_->removed) return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    return S_OK;
  }
  std::shared_ptr<Entry> entry_;
};

class Backend final : public IRecorderBackend {
 public:
  bool OwnsId(const QString& uniqueId) const override {
    return uniqueId.startsWith(QLatin1String(kVirtualRecorderIdPrefix));
  }
  HRESULT ListIds(QStringList* ids) override {
    std::lock_guard lock(g_lock);
    ids->clear();
    for (const auto& entry : g_entries) ids->append(UniqueIdOf(entry->name));
    return S_OK;
  }
  std::shared_ptr<IBackendRecorder> NewRecorder() override { return std::make_shared<VirtualRecorder>(); }
};

}  // namespace

IRecorderBackend& VirtualRecorderBackend() {
  // Created on first use, which the language makes safe across threads. It holds no data; the
  // recorders live in g_entries.
  static Backend backend;
  return backend;
}

// --- configuration -------------------------------------------------------------------------

bool AddVirtualRecorder(const QString& name, const VirtualRecorderSettings& settings, QString* error) {
  if (!IsValidName(name)) return Fail(error, QStringLiteral("bad recorder name \"%1\"").arg(name));
  if (settings.writeSpeed && *settings.writeSpeed < 0) {
    return Fail(error, QStringLiteral("write speed %1 is out of range").arg(*settings.writeSpeed));
  }
  auto entry = std::make_shared<Entry>();
  entry->name = name;
  entry->mediumFile = ResolveMediumFile(name, settings.mediumFile);
  {
    // An early test, so that a duplicate name or an image already in use is refused before any
    // file is read or saved.
    std::lock_guard lock(g_lock);
    if (FindLocked(name)) return Fail(error, QStringLiteral("a recorder \"%1\" exists already").arg(name));
    for (const auto& other : g_entries) {
      if (other->mediumFile == entry->mediumFile) {
        return Fail(
            error, QStringLiteral("%1 is the medium of recorder \"%2\"").arg(entry->mediumFile, other->name));
      }
    }
  }
  VirtualMediumRecord record;
  // Done without the lock, so slow file access does not block other recorders. The entry is not in
  // the list yet, so no other thread can see it half filled.
  if (!LoadMedium(entry->mediumFile, &record, error)) return false;
  if (!ApplyMediumSettings(&record, settings, error)) return false;
  QString saveError;
  if (!SaveMediumRecord(entry->mediumFile, record, &saveError)) return Fail(error, saveError);
  entry->record = record;
  entry->product =
      settings.product.value_or(QStringLiteral("Virtual ") + VirtualMediaTypeToken(record.mediaType));
  entry->writeSpeed = settings.writeSpeed.value_or(0);
  entry->trayClosesAfterEject = settings.trayClosesAfterEject.value_or(true);
  {
    std::lock_guard lock(g_lock);
    // Tested again because another thread may have added the same name while the lock was
    // released.
    if (FindLocked(name)) return Fail(error, QStringLiteral("a recorder \"%1\" exists already").arg(name));
    g_entries.push_back(entry);
  }
  // Raised after the lock is released, so a listener that calls back into this file can take
  // g_lock. The recorder is already in the list by then.
  Raise(DeviceArrival::Kind::kDeviceAdded, name);
  return true;
}

// Validates and saves first and changes the entry last, so a failure leaves the recorder in memory
// as it was. The lock is held throughout, file access included, so no write can begin between the
// test of `writing` and the change.
bool ChangeVirtualRecorder(const QString& name, const VirtualRecorderSettings& changes, QString* error) {
  if (changes.writeSpeed && *changes.writeSpeed < 0) {
    return Fail(error, QStringLiteral("write speed %1 is out of range").arg(*changes.writeSpeed));
  }
  std::lock_guard lock(g_lock);
  std::shared_ptr<Entry> entry = FindLocked(name);
  if (!entry) return Fail(error, QStringLiteral("no recorder \"%1\"").arg(name));
  if (entry->writing && TouchesMedium(changes)) {
    return Fail(error, QStringLiteral("recorder \"%1\" is writing").arg(name));
  }
  QString mediumFile = entry->mediumFile;
  VirtualMediumRecord record = entry->record;
  if (changes.mediumFile) {
    mediumFile = ResolveMediumFile(name, changes.mediumFile);
    for (const auto& other : g_entries) {
      // The recorder's own current image is allowed here, so setting the same path again is not an
      // error.
      if (other != entry && other->mediumFile == mediumFile) {
        return Fail(error,
                    QStringLiteral("%1 is the medium of recorder \"%2\"").arg(mediumFile, other->name));
      }
    }
    // Another image brings its own record; the remaining settings are then applied on top of that
    // one, not of the old medium's.
    if (mediumFile != entry->mediumFile && !LoadMedium(mediumFile, &record, error)) return false;
  }
  if (!ApplyMediumSettings(&record, changes, error)) return false;
  // Changes to product, speed or tray behaviour alone do not touch the saved state of the medium.
  if (TouchesMedium(changes)) {
    QString saveError;
    if (!SaveMediumRecord(mediumFile, record, &saveError)) return Fail(error, saveError);
  }
  entry->mediumFile = mediumFile;
  entry->record = record;
  if (changes.product) entry->product = *changes.product;
  if (changes.writeSpeed) entry->writeSpeed = *changes.writeSpeed;
  if (changes.trayClosesAfterEject) entry->trayClosesAfterEject = *changes.trayClosesAfterEject;
  return true;
}

// Allowed during a write: the writing thread sees the flag, cuts the file back and fails with
// E_IMAPI_RECORDER_NO_SUCH_DEVICE. The image file stays on disk.
bool RemoveVirtualRecorder(const QString& name, QString* error) {
  std::lock_guard lock(g_lock);
  const auto it = std::find_if(g_entries.begin(), g_entries.end(),
                               [&](const auto& entry) { return entry->name == name; });
  if (it == g_entries.end()) return Fail(error, QStringLiteral("no recorder \"%1\"").arg(name));
  (*it)->removed = true;
  g_entries.erase(it);
  return true;
}

void RemoveAllVirtualRecorders() {
  std::lock_guard lock(g_lock);
  for (const auto& entry : g_entries) entry->removed = true;
  g_entries.clear();
}

// This and the setters below fill in one field and leave the rest unset, so ChangeVirtualRecorder
// applies its checks and keeps everything else.
bool SetVirtualRecorderProduct(const QString& name, const QString& product, QString* error) {
  VirtualRecorderSettings s;
  s.product = product;
  return ChangeVirtualRecorder(name, s, error);
}
bool SetVirtualMediaType(const QString& name, std::int32_t mediaType, QString* error) {
  VirtualRecorderSettings s;
  s.mediaType = mediaType;
  return ChangeVirtualRecorder(name, s, error);
}
bool SetVirtualCapacity(const QString& name, std::int64_t sectors, QString* error) {
  VirtualRecorderSettings s;
  s.capacitySectors = sectors;
  return ChangeVirtualRecorder(name, s, error);
}
bool SetVirtualMediumState(const QString& name, VirtualMediumState state, QString* error) {
  VirtualRecorderSettings s;
  s.state = state;
  return ChangeVirtualRecorder(name, s, error);
}
bool SetVirtualDamaged(const QString& name, bool damaged, QString* error) {
  VirtualRecorderSettings s;
  s.damaged = damaged;
  return ChangeVirtualRecorder(name, s, error);
}
bool SetVirtualWriteProtected(const QString& name, bool writeProtected, QString* error) {
  VirtualRecorderSettings s;
  s.writeProtected = writeProtected;
  return ChangeVirtualRecorder(name, s, error);
}
bool SetVirtualWriteSpeed(const QString& name, std::int64_t sectorsPerSecond, QString* error) {
  VirtualRecorderSettings s;
  s.writeSpeed = sectorsPerSecond;
  return ChangeVirtualRecorder(name, s, error);
}

bool EjectVirtualMedium(const QString& name, QString* error) {
  bool reinserted = false;
  {
    std::lock_guard lock(g_lock);
    std::shared_ptr<Entry> entry = FindLocked(name);
    if (!entry) return Fail(error, QStringLiteral("no recorder \"%1\"").arg(name));
    if (entry->writing) return Fail(error, QStringLiteral("recorder \"%1\" is writing").arg(name));
    // The medium stays in the record either way. A tray that closes by itself counts as never left
    // open, and its medium as inserted again; an empty tray raises no event.
    entry->trayOpen = !entry->trayClosesAfterEject;
    reinserted = entry->trayClosesAfterEject && entry->record.state != VirtualMediumState::kNoMedium;
  }
  // The flag carries the decision out of the locked block, since the event must be raised without
  // g_lock.
  if (reinserted) Raise(DeviceArrival::Kind::kMediumInserted, name);
  return true;
}

bool InsertVirtualMedium(const QString& name, QString* error) {
  {
    std::lock_guard lock(g_lock);
    std::shared_ptr<Entry> entry = FindLocked(name);
    if (!entry) return Fail(error, QStringLiteral("no recorder \"%1\"").arg(name));
    if (entry->writing) return Fail(error, QStringLiteral("recorder \"%1\" is writing").arg(name));
    // Without a medium a fresh one is made from the recorder's type and capacity: closed for a
    // read-only type, otherwise blank. With one already there, this only closes the tray, and its
    // sessions stay.
    if (entry->record.state == VirtualMediumState::kNoMedium) {
      VirtualMediumRecord record = entry->record;
      record.state =
          IsReadOnlyType(record.mediaType) ? VirtualMediumState::kClosed : VirtualMediumState::kBlank;
      record.sessions.clear();
      record.damaged = record.writeProtected = false;
      QString saveError;
      // Saved before the entry changes, so a failed save leaves the recorder without a medium, as
      // it was.
      if (!SaveMediumRecord(entry->mediumFile, record, &saveError)) return Fail(error, saveError);
      entry->record = record;
    }
    entry->trayOpen = false;
  }
  Raise(DeviceArrival::Kind::kMediumInserted, name);
  return true;
}

std::optional<VirtualRecorderInfo> FindVirtualRecorder(const QString& name) {
  std::lock_guard lock(g_lock);
  std::shared_ptr<Entry> entry = FindLocked(name);
  if (!entry) return std::nullopt;
  return InfoLocked(*entry);
}

std::vector<VirtualRecorderInfo> ListVirtualRecorders() {
  std::lock_guard lock(g_lock);
  std::vector<VirtualRecorderInfo> list;
  for (const auto& entry : g_entries) list.push_back(InfoLocked(*entry));
  return list;
}

// Moves a written default medium aside ("dvd-20240131-101500.iso" and its state), like a burned
// disc taken out of the drive, so the default recorder starts with a blank one.
bool SetAsideWrittenMedium(const QString& mediumFile, QString* error) {
  std::optional<VirtualMediumRecord> record;
  QString loadError;
  if (!LoadMediumRecord(mediumFile, &record, &loadError)) return Fail(error, loadError);
  // With a saved state, any session or any state but blank counts as written. Without one, only a
  // non-empty image does; a missing file has size 0.
  const bool written = record ? !record->sessions.empty() || record->state != VirtualMediumState::kBlank
                              : QFileInfo(mediumFile).size() > 0;
  if (!written) return true;
  const QFileInfo info(mediumFile);
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString target;
  // The first attempt has no number; after a collision come -1, -2 and so on. Both the image name
  // and its state file must be free, as the two are moved as a pair.
  for (int n = 0; target.isEmpty() || QFileInfo::exists(target) || QFileInfo::exists(MediumStatePath(target));
       ++n) {
    target = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('-') + stamp +
             (n > 0 ? QStringLiteral("-%1").arg(n) : QString()) + QStringLiteral(".iso");
  }
  if (QFileInfo::exists(mediumFile) && !QFile::rename(mediumFile, target)) {
    return Fail(error, QStringLiteral("cannot move %1 aside").arg(mediumFile));
  }
  if (QFileInfo::exists(MediumStatePath(mediumFile)) &&
      !QFile::rename(MediumStatePath(mediumFile), MediumStatePath(target))) {
    return Fail(error, QStringLiteral("cannot move %1 aside").arg(MediumStatePath(mediumFile)));
  }
  return true;
}

// Adds the default recorder only when there is nothing else to burn with, neither a virtual
// recorder nor a real drive. A failed listing of drives counts as no drives.
bool EnsureDefaultVirtualRecorder(QString* error) {
  if (!ListVirtualRecorders().empty()) return true;
  QStringList drives;
  if (Succeeded(MmcRecorderBackend().ListIds(&drives)) && !drives.isEmpty()) return true;
  const QString name = QLatin1String(kDefaultRecorderName);
  const QString mediumFile = ResolveMediumFile(name, std::nullopt);
  if (!SetAsideWrittenMedium(mediumFile, error)) return false;
  // The settings override whatever the loaded record says, so the recorder starts with a blank,
  // undamaged and writable DVD+R.
  VirtualRecorderSettings settings;
  settings.mediaType = kMediaTypeDvdPlusR;
  settings.state = VirtualMediumState::kBlank;
  settings.damaged = false;
  settings.writeProtected = false;
  return AddVirtualRecorder(name, settings, error);
}

std::int64_t DefaultCapacitySectors(std::int32_t mediaType) {
  const MediaTypeInfo* info = FindMediaType(mediaType);
  return info != nullptr ? info->capacity : FindMediaType(kMediaTypeUnknown)->capacity;
}

QString DefaultVirtualMediumFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') +
         QLatin1String(kMediumFolderName);
}

// Translates the medium's state into the bits reported to callers. An open tray or a missing
// medium reports kMediaStateUnknown, whatever the other flags say.
std::int32_t VirtualMediaStateBits(VirtualMediumState state, bool damaged, bool writeProtected,
                                   bool trayOpen) {
  constexpr std::int32_t kWritableBits = kMediaStateOverwriteOnly | kMediaStateBlank | kMediaStateAppendable;
  if (trayOpen) return kMediaStateUnknown;
  std::int32_t bits = kMediaStateUnknown;
  switch (state) {
    case VirtualMediumState::kNoMedium:
      return kMediaStateUnknown;
    case VirtualMediumState::kBlank:
      bits = kMediaStateBlank | kMediaStateAppendable;
      break;
    case VirtualMediumState::kAppendable:
      bits = kMediaStateAppendable;
      break;
    case VirtualMediumState::kClosed:
      bits = kMediaStateFinalized;
      break;
  }
  // Damage and write protection take away the bits that invite a write but keep the finalized one:
  // a blank protected medium reports only write-protected, a closed damaged one finalized and
  // damaged.
  if (damaged) bits = (bits & ~kWritableBits) | kMediaStateDamaged;
  if (writeProtected) bits = (bits & ~kWritableBits) | kMediaStateWriteProtected;
  return bits;
}

QString VirtualMediaTypeToken(std::int32_t mediaType) {
  const MediaTypeInfo* info = FindMediaType(mediaType);
  return info != nullptr ? QString::fromLatin1(info->token) : QString();
}

// Accepts a token in any case, such as "dvd+r", or the type's number as text, provided the number
// is in the table.
std::optional<std::int32_t> VirtualMediaTypeFromToken(const QString& token) {
  for (const MediaTypeInfo& info : kMediaTypes) {
    if (token.compare(QLatin1String(info.token), Qt::CaseInsensitive) == 0) return info.type;
  }
  bool ok = false;
  const int number = token.toInt(&ok);
  if (ok && FindMediaType(number) != nullptr) return number;
  return std::nullopt;
}
