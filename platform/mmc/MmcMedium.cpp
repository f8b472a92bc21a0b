/*
 * Answers questions about the medium in a grabbed drive and hands session writes on to
 * WriteMmcSession. Each media query takes the libburn lock, is turned away while the grab is busy,
 * grabs the drive if needed and reads a fresh MediumLayout, so nothing about the disc is cached
 * between calls. The multisession object keeps a copy of one such layout, while its sector readers
 * go back to the drive. The medium, that object and the readers share one DriveGrab and keep it
 * alive together.
 */
#include "platform/mmc/MmcMedium.h"

#include "core/RunLog.h"
#include "platform/SessionHeader.h"
#include "platform/mmc/MmcMediaMapping.h"
#include "platform/mmc/MmcSessionWrite.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>
#include <utility>

namespace zel {

// libburn declares its C API inside namespace burn for C++ callers.
using namespace burn;

namespace {

// Twenty tries 50 ms apart wait about one second in all. The caller holds the libburn lock
// meanwhile, so other libburn users wait as long.
constexpr int kStatusAttempts = 20;
constexpr std::chrono::milliseconds kStatusRetry{50};

bool WaitForStatusLocked(burn_drive* drive, burn_disc_status* status) {
  for (int i = 0; i < kStatusAttempts; ++i) {
    *status = burn_disc_get_status(drive);
    if (*status != BURN_DISC_UNREADY) return true;
    std::this_thread::sleep_for(kStatusRetry);
  }
  return false;
}

// The end of the image found at sector 16 of an overwritable medium, 0 when there is none.
std::int64_t ImageEndLocked(burn_drive* drive) {
  // A sector that cannot be read, or that yields no volume size, counts as no image.
  std::vector<char> sector(kSectorSize);
  if (!ReadDriveBytesLocked(drive, kFirstDescriptorSector * kSectorSize, sector.data(), kSectorSize))
    return 0;
  return VolumeSpaceSectors(reinterpret_cast<const std::uint8_t*>(sector.data())).value_or(0);
}

// Narrows 64-bit sector numbers for the 32-bit interface: negative values become 0 and values
// above 2147483647 stop there instead of wrapping.
std::int32_t Clamp32(std::int64_t value) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::int32_t>::max()));
}

// Rounds up to a multiple of `step`, for a value of 0 or more: with step 32, 1000 becomes 1024 and
// 1024 stays.
std::int64_t AlignUp(std::int64_t value, std::int64_t step) { return (value + step - 1) / step * step; }

// Reads sectors for callers outside a write. It holds a share of the grab, so it stays usable
// after the medium object that led to it is gone.
class MmcSectorReader final : public ISectorReader {
 public:
  explicit MmcSectorReader(std::shared_ptr<DriveGrab> grab) : grab_(std::move(grab)) {}
  HRESULT ReadSectors(std::int64_t lba, std::int32_t count, std::uint8_t* buffer) override {
    if (buffer == nullptr) return E_POINTER;
    if (lba < 0 || count < 0) return E_INVALIDARG;
    std::lock_guard lock(LibburnLock());
    // A running write owns the drive; its own verification reads through a separate reader that
    // does not make this check.
    if (grab_->busy) return E_IMAPI_RECORDER_LOCKED;
    QString error;
    burn_drive* drive = grab_->DriveLocked(&error);
    if (drive == nullptr) return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    if (ReadDriveBytesLocked(drive, lba * kSectorSize, reinterpret_cast<char*>(buffer),
                             std::int64_t(count) * kSectorSize)) {
      return S_OK;
    }
    // Taking the messages also empties the collected error texts, so this failure does not turn up
    // in the report of a later one.
    WriteRunLog(QStringLiteral("Drive %1: sectors %2 to %3 cannot be read: %4")
                    .arg(grab_->address())
                    .arg(lba)
                    .arg(lba + count - 1)
                    .arg(TakeLibburnMessagesLocked()));
    return E_FAIL;
  }

 private:
  std::shared_ptr<DriveGrab> grab_;
};

