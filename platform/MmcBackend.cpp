// Real drives through libburn, and libburn's stdio: pseudo-drives (addresses "stdio:<path>").
//
// Every libburn call runs under one lock. A full drive scan (burn_drive_scan) invalidates all
// drive pointers and refuses to run while a drive is grabbed, so it never runs while one is in
// use: the enumeration then answers with the drives of the last scan, and once the last drive is
// released a rescan is announced as a device arrival. Drives are grabbed one by one by address
// (burn_drive_scan_and_grab), which leaves the other drives alone.
//
// Overwritable media (DVD+RW, DVD-RAM, BD-RE, formatted DVD-RW, stdio files) carry sessions the
// way virtual media do: the first at sector 0, each later one at the end of the image rounded up
// to 32 sectors, made visible by rewriting the 64 KiB header at sector 0 after its data. A write
// that is cancelled or fails there leaves the earlier sessions visible; on sequential media
// (CD-R, DVD±R, BD-R) the drive decides what an interrupted session leaves, often a damaged
// track.

#include "core/RunLog.h"
#include "platform/DeviceNodes.h"
#include "platform/DeviceNotifier.h"
#include "platform/MmcMediaMapping.h"
#include "platform/PlatformBackend.h"
#include "platform/SessionAdmission.h"
#include "platform/SessionHeader.h"
#include "platform/SessionVerifier.h"

#include <libburn/libburn.h>

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// libburn declares its C API inside namespace burn for C++ callers.
using namespace burn;

namespace {

// Marks the addresses of libburn's pseudo-drives. DevicePath cuts it off again, since the path
// behind it is what the rest of the system knows.
constexpr char kStdioPrefix[] = "stdio:";
// Together with kStatusRetry this bounds WaitForStatusLocked: 20 tries with 50 ms between them, so
// an unready medium is given up after about one second.
constexpr int kStatusAttempts = 20;
constexpr std::chrono::milliseconds kStatusRetry{50};
constexpr std::chrono::milliseconds kPollInterval{50};
// burn_drive_get_all_profiles takes bare arrays without a length and expects room for 64 entries
// in each.
constexpr int kMaxProfiles = 64;
// libburn message codes (libdax_msgs.h) the backend waits for.
constexpr int kWriteThreadEnded = 0x00020178;
// Bounds the wait for the write thread's end message. When it runs out, WriteSession leaves the
// job's objects to the thread instead of freeing them under it.
constexpr std::chrono::seconds kWriteThreadPatience{60};

// Recursive because locked code takes it again: InitializeDiscRecorder holds it while it calls
// GrabFor, and a DriveGrab that dies there locks in its destructor.
std::recursive_mutex g_lock;
bool g_started = false;
// How many DriveGrab objects hold a drive: raised in DriveLocked after a successful grab, lowered
// in ReleaseLocked. A full scan may run only while it is 0.
int g_grabbed = 0;
// Set when ListIds had to answer from the last scan. Cleared by the announcement after the last
// release, or by a scan that runs before that.
bool g_rescanDeferred = false;
// Drained from libburn's message queue: the texts of errors not yet reported, and how many
// write threads have ended.
QStringList g_errorTexts;
// Only ever grows. WriteSession notes the value before it starts a write and waits until it
// differs.
std::uint64_t g_writeThreadsEnded = 0;

// Holds copies only, no libburn pointers, so an entry stays usable after its drive has been
// released or a later scan has invalidated the pointers.
struct DriveInfo {
  QString address;
  QString product;  // as the drive reports it
  bool canWrite = false;
  std::vector<int> profiles;
};
std::vector<DriveInfo> g_lastScan;

// As with the other functions named Locked, the caller holds g_lock. A failed start is not
// remembered, so the next call tries again.
bool StartLibburnLocked() {
  if (g_started) return true;
  if (burn_initialize() == 0) return false;
  // Everything from DEBUG up is queued so that the end message of a write thread is not filtered
  // out, and NEVER keeps libburn from printing by itself. The texts are arrays because the C API
  // takes non-const pointers.
  char queue[] = "DEBUG";
  char print[] = "NEVER";
  char prefix[] = "libburn: ";
  burn_msgs_set_severities(queue, print, prefix);
  // Read-only files become write-protected media instead of failing on write.
  burn_allow_drive_role_4(1 | 2);
  g_started = true;
  return true;
}

bool IsErrorSeverity(const char* severity) {
  for (const char* error : {"SORRY", "FAILURE", "FATAL", "ABORT"}) {
    if (std::strcmp(severity, error) == 0) return true;
  }
  return false;
}

// Obtaining a message removes it from libburn's queue, so one pass must serve both uses. If a
// caller that only wants error texts skipped the count, the end of a write thread would be lost
// and WriteSession would wait until its patience runs out.
void DrainMessagesLocked() {
  char all[] = "ALL";
  char severity[80];
  std::vector<char> text(BURN_MSGS_MESSAGE_LEN);
  int code = 0, osErrno = 0;
  while (burn_msgs_obtain(all, &code, text.data(), &osErrno, severity) > 0) {
    if (code == kWriteThreadEnded) ++g_writeThreadsEnded;
    if (IsErrorSeverity(severity)) g_errorTexts.append(QString::fromLocal8Bit(text.data()));
  }
}

// The error messages libburn queued since the last call, for error texts.
QString TakeMessagesLocked() {
  // Also called with the result ignored, to drop old errors so that they do not turn up in the
  // text of a later, unrelated failure.
  DrainMessagesLocked();
  const QString texts = g_errorTexts.join(QStringLiteral("; "));
  g_errorTexts.clear();
  return texts;
}

bool IsStdio(const QString& address) { return address.startsWith(QLatin1String(kStdioPrefix)); }

// Profile 0 stands for no profile. A profile the media mapping does not know counts as not
// writable, so GetSupportedMediaTypes never lists the unknown type.
bool IsWritableProfile(int profile) {
  return profile != 0 && !IsReadOnlyProfile(profile) && MediaTypeFromProfile(profile) != kMediaTypeUnknown;
}

// Needs a valid `info`, so it has to run before the drive is released or forgotten; the result no
// longer depends on it.
DriveInfo DescribeLocked(burn_drive_info* info, const QString& address) {
  DriveInfo d;
  d.address = address;
  d.product = QString::fromLatin1(info->product);
  int count = 0;
  int profiles[kMaxProfiles];
  char current[kMaxProfiles];
  if (burn_drive_get_all_profiles(info->drive, &count, profiles, current) > 0) {
    // The count comes from libburn, so it is capped at the size of the local array before it is
    // used as a range.
    d.profiles.assign(profiles, profiles + std::min(count, kMaxProfiles));
  }
  // Roles 2 to 5 are stdio: pseudo-drives and count as writers by role alone. A real drive has to
  // show a write capability or at least one writable profile. Role 4, the read-only file, is
  // included: its medium is reported as write-protected in LayoutLocked.
  const int role = burn_drive_get_drive_role(info->drive);
  d.canWrite = role == 2 || role == 3 || role == 4 || role == 5 || info->write_cdr || info->write_cdrw ||
               info->write_dvdr || info->write_dvdram ||
               std::any_of(d.profiles.begin(), d.profiles.end(), IsWritableProfile);
  return d;
}

void AnnounceDeferredRescanLocked() {
  // Runs on every release, but acts only when the last drive has become free and a listing was put
  // off meanwhile.
  if (g_grabbed != 0 || !g_rescanDeferred) return;
  // Cleared before the arrival is raised, so that a deferral caused by whoever reacts to it is not
  // wiped out afterwards.
  g_rescanDeferred = false;
  WriteRunLog("Drive rescan: the drives are free again, the deferred rescan is due");
  RaiseDeviceArrival(DeviceArrival{DeviceArrival::Kind::kRescanDue, QString()});
}

// One grabbed drive. Several objects of one recorder share it; an eject or the end of a write
// releases it and the next use grabs it again.
class DriveGrab {
 public:
  explicit DriveGrab(QString address) : address_(std::move(address)) {}
  // The last owner may let go on any thread, hence the lock. The medium stays in the drive.
  ~DriveGrab() {
    std::lock_guard lock(g_lock);
    ReleaseLocked(false);
  }

  const QString& address() const { return address_; }

  // The grabbed drive, grabbing it if needed; null with `error` when it cannot be had.
  burn_drive* DriveLocked(QString* error) {
    // Sharing works through this line: a drive grabbed by one user is handed to the next one
    // without a second grab, and the count goes up only once.
    if (infos_ != nullptr) return infos_->drive;
    if (!StartLibburnLocked()) {
      *error = QStringLiteral("libburn cannot start");
      return nullptr;
    }
    // A local copy, because libburn takes the address as a writable char pointer.
    QByteArray adr = address_.toLocal8Bit();
    const int ok = burn_drive_scan_and_grab(&infos_, adr.data(), 0);
    if (ok != 1 || infos_ == nullptr) {
      // A failed grab can still leave an info list behind. It is freed and the pointer reset, so
      // that the next call tries afresh instead of taking the drive for grabbed.
      if (infos_ != nullptr) burn_drive_info_free(infos_);
      infos_ = nullptr;
      *error = QStringLiteral("cannot open drive %1: %2").arg(address_, TakeMessagesLocked());
      return nullptr;
    }
    ++g_grabbed;
    return infos_->drive;
  }

  // Null while the drive is not grabbed; otherwise valid until ReleaseLocked.
  burn_drive_info* InfoLocked() const { return infos_; }

  // Does nothing when the drive is not grabbed, so guards and destructors may call it freely. The
  // drive is released before the info that holds its pointer is freed, and the count drops before
  // the announcement, which tests it for 0.
  void ReleaseLocked(bool eject) {
    if (infos_ == nullptr) return;
    burn_drive_release(infos_->drive, eject ? 1 : 0);
    burn_drive_info_free(infos_);
    infos_ = nullptr;
    --g_grabbed;
    AnnounceDeferredRescanLocked();
  }

  // Set for the whole of WriteSession. That method gives up g_lock between its polls, so the lock
  // alone would let a reader, a layout query or an eject reach the drive in the middle of a write;
  // they test this flag and answer E_IMAPI_RECORDER_LOCKED. Atomic because the writer sets it
  // without holding g_lock.
  std::atomic<bool> busy{false};

 private:
  QString address_;
  burn_drive_info* infos_ = nullptr;
};

// Weak, so the map does not keep a drive grabbed after its last user is gone. An expired entry
// stays until GrabFor replaces it.
std::map<QString, std::weak_ptr<DriveGrab>> g_grabs;

// Gives every user of one address the same DriveGrab, which is what makes `busy` and the single
// grab hold across recorders, media and sector readers.
std::shared_ptr<DriveGrab> GrabFor(const QString& address) {
  std::lock_guard lock(g_lock);
  auto it = g_grabs.find(address);
  if (it != g_grabs.end()) {
    if (auto existing = it->second.lock()) return existing;
  }
  auto grab = std::make_shared<DriveGrab>(address);
  g_grabs[address] = grab;
  return grab;
}

// False when the medium is still unready after the last try. The caller's g_lock stays held during
// the pauses, so other drive calls wait as well.
bool WaitForStatusLocked(burn_drive* drive, burn_disc_status* status) {
  for (int i = 0; i < kStatusAttempts; ++i) {
    *status = burn_disc_get_status(drive);
    if (*status != BURN_DISC_UNREADY) return true;
    std::this_thread::sleep_for(kStatusRetry);
  }
  return false;
}

// A short read counts as a failure, so callers never work on a partly filled buffer.
bool ReadBytesLocked(burn_drive* drive, std::int64_t byteAddress, char* data, std::int64_t size) {
  off_t count = 0;
  return burn_read_data(drive, byteAddress, data, size, &count, 0) == 1 && count == size;
}

// The end of the image found at sector 16 of an overwritable medium, 0 when there is none.
std::int64_t ImageEndLocked(burn_drive* drive) {
  std::vector<char> sector(kSectorSize);
  // An unreadable descriptor sector is taken as no image, as on a medium that was never written
  // there.
  if (!ReadBytesLocked(drive, kFirstDescriptorSector * kSectorSize, sector.data(), kSectorSize)) return 0;
  return VolumeSpaceSectors(reinterpret_cast<const std::uint8_t*>(sector.data())).value_or(0);
}

// The interfaces carry sectors as 32-bit values: -1 becomes 0, and 3,000,000,000 becomes
// 2,147,483,647 instead of wrapping to a negative number.
std::int32_t Clamp32(std::int64_t value) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::int32_t>::max()));
}