// A snapshot: the addresses are those read when it was made and do not follow a later write, after
// which a new object has to be requested.
class MultisessionInfo final : public IMultisessionInfo {
 public:
  MultisessionInfo(const MediumLayout& layout, std::shared_ptr<DriveGrab> grab)
      : layout_(layout), grab_(std::move(grab)) {}
  HRESULT GetStartAddressOfPreviousSession(std::int32_t* lba) override {
    return Put(layout_.previousStart, lba);
  }
  HRESULT GetLastWrittenAddressOfPreviousSession(std::int32_t* lba) override {
    // previousEnd is the sector after the session, so an end of 1500 answers 1499. Without a known
    // session it is 0, and the maximum keeps the answer at 0.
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

class MmcMedium final : public IMediumAccess {
 public:
  MmcMedium(std::shared_ptr<DriveGrab> grab, std::vector<int> profiles)
      : grab_(std::move(grab)), profiles_(std::move(profiles)) {}

  HRESULT GetSupportedMediaTypes(std::vector<std::int32_t>* types) override {
    types->clear();
    for (int profile : profiles_) {
      if (!IsWritableProfile(profile)) continue;
      const std::int32_t type = MediaTypeFromProfile(profile);
      // Profiles that share a type are listed once: 0x13 and 0x14 together add a single entry, at
      // the place of the first.
      if (std::find(types->begin(), types->end(), type) == types->end()) types->push_back(type);
    }
    return S_OK;
  }

  // Unlike the queries below, an empty drive is no error here: the call succeeds with
  // kMediaStateUnknown.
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
    // A closed disc succeeds with 0, since the layout measures free space only for blank and
    // appendable media.
    if (Succeeded(hr)) *sectors = Clamp32(layout.freeSectors);
    return hr;
  }

  HRESULT GetHeuristicallyBlank(bool* blank) override {
    MediumLayout layout;
    HRESULT hr = Layout(&layout);
    if (Succeeded(hr) && layout.status == BURN_DISC_EMPTY) hr = E_IMAPI_RECORDER_MEDIA_NO_MEDIA;
    // libburn's blank status says nothing about the content of overwritable media, so for them the
    // lack of an image at sector 16 decides.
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
                       IWriteMonitor& monitor, QString* error) override {
    // The lock is not taken here: the write takes it step by step and marks the grab busy, which
    // turns the queries above away until it ends. The grab goes by reference, so this object must
    // outlive the call.
    return WriteMmcSession(*grab_, stream, close, verification, monitor, error);
  }

 private:
  // The common entry of the queries. The error text is dropped, because their interface returns
  // only the HRESULT.
  HRESULT Layout(MediumLayout* layout) {
    std::lock_guard lock(LibburnLock());
    if (grab_->busy) return E_IMAPI_RECORDER_LOCKED;
    QString error;
    burn_drive* drive = grab_->DriveLocked(&error);
    if (drive == nullptr) return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    return ReadMediumLayoutLocked(drive, layout, &error);
  }

  std::shared_ptr<DriveGrab> grab_;
  std::vector<int> profiles_;
};

}  // namespace

bool ReadDriveBytesLocked(burn_drive* drive, std::int64_t byteAddress, char* data, std::int64_t size) {
  off_t count = 0;
  // A short read can still be reported as a success, so the count is compared as well.
  return burn_read_data(drive, byteAddress, data, size, &count, 0) == 1 && count == size;
}

HRESULT ReadMediumLayoutLocked(burn_drive* drive, MediumLayout* layout, QString* error) {
  // Filled locally and copied out only on success, so a failed call leaves the caller's layout as
  // it was.
  MediumLayout l;
  if (!WaitForStatusLocked(drive, &l.status)) {
    *error = QStringLiteral("the drive does not report its medium");
    return E_IMAPI_RECORDER_INVALID_RESPONSE_FROM_DEVICE;
  }
  char name[80];
  // Profile 0 matches no table entry: the medium then has an unknown type and is handled as not
  // overwritable.
  if (burn_disc_get_profile(drive, &l.profile, name) != 1) l.profile = 0;
  l.overwritable = IsOverwritableProfile(l.profile);
  l.facts.discStatus = l.status;
  l.facts.profile = l.profile;
  l.facts.erasable = burn_disc_erasable(drive) != 0;
  l.facts.writeProtected = burn_drive_get_drive_role(drive) == 4;
  // There is nothing to measure on these, so the positions stay 0. This return comes before the
  // write options are allocated.
  if (l.status == BURN_DISC_EMPTY || l.status == BURN_DISC_UNGRABBED || l.status == BURN_DISC_UNSUITABLE) {
    *layout = l;
    return S_OK;
  }
  // From here to burn_write_opts_free there is no return; one added in between has to free the
  // options itself.
  burn_write_opts* opts = burn_write_opts_new(drive);
  if (l.overwritable) {
    l.previousEnd = ImageEndLocked(drive);
    l.facts.holdsSession = l.previousEnd > 0;
    // The next session starts on a multiple of kHeaderSectors after the image, or at sector 0 when
    // there is none.
    l.nextWritable = l.facts.holdsSession ? AlignUp(l.previousEnd, kHeaderSectors) : 0;
    burn_write_opts_set_start_byte(opts, l.nextWritable * kSectorSize);
  } else if (l.status == BURN_DISC_APPENDABLE || l.status == BURN_DISC_BLANK) {
    int lba = 0, nwa = 0;
    if (burn_disc_track_lba_nwa(drive, opts, 0, &lba, &nwa) == 1) l.nextWritable = nwa;
    l.facts.nextTrackDamage = burn_disc_next_track_is_damaged(drive, 0);
  }
  // Closed discs come here too, so their last session can still be located although nothing can be
  // added.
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
          // Bit 0 says that start_lba and track_blocks are filled in; without it previousEnd stays
          // 0. A last track at 1000 with 500 blocks ends at 1500, added in 64 bits so the sum
          // cannot overflow.
          if (entry.extensions_valid & 1) l.previousEnd = std::int64_t(entry.start_lba) + entry.track_blocks;
        }
      }
      // Freed only after the last use of its sessions and tracks; the entry is a copy.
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

std::unique_ptr<IMediumAccess> NewMmcMedium(std::shared_ptr<DriveGrab> grab, std::vector<int> profiles) {
  return std::make_unique<MmcMedium>(std::move(grab), std::move(profiles));
}

}  // namespace zel