// For non-negative values. With step 32, 1000 gives 1031 / 32 * 32 = 1024, and 1024 stays 1024.
std::int64_t AlignUp(std::int64_t value, std::int64_t step) { return (value + step - 1) / step * step; }

// Where a session may go and what the medium holds.
struct MediumLayout {
  burn_disc_status status = BURN_DISC_UNREADY;
  int profile = 0;
  bool overwritable = false;
  std::int64_t previousStart = 0;
  std::int64_t previousEnd = 0;  // sector after the last session
  std::int64_t nextWritable = 0;
  // Stays 0 unless the medium is blank or appendable.
  std::int64_t freeSectors = 0;
  DiscFacts facts;
};

// Collects into a local copy and hands it out only on success. A drive without a medium is a
// success too, with status BURN_DISC_EMPTY and all sector numbers 0, so callers that need a medium
// have to test the status themselves.
HRESULT LayoutLocked(burn_drive* drive, MediumLayout* layout, QString* error) {
  MediumLayout l;
  if (!WaitForStatusLocked(drive, &l.status)) {
    *error = QStringLiteral("the drive does not report its medium");
    return E_IMAPI_RECORDER_INVALID_RESPONSE_FROM_DEVICE;
  }
  char name[80];
  if (burn_disc_get_profile(drive, &l.profile, name) != 1) l.profile = 0;
  l.overwritable = IsOverwritableProfile(l.profile);
  l.facts.discStatus = l.status;
  l.facts.profile = l.profile;
  l.facts.erasable = burn_disc_erasable(drive) != 0;
  l.facts.writeProtected = burn_drive_get_drive_role(drive) == 4;
  // There is nothing to ask about tracks or space in these states, so it returns before the write
  // options are created.
  if (l.status == BURN_DISC_EMPTY || l.status == BURN_DISC_UNGRABBED || l.status == BURN_DISC_UNSUITABLE) {
    *layout = l;
    return S_OK;
  }
  burn_write_opts* opts = burn_write_opts_new(drive);
  if (l.overwritable) {
    l.previousEnd = ImageEndLocked(drive);
    l.facts.holdsSession = l.previousEnd > 0;
    // The next session starts on a 32-sector boundary after the image: an image that ends at
    // sector 1000 is continued at 1024. Without an image the session goes to sector 0.
    l.nextWritable = l.facts.holdsSession ? AlignUp(l.previousEnd, kHeaderSectors) : 0;
    // burn_disc_available_space subtracts this start from the capacity, so freeSectors counts what
    // is left behind the existing image and not the whole medium.
    burn_write_opts_set_start_byte(opts, l.nextWritable * kSectorSize);
  } else if (l.status == BURN_DISC_APPENDABLE || l.status == BURN_DISC_BLANK) {
    int lba = 0, nwa = 0;
    if (burn_disc_track_lba_nwa(drive, opts, 0, &lba, &nwa) == 1) l.nextWritable = nwa;
    l.facts.nextTrackDamage = burn_disc_next_track_is_damaged(drive, 0);
  }
  // Only sequential media have a session history the drive can report. For overwritable ones
  // previousEnd comes from the image itself and previousStart stays 0.
  if (!l.overwritable && l.status != BURN_DISC_BLANK) {
    int msc1 = 0;
    if (burn_disc_get_msc1(drive, &msc1) == 1) l.previousStart = msc1;
    if (burn_disc* disc = burn_drive_get_disc(drive)) {
      int sessionCount = 0;
      burn_session** sessions = burn_disc_get_sessions(disc, &sessionCount);
      if (sessionCount > 0) {
        int trackCount = 0;
        burn_track** tracks = burn_session_get_tracks(sessions[sessionCount - 1], &trackCount);
        if (trackCount > 0) {
          burn_toc_entry entry{};
          burn_track_get_entry(tracks[trackCount - 1], &entry);
          // The last track of the last session ends the written area. A track at 12000 with 500
          // blocks gives 12500, the first sector after it. Bit 0 of extensions_valid tells that
          // the two fields are filled in; without it previousEnd stays 0.
          if (entry.extensions_valid & 1) l.previousEnd = std::int64_t(entry.start_lba) + entry.track_blocks;
        }
      }
      // The session and track pointers above belong to this disc object, so it is freed only after
      // the entry has been copied out.
      burn_disc_free(disc);
    }
  }
  if (l.status == BURN_DISC_BLANK || l.status == BURN_DISC_APPENDABLE) {
    l.freeSectors = burn_disc_available_space(drive, opts) / kSectorSize;
  }
  burn_write_opts_free(opts);
  *layout = l;
  return S_OK;
}

class MmcSectorReader final : public ISectorReader {
 public:
  explicit MmcSectorReader(std::shared_ptr<DriveGrab> grab) : grab_(std::move(grab)) {}
  // Each call locks and grabs for itself, so a reader can be kept for long and still works after
  // an eject or a write has released the drive. During a write it is refused.
  HRESULT ReadSectors(std::int64_t lba, std::int32_t count, std::uint8_t* buffer) override {
    if (buffer == nullptr) return E_POINTER;
    if (lba < 0 || count < 0) return E_INVALIDARG;
    std::lock_guard lock(g_lock);
    if (grab_->busy) return E_IMAPI_RECORDER_LOCKED;
    QString error;
    burn_drive* drive = grab_->DriveLocked(&error);
    if (drive == nullptr) return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    // The count is widened before the multiplication: 2,000,000 sectors of 2048 bytes are
    // 4,096,000,000 bytes, more than a signed 32-bit number holds.
    if (ReadBytesLocked(drive, lba * kSectorSize, reinterpret_cast<char*>(buffer),
                        std::int64_t(count) * kSectorSize)) {
      return S_OK;
    }
    WriteRunLog(QStringLiteral("Drive %1: sectors %2 to %3 cannot be read: %4")
                    .arg(grab_->address())
                    .arg(lba)
                    .arg(lba + count - 1)
                    .arg(TakeMessagesLocked()));
    return E_FAIL;
  }

 private:
  std::shared_ptr<DriveGrab> grab_;
};

class MultisessionInfo final : public IMultisessionInfo {
 public:
  // Keeps the layout as it was when the object was made; a later write does not change its
  // answers. Only the sector reader goes to the drive again.
  MultisessionInfo(const MediumLayout& layout, std::shared_ptr<DriveGrab> grab)
      : layout_(layout), grab_(std::move(grab)) {}
  HRESULT GetStartAddressOfPreviousSession(std::int32_t* lba) override {
    return Put(layout_.previousStart, lba);
  }
  HRESULT GetLastWrittenAddressOfPreviousSession(std::int32_t* lba) override {
    // previousEnd is the sector after the session, so 12500 becomes 12499. Without a session the 0
    // must not turn into -1.
    return Put(std::max<std::int64_t>(0, layout_.previousEnd - 1), lba);
  }
  HRESULT GetNextWritableAddress(std::int32_t* lba) override { return Put(layout_.nextWritable, lba); }
  HRESULT GetFreeSectorsOnMedia(std::int32_t* sectors) override { return Put(layout_.freeSectors, sectors); }
  HRESULT GetRewritesHeader(bool* rewrites) override {
    if (rewrites == nullptr) return E_POINTER;
    *rewrites = layout_.overwritable;
    return S_OK;
  }
  HRESULT GetSectorReader(std::shared_ptr<ISectorReader>* reader) override {
    if (reader == nullptr) return E_POINTER;
    *reader = std::make_shared<MmcSectorReader>(grab_);
    return S_OK;
  }

 private:
  static HRESULT Put(std::int64_t value, std::int32_t* out) {
    if (out == nullptr) return E_POINTER;
    *out = Clamp32(value);
    return S_OK;
  }
  MediumLayout layout_;
  std::shared_ptr<DriveGrab> grab_;
};

// The image stream as a libburn data source, read by libburn's write thread. libburn's own
// fifo is not used: it cancels its reader thread asynchronously, which our stream code must never
// see. Owned by the burn_source; once abandoned, the stream is not touched again.
struct StreamSource {
  std::mutex lock;
  // Belongs to the caller of WriteSession, as does the digest to its stack frame, while this
  // object can outlive both when the write thread does not end. Both are touched only under `lock`
  // and before `abandoned` is set.
  IImageStream* stream = nullptr;
  SessionDigest* digest = nullptr;  // fed with what the drive takes
  bool abandoned = false;
  off_t size = 0;
  // The size libburn sets through SourceSetSize; when positive it takes the place of `size`.
  off_t fixedSize = 0;
  // libburn learns only of a -1, so the stream's own error code is kept here for WriteSession to
  // return.
  HRESULT failure = S_OK;
  // Atomic so that the progress loop can read it without `lock`, which SourceRead holds for as
  // long as the stream takes to deliver.
  std::atomic<std::int64_t> bytesRead{0};

  // Taking the lock waits for a read under way. Once this returns, SourceRead answers -1 without
  // touching stream or digest, so both may go away.
  void Abandon() {
    std::lock_guard guard(lock);
    abandoned = true;
  }
};

// Runs on libburn's write thread. The stream may give less than asked, so reading goes on until
// the buffer is full: for 2048 bytes it may take 1500 and then 548. A shorter result, down to 0,
// is returned only at the end of the stream.
int SourceRead(burn_source* source, unsigned char* buffer, int size) {
  auto* s = static_cast<StreamSource*>(source->data);
  std::lock_guard guard(s->lock);
  if (s->abandoned) return -1;
  int filled = 0;
  while (filled < size) {
    std::int64_t got = 0;
    const HRESULT hr = s->stream->Read(buffer + filled, size - filled, &got);
    if (Failed(hr)) {
      s->failure = hr;
      return -1;
    }
    if (got <= 0) break;
    filled += static_cast<int>(got);
  }
  // Counted and digested only once the whole piece is there, in the order the drive gets it. A
  // piece that fails halfway adds nothing to either.
  s->bytesRead += filled;
  s->digest->Add(buffer, filled);
  return filled;
}

off_t SourceSize(burn_source* source) {
  auto* s = static_cast<StreamSource*>(source->data);
  return s->fixedSize > 0 ? s->fixedSize : s->size;
}

int SourceSetSize(burn_source* source, off_t size) {
  static_cast<StreamSource*>(source->data)->fixedSize = size;
  return 1;
}

void SourceFree(burn_source* source) { delete static_cast<StreamSource*>(source->data); }

// There is no reader thread of its own to stop; Abandon does the cutting off.
int SourceCancel(burn_source*) { return 1; }

burn_source* NewStreamSource(StreamSource* data) {
  // From the C allocator because libburn releases the struct with free() when its last reference
  // goes. `data` stays with the caller when this fails and belongs to the source when it succeeds.
  auto* source = static_cast<burn_source*>(std::calloc(1, sizeof(burn_source)));
  if (source == nullptr) return nullptr;
  // The caller's own reference. The track takes another one when the source is set, so both have
  // to be given back.
  source->refcount = 1;
  // A null `read` together with version 1 makes libburn call read_xt instead.
  source->read = nullptr;
  source->read_sub = nullptr;
  source->get_size = SourceSize;
  source->set_size = SourceSetSize;
  source->free_data = SourceFree;
  source->data = data;
  source->version = 1;
  source->read_xt = SourceRead;
  source->cancel = SourceCancel;
  return source;
}

class MmcMedium final : public IMediumAccess {
 public:
  MmcMedium(std::shared_ptr<DriveGrab> grab, std::vector<int> profiles)
      : grab_(std::move(grab)), profiles_(std::move(profiles)) {}

  HRESULT GetSupportedMediaTypes(std::vector<std::int32_t>* types) override {
    types->clear();
    for (int profile : profiles_) {
      if (!IsWritableProfile(profile)) continue;
      const std::int32_t type = MediaTypeFromProfile(profile);
      // Several profiles can map to one media type; each type is listed once, in the order the
      // drive names its profiles.
      if (std::find(types->begin(), types->end(), type) == types->end()) types->push_back(type);
    }
    return S_OK;
  }

  // An empty drive is a valid answer here, expressed in the state, whereas the queries below turn
  // it into E_IMAPI_RECORDER_MEDIA_NO_MEDIA.
  HRESULT GetMediaState(std::int32_t* state) override {
    MediumLayout layout;
    const HRESULT hr = Layout(&layout);
    if (Succeeded(hr)) *state = MediaStateFromDisc(layout.facts);
    return hr;
  }

  HRESULT GetPhysicalMediaType(std::int32_t* type) override {
    MediumLayout layout;
    HRESULT hr = Layout(&layout);
    if (Succeeded(hr) && layout.status == BURN_DISC_EMPTY) hr = E_IMAPI_RECORDER_MEDIA_NO_MEDIA;
    if (Succeeded(hr)) *type = MediaTypeFromProfile(layout.profile);
    return hr;
  }

  HRESULT GetFreeSectors(std::int32_t* sectors) override {
    MediumLayout layout;
    HRESULT hr = Layout(&layout);
    if (Succeeded(hr) && layout.status == BURN_DISC_EMPTY) hr = E_IMAPI_RECORDER_MEDIA_NO_MEDIA;
    if (Succeeded(hr)) *sectors = Clamp32(layout.freeSectors);
    return hr;
  }

  HRESULT GetHeuristicallyBlank(bool* blank) override {
    MediumLayout layout;
    HRESULT hr = Layout(&layout);
    if (Succeeded(hr) && layout.status == BURN_DISC_EMPTY) hr = E_IMAPI_RECORDER_MEDIA_NO_MEDIA;
    // The status of an overwritable medium does not tell whether it holds data, so an image found
    // at sector 16 decides; for sequential media the drive's status does.
    if (Succeeded(hr)) {
      *blank = layout.overwritable ? !layout.facts.holdsSession : layout.status == BURN_DISC_BLANK;
    }
    return hr;
  }

  HRESULT GetMultisessionInfo(std::shared_ptr<IMultisessionInfo>* info) override {
    MediumLayout layout;
    HRESULT hr = Layout(&layout);
    if (Succeeded(hr) && layout.status == BURN_DISC_EMPTY) hr = E_IMAPI_RECORDER_MEDIA_NO_MEDIA;
    if (Succeeded(hr)) *info = std::make_shared<MultisessionInfo>(layout, grab_);
    return hr;
  }

  VerificationLevel DefaultVerification() const override { return VerificationLevel::kQuick; }
  HRESULT WriteSession(IImageStream& stream, bool close, VerificationLevel verification,
                       IWriteMonitor& monitor, QString* error) override;

 private:
  // Asks the drive anew for every query instead of keeping a layout. `busy` is tested under the
  // lock before the drive is touched, so a query never disturbs a write.
  HRESULT Layout(MediumLayout* layout) {
    std::lock_guard lock(g_lock);
    if (grab_->busy) return E_IMAPI_RECORDER_LOCKED;
    QString error;
    burn_drive* drive = grab_->DriveLocked(&error);
    if (drive == nullptr) return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    return LayoutLocked(drive, layout, &error);
  }

  HRESULT Refuse(QString* error, HRESULT hr, const QString& text) {
    *error = QStringLiteral("%1: %2").arg(grab_->address(), text);
    return hr;
  }

  HRESULT WriteHeaderLocked(burn_drive* drive, const QByteArray& header, QString* error);

  std::shared_ptr<DriveGrab> grab_;
  std::vector<int> profiles_;
};

// Read-modify-write of the first 64 KiB, so the drive gets whole ECC blocks and the sectors the
// header leaves alone keep their content.
HRESULT MmcMedium::WriteHeaderLocked(burn_drive* drive, const QByteArray& header, QString* error) {
  QByteArray block(kHeaderBytes, '\0');
  // Sectors never written may be unreadable. The block is filled again because the failed read can
  // have left part of its data in it.
  if (!ReadBytesLocked(drive, 0, block.data(), kHeaderBytes)) block.fill('\0');
  // Only these ranges come from the header. A range with first 16 and count 1 copies 2048 bytes at
  // offset 32768 and leaves the rest of the block as read.
  for (const SectorRange& range : HeaderSectorsToWrite(header)) {
    std::memcpy(block.data() + range.first * kSectorSize, header.constData() + range.first * kSectorSize,
                static_cast<size_t>(range.count * kSectorSize));
  }
  // Written as one block from byte 0. The last argument asks libburn to flush the drive's buffer
  // as well.
  if (burn_random_access_write(drive, 0, block.data(), kHeaderBytes, 1) != 1) {
    return Refuse(error, E_FAIL, QStringLiteral("cannot write the header: %1").arg(TakeMessagesLocked()));
  }
  return S_OK;
}

// The written session read back from the drive that wrote it, while the write still holds it.
class WrittenSessionReader final : public ISectorReader {
 public:
  // MmcSectorReader cannot serve here, as it refuses while `busy` is set. The raw pointer holds
  // only until WriteSession's BusyGuard releases the drive, so the reader must not outlive that
  // call.
  explicit WrittenSessionReader(burn_drive* drive) : drive_(drive) {}
  HRESULT ReadSectors(std::int64_t lba, std::int32_t count, std::uint8_t* buffer) override {
    std::lock_guard lock(g_lock);
    if (ReadBytesLocked(drive_, lba * kSectorSize, reinterpret_cast<char*>(buffer),
                        std::int64_t(count) * kSectorSize))
      return S_OK;
    // The verifier gets the error code; the messages are dropped so that they do not mix into a
    // later error text.
    TakeMessagesLocked();
    return E_FAIL;
  }

 private:
  burn_drive* drive_;
};

// Checks image and medium, starts libburn's write thread, polls it until the drive is idle and the
// thread has ended, then judges the result, writes the header if there is one, and verifies. The
// guards undo things in reverse order on every return: JobGuard cuts off the stream and frees the
// job while the digest still exists, then BusyGuard releases the drive.
HRESULT MmcMedium::WriteSession(IImageStream& stream, bool close, VerificationLevel verification,
                                IWriteMonitor& monitor, QString* error) {
  WriteFacts facts;
  facts.action = kWriteValidatingMedia;
  if (!monitor.Report(facts)) return E_IMAPI_REQUEST_CANCELLED;
  // Test and set in one step, so of two writers only one gets through. The guard is created after
  // it, so a refused writer does not clear the flag of the other.
  if (grab_->busy.exchange(true))
    return Refuse(error, E_IMAPI_RECORDER_LOCKED, QStringLiteral("the drive is writing"));
  struct BusyGuard {
    DriveGrab* grab;
    ~BusyGuard() {
      std::lock_guard lock(g_lock);
      grab->busy = false;
      // libburn learns the new medium state only from a fresh grab.
      grab->ReleaseLocked(false);
    }
  } busyGuard{grab_.get()};

  std::int64_t bytes = 0;
  std::int64_t sectors = 0;
  QString why;
  HRESULT hr = AdmitImage(stream, &bytes, &sectors, &why);
  if (Failed(hr)) return Refuse(error, hr, why);
  const std::int64_t start = stream.StartSector();

  SessionDigest digest(start, sectors);
  // Owned by hand: freeJob deletes it until NewStreamSource has wrapped it, after that it goes
  // with the burn_source.
  auto* source = new StreamSource;
  source->stream = &stream;
  source->digest = &digest;
  source->size = static_cast<off_t>(sectors * kSectorSize);
  burn_drive* drive = nullptr;
  burn_disc* disc = nullptr;
  burn_session* session = nullptr;
  burn_track* track = nullptr;
  burn_source* input = nullptr;
  burn_write_opts* opts = nullptr;
  bool overwritable = false;
  // True from the start so that a refusal before burn_disc_write frees the job. Only the expired
  // wait below sets it to false.
  bool threadEnded = true;
  std::uint64_t threadsEndedBefore = 0;
  QByteArray header;
  // Cuts off the stream first, whatever happens to the rest. The pointers are null until their
  // objects are made, so it fits a return at any point of the setup.
  auto freeJob = [&] {
    std::lock_guard lock(g_lock);
    source->Abandon();
    // A write thread that never ended may still use the job: it is left to it.
    if (!threadEnded) return;
    if (opts != nullptr) burn_write_opts_free(opts);
    if (disc != nullptr) burn_disc_free(disc);
    if (session != nullptr) burn_session_free(session);
    if (track != nullptr) burn_track_free(track);
    if (input != nullptr) {
      burn_source_free(input);
    } else {
      delete source;
    }
  };
  struct JobGuard {
    decltype(freeJob)& free;
    ~JobGuard() { free(); }
  } jobGuard{freeJob};

  {
    std::lock_guard lock(g_lock);
    QString grabError;
    drive = grab_->DriveLocked(&grabError);
    if (drive == nullptr) return Refuse(error, E_IMAPI_RECORDER_NO_SUCH_DEVICE, grabError);
    MediumLayout layout;
    hr = LayoutLocked(drive, &layout, error);
    if (Failed(hr)) return hr;
    // LayoutLocked succeeds on an empty drive, so the presence of a medium is passed on
    // separately.
    hr = AdmitMedium(layout.status != BURN_DISC_EMPTY, MediaStateFromDisc(layout.facts), &why);
    if (Failed(hr)) return Refuse(error, hr, why);
    overwritable = layout.overwritable;
    // Addresses inside the image are absolute, so it fits only the place it was made for. If the
    // medium continues at 1024, an image for 1024 is taken, one for 992 is refused since it would
    // overwrite the last session, and one for 1056 is taken only on overwritable media, where a
    // gap is possible.
    if (start != layout.nextWritable && !(overwritable && start > layout.nextWritable)) {
      return Refuse(error, E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED,
                    QStringLiteral("the image is made for sector %1, the medium continues at sector %2")
                        .arg(start)
                        .arg(layout.nextWritable));
    }
    // An image at sector 0 brings its own descriptors, a later one becomes visible only through
    // the rewritten header. That is checked before anything is written, so no session is burned
    // that could not be shown afterwards.
    if (overwritable && start > 0) {
      header = stream.HeaderOverwrite();
      if (!IsSessionHeader(header)) {
        return Refuse(error, E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED,
                      QStringLiteral("the image for sector %1 has no header").arg(start));
      }
    }
    hr = AdmitImageSize(sectors, layout.freeSectors, &why);
    if (Failed(hr)) return Refuse(error, hr, why);

    opts = burn_write_opts_new(drive);
    // Overwritable media have no sessions of their own to keep open; closing means nothing there.
    burn_write_opts_set_multi(opts, overwritable || close ? 0 : 1);
    burn_write_opts_set_underrun_proof(opts, 1);
    // Concerns stdio: files: one fsync at the end of the write, so that success is not reported
    // for data still in the system's cache.
    burn_write_opts_set_stdio_fsync(opts, 1);
    if (overwritable) burn_write_opts_set_start_byte(opts, start * kSectorSize);
    disc = burn_disc_create();
    session = burn_session_create();
    track = burn_track_create();
    input = NewStreamSource(source);
    if (input == nullptr) return Refuse(error, E_OUTOFMEMORY, QStringLiteral("out of memory"));
    // No offset and no tail; the 1 has libburn fill up an incomplete last sector with zeros.
    burn_track_define_data(track, 0, 0, 1, BURN_MODE1);
    if (burn_track_set_source(track, input) != BURN_SOURCE_OK) {
      return Refuse(error, E_FAIL, QStringLiteral("libburn refuses the image: %1").arg(TakeMessagesLocked()));
    }
    burn_session_add_track(session, track, BURN_POS_END);
    burn_disc_add_session(disc, session, BURN_POS_END);
    char reasons[BURN_REASONS_LEN] = {};
    // Lets libburn choose the write type for this medium and job. `reasons` receives why none fits
    // and becomes the error text.
    if (burn_write_opts_auto_write_type(opts, disc, reasons, 0) == BURN_WRITE_NONE) {
      TakeMessagesLocked();
      return Refuse(error, E_IMAPI_DF2DATA_MEDIA_IS_NOT_SUPPORTED,
                    QStringLiteral("no write mode fits: %1").arg(QString::fromLocal8Bit(reasons)));
    }
    // Drains the queue before the count is noted. An end message left from an earlier write would
    // otherwise be counted later and pass for the end of this one.
    TakeMessagesLocked();
    threadsEndedBefore = g_writeThreadsEnded;
    // Returns at once while the write goes on in libburn's thread. From here on options, disc,
    // session, track and source must stay alive until that thread has ended.
    burn_disc_write(opts, disc);
  }

  facts.startLba = start;
  facts.sectorCount = sectors;
  bool cancelled = false;
  // The lock is taken only for the status call, so other drives can be used during the write. A
  // cancel does not leave the loop: the thread still works on the job until the drive is idle.
  for (;;) {
    burn_progress progress{};
    burn_drive_status status;
    {
      std::lock_guard lock(g_lock);
      status = burn_drive_get_status(drive, &progress);
    }
    if (status == BURN_DRIVE_IDLE) break;
    facts.action = WriteActionFromDriveStatus(status);
    if (facts.action == kWriteWritingData || facts.action == kWriteFinalization) {
      facts.sectorsWritten = std::clamp<std::int64_t>(progress.sector, 0, sectors);
      if (facts.action == kWriteFinalization) facts.sectorsWritten = sectors;
    }
    // Rounds up to whole sectors: 5000 bytes read are (5000 + 2047) / 2048 = 3 sectors. Capped so
    // that the progress never passes the total.
    facts.sectorsRead = std::min<std::int64_t>(sectors, (source->bytesRead + kSectorSize - 1) / kSectorSize);
    // The buffer between the host and the medium is the drive's own.
    facts.bufferTotal = progress.buffer_capacity;
    facts.bufferUsed = std::int64_t(progress.buffer_capacity) - progress.buffer_available;
    // Once cancelled, the monitor is no longer asked, so burn_drive_cancel is called a single
    // time.
    if (!cancelled && !monitor.Report(facts)) {
      cancelled = true;
      std::lock_guard lock(g_lock);
      burn_drive_cancel(drive);
    }
    std::this_thread::sleep_for(kPollInterval);
  }

  // libburn reports the drive idle a little before its write thread is gone, and refuses the
  // next write on that drive (silently, to a caller that only asks burn_drive_wrote_well) while
  // the thread is still there.
  const auto patience = std::chrono::steady_clock::now() + kWriteThreadPatience;
  // Watches the message queue, since libburn announces the end of the thread there. Draining also
  // collects the write's error texts, which TakeMessagesLocked returns below.
  for (;;) {
    {
      std::lock_guard lock(g_lock);
      DrainMessagesLocked();
      if (g_writeThreadsEnded != threadsEndedBefore) break;
    }
    if (std::chrono::steady_clock::now() > patience) {
      WriteRunLog(QStringLiteral("Drive %1: the write thread has not ended").arg(grab_->address()));
      threadEnded = false;
      break;
    }
    std::this_thread::sleep_for(kStatusRetry);
  }

  {
    std::lock_guard lock(g_lock);
    const bool wroteWell = burn_drive_wrote_well(drive) != 0;
    const QString messages = TakeMessagesLocked();
    // The order of these checks picks the cause over its effects: a cancel or a failing stream
    // also makes the write go wrong, and would otherwise be reported as a plain write failure.
    // CancelRequested catches a request made after the last poll; the header is not written then,
    // so on overwritable media a later session stays invisible.
    if (cancelled || monitor.CancelRequested()) {
      return Refuse(error, E_IMAPI_REQUEST_CANCELLED, QStringLiteral("the write was cancelled"));
    }
    if (Failed(source->failure))
      return Refuse(error, source->failure, QStringLiteral("the image stream failed"));
    if (!wroteWell) return Refuse(error, E_FAIL, QStringLiteral("the write failed: %1").arg(messages));
    if (!threadEnded) return Refuse(error, E_FAIL, QStringLiteral("the drive does not finish the write"));
    // A drive can report success although the source ended early, so the bytes taken are compared
    // with the size of the image.
    if (source->bytesRead < bytes) {
      return Refuse(error, E_FAIL,
                    QStringLiteral("the drive took %1 of %2 bytes: %3")
                        .arg(source->bytesRead.load())
                        .arg(bytes)
                        .arg(messages));
    }
    // A short write can end between two polls; its data is all written now.
    facts.sectorsWritten = facts.sectorsRead = sectors;
    facts.bufferUsed = 0;
    // Gives the monitor the full count unless the loop already saw the finalization, so that the
    // reported action does not step back from finalizing to writing.
    if (facts.action != kWriteFinalization) {
      facts.action = kWriteWritingData;
      monitor.Report(facts);
    }
    // Set only for a later session on overwritable media. It comes after all checks above, so only
    // completely written data is made visible.
    if (!header.isEmpty()) {
      facts.action = kWriteFinalization;
      monitor.Report(facts);
      hr = WriteHeaderLocked(drive, header, error);
      if (Failed(hr)) return hr;
    }
  }
  if (verification == VerificationLevel::kNone) return S_OK;
  // The digest has seen only what the stream gave. It is completed to the session's sector count
  // before the comparison, which covers whole sectors read back from the drive.
  digest.PadToEnd();
  WrittenSessionReader reader(drive);
  why.clear();
  hr = VerifySession(verification, digest, reader, monitor, facts, &why);
  // A failed verification changes only the result; the session and its header stay on the medium.
  return Failed(hr) ? Refuse(error, hr, why) : S_OK;
}

class MmcRecorder final : public IBackendRecorder {
 public:
  HRESULT InitializeDiscRecorder(const QString& uniqueId) override {
    if (uniqueId.isEmpty()) return E_INVALIDARG;
    std::lock_guard lock(g_lock);
    // A drive from the last scan is opened from the copied description, without touching the
    // hardware, so this works even while the drive is writing.
    for (const DriveInfo& info : g_lastScan) {
      if (info.address == uniqueId) {
        info_ = info;
        opened_ = true;
        return S_OK;
      }
    }
    std::shared_ptr<DriveGrab> grab = GrabFor(uniqueId);
    // The grab may be shared with a medium in use. It is released below only if this call grabbed
    // it, as otherwise the drive would be taken away from that user.
    const bool wasGrabbed = grab->InfoLocked() != nullptr;
    QString error;
    if (grab->DriveLocked(&error) == nullptr) {
      WriteRunLog(QStringLiteral("Drive %1 cannot be opened: %2").arg(uniqueId, error));
      return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    }
    // Copied before the release, which frees the info it reads from.
    info_ = DescribeLocked(grab->InfoLocked(), uniqueId);
    if (!wasGrabbed) grab->ReleaseLocked(false);
    opened_ = true;
    return S_OK;
  }
  HRESULT GetVolumePathNames(QStringList* paths) override {
    if (!opened_) return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    const QString device = DevicePath();
    // A drive that is not mounted is listed by its device path, so the list is never empty.
    const QStringList mounted = MountPointsOf(device);
    *paths = mounted.isEmpty() ? QStringList{device} : mounted;
    return S_OK;
  }
  HRESULT GetDevicePath(QString* path) override {
    if (!opened_) return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    *path = DevicePath();
    return S_OK;
  }
  HRESULT GetProductId(QString* product) override {
    if (!opened_) return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    *product = info_.product;
    return S_OK;
  }
  HRESULT EjectMedia() override {
    if (!opened_) return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    std::shared_ptr<DriveGrab> grab = GrabFor(info_.address);
    std::lock_guard lock(g_lock);
    if (grab->busy) return E_IMAPI_RECORDER_LOCKED;
    QString error;
    // libburn ejects as part of releasing a grabbed drive, so a free drive has to be grabbed
    // first.
    if (grab->DriveLocked(&error) == nullptr) {
      WriteRunLog(QStringLiteral("Drive %1 cannot eject: %2").arg(info_.address, error));
      return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    }
    grab->ReleaseLocked(true);
    return S_OK;
  }
  HRESULT GetUniqueId(QString* uniqueId) override {
    if (!opened_) return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    *uniqueId = info_.address;
    return S_OK;
  }
  bool CanWrite() override { return opened_ && info_.canWrite; }
  std::int32_t FirstSessionSector() override { return 0; }
  // Does not touch the drive yet; the medium grabs it at its first query or write.
  HRESULT OpenMedium(std::unique_ptr<IMediumAccess>* medium) override {
    if (!opened_) return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    *medium = std::make_unique<MmcMedium>(GrabFor(info_.address), info_.profiles);
    return S_OK;
  }

 private:
  QString DevicePath() const {
    // "stdio:/tmp/disc.img" gives "/tmp/disc.img"; the address of a real drive is already its
    // device path.
    return IsStdio(info_.address) ? info_.address.mid(int(std::strlen(kStdioPrefix))) : info_.address;
  }

  bool opened_ = false;
  DriveInfo info_;
};

class Backend final : public IRecorderBackend {
 public:
  // Takes any id that is not empty, whether listed or not: InitializeDiscRecorder tries to grab an
  // address the last scan does not contain.
  bool OwnsId(const QString& uniqueId) const override { return !uniqueId.isEmpty(); }

  HRESULT ListIds(QStringList* ids) override {
    std::lock_guard lock(g_lock);
    if (!StartLibburnLocked()) return E_FAIL;
    // Scanning now would invalidate the pointers of the grabbed drives. The old list is returned
    // with S_OK, and the flag makes the last release announce that a new listing is due.
    if (g_grabbed > 0) {
      if (!g_rescanDeferred) {
        WriteRunLog("Drive rescan deferred: a drive is in use; the drives of the last scan are listed");
      }
      g_rescanDeferred = true;
    } else {
      Rescan();
    }
    ids->clear();
    for (const DriveInfo& info : g_lastScan) ids->append(info.address);
    return S_OK;
  }

  std::shared_ptr<IBackendRecorder> NewRecorder() override { return std::make_shared<MmcRecorder>(); }

 private:
  static void Rescan() {
    burn_drive_info* infos = nullptr;
    unsigned int count = 0;
    // burn_drive_scan works in the background and answers 0 until it is through, so it is called
    // again until the result is positive or negative.
    int done = 0;
    while ((done = burn_drive_scan(&infos, &count)) == 0) std::this_thread::sleep_for(kStatusRetry);
    std::vector<DriveInfo> found;
    if (done > 0 && infos != nullptr) {
      for (unsigned int i = 0; i < count; ++i) {
        char adr[BURN_DRIVE_ADR_LEN] = {};
        if (burn_drive_d_get_adr(infos[i].drive, adr) > 0) {
          // Described before the drive is forgotten, since the info's drive pointer is of no use
          // afterwards.
          found.push_back(DescribeLocked(&infos[i], QString::fromLocal8Bit(adr)));
        }
        // Unlocks the drive for other programs until it is grabbed for use.
        burn_drive_info_forget(&infos[i], 0);
      }
    }
    if (infos != nullptr) burn_drive_info_free(infos);
    if (done < 0) WriteRunLog(QStringLiteral("Drive scan failed: %1").arg(TakeMessagesLocked()));
    TakeMessagesLocked();
    // Replaced even after a failed scan, which leaves the list empty, so that no drive is offered
    // on the word of an older scan.
    g_lastScan = std::move(found);
    g_rescanDeferred = false;
  }
};

}  // namespace

IRecorderBackend& MmcRecorderBackend() {
  // Created at the first call and shared by all callers; the language makes that first
  // construction thread-safe.
  static Backend backend;
  return backend;
}
