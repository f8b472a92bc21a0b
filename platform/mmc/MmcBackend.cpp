// Real drives through libburn, and libburn's stdio: pseudo-drives (addresses "stdio:<path>"): the
// drive scan, the recorder of one drive and the backend that lists them. Grabs are in
// MmcDriveGrab.h, the medium in MmcMedium.h, the session write in MmcSessionWrite.h.

#include "platform/mmc/MmcBackend.h"

#include "core/RunLog.h"
#include "platform/DeviceNodes.h"
#include "platform/SessionHeader.h"
#include "platform/mmc/MmcDriveGrab.h"
#include "platform/mmc/MmcLibrary.h"
#include "platform/mmc/MmcMediaMapping.h"
#include "platform/mmc/MmcMedium.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace zel {

// libburn declares its C API inside namespace burn for C++ callers.
using namespace burn;

namespace {

constexpr char kStdioPrefix[] = "stdio:";
constexpr std::chrono::milliseconds kScanRetry{50};
constexpr int kMaxProfiles = 64;

struct DriveInfo {
  QString address;
  QString product;  // as the drive reports it
  bool canWrite = false;
  std::vector<int> profiles;
};
// The drives of the last full scan, under the lock.
std::vector<DriveInfo> g_lastScan;

bool IsStdio(const QString& address) { return address.startsWith(QLatin1String(kStdioPrefix)); }

// Copies what a recorder needs out of libburn's record; the caller holds the lock and keeps `info`
// alive during the call. When the profile query fails the list stays empty, and writability rests
// on the role and the write flags alone.
DriveInfo DescribeLocked(burn_drive_info* info, const QString& address) {
  DriveInfo d;
  d.address = address;
  d.product = QString::fromLatin1(info->product);
  int count = 0;
  int profiles[kMaxProfiles];
  char current[kMaxProfiles];
  if (burn_drive_get_all_profiles(info->drive, &count, profiles, current) > 0) {
    d.profiles.assign(profiles, profiles + std::min(count, kMaxProfiles));
  }
  const int role = burn_drive_get_drive_role(info->drive);
  d.canWrite = role == 2 || role == 3 || role == 4 || role == 5 || info->write_cdr || info->write_cdrw ||
               info->write_dvdr || info->write_dvdram ||
               std::any_of(d.profiles.begin(), d.profiles.end(), IsWritableProfile);
  return d;
}

class MmcRecorder final : public IBackendRecorder {
 public:
  HRESULT InitializeDiscRecorder(const QString& uniqueId) override {
    if (uniqueId.isEmpty()) return E_INVALIDARG;
    // SharedDriveGrab below takes this lock again on the same thread, as does ~DriveGrab when the
    // last reference goes, so LibburnLock() has to be re-entrant.
    std::lock_guard lock(LibburnLock());
    // A drive of the last scan is taken from the list without being opened, so this works while it
    // is in use. Other addresses, such as stdio: files, are opened once to be described.
    for (const DriveInfo& info : g_lastScan) {
      if (info.address == uniqueId) {
        info_ = info;
        opened_ = true;
        return S_OK;
      }
    }
    std::shared_ptr<DriveGrab> grab = SharedDriveGrab(uniqueId);
    const bool wasGrabbed = grab->InfoLocked() != nullptr;
    QString error;
    if (grab->DriveLocked(&error) == nullptr) {
      WriteRunLog(QStringLiteral("Drive %1 cannot be opened: %2").arg(uniqueId, error));
      return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    }
    info_ = DescribeLocked(grab->InfoLocked(), uniqueId);
    // Released only if this call grabbed it: another holder of the shared grab may still be using
    // the drive.
    if (!wasGrabbed) grab->ReleaseLocked(false);
    opened_ = true;
    return S_OK;
  }
  HRESULT GetVolumePathNames(QStringList* paths) override {
    if (!opened_) return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    const QString device = DevicePath();
    // An unmounted drive answers with its device path, so the list is never empty.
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
    std::shared_ptr<DriveGrab> grab = SharedDriveGrab(info_.address);
    std::lock_guard lock(LibburnLock());
    if (grab->busy) return E_IMAPI_RECORDER_LOCKED;
    QString error;
    if (grab->DriveLocked(&error) == nullptr) {
      WriteRunLog(QStringLiteral("Drive %1 cannot eject: %2").arg(info_.address, error));
      return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    }
    // The eject is part of the release, so the drive has to be grabbed first, even if only for
    // this. Holders of the shared grab lose their drive pointer here and must ask DriveLocked for
    // a new one.
    grab->ReleaseLocked(true);
    return S_OK;
  }
  HRESULT GetUniqueId(QString* uniqueId) override {
    if (!opened_) return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    *uniqueId = info_.address;
    return S_OK;
  }
  bool CanWrite() override { return opened_ && info_.canWrite; }
  // On overwritable media the first session goes after a header copy, as libisoburn lays it
  // out: sector 0 then leads to the newest session, and each session keeps its own descriptors,
  // so readers list them all. Stdio files keep sector 0, as earlier versions wrote them.
  std::int32_t FirstSessionSector() override {
    if (!opened_ || IsStdio(info_.address)) return 0;
    // Declared before the lock, so the lock is let go first; if this is the last reference, the
    // destructor then takes the lock itself and releases the drive.
    std::shared_ptr<DriveGrab> grab = SharedDriveGrab(info_.address);
    std::lock_guard lock(LibburnLock());
    if (grab->busy) return 0;
    QString error;
    burn_drive* drive = grab->DriveLocked(&error);
    int profile = 0;
    char name[80];
    if (drive == nullptr || burn_disc_get_profile(drive, &profile, name) != 1) return 0;
    return IsOverwritableProfile(profile) ? std::int32_t(kHeaderSectors) : 0;
  }
  HRESULT OpenMedium(std::unique_ptr<IMediumAccess>* medium) override {
    if (!opened_) return E_IMAPI_RECORDER_NO_SUCH_DEVICE;
    *medium = NewMmcMedium(SharedDriveGrab(info_.address), info_.profiles);
    return S_OK;
  }

 private:
  // "stdio:/tmp/a.iso" gives "/tmp/a.iso", the six characters of the prefix being cut off; any
  // other address is used as the device path unchanged.
  QString DevicePath() const {
    return IsStdio(info_.address) ? info_.address.mid(int(std::strlen(kStdioPrefix))) : info_.address;
  }

  bool opened_ = false;
  DriveInfo info_;
};

class Backend final : public IRecorderBackend {
 public:
  bool OwnsId(const QString& uniqueId) const override { return !uniqueId.isEmpty(); }

  HRESULT ListIds(QStringList* ids) override {
    std::lock_guard lock(LibburnLock());
    if (!StartLibburnLocked()) return E_FAIL;
    // A scan runs only while no drive is grabbed; otherwise the previous list is returned and the
    // rescan is announced once the last drive is released. DeferRescanLocked is true only for the
    // first deferral, so repeated calls log one line.
    if (GrabbedDriveCountLocked() > 0) {
      if (DeferRescanLocked()) {
        WriteRunLog("Drive rescan deferred: a drive is in use; the drives of the last scan are listed");
      }
    } else {
      Rescan();
    }
    ids->clear();
    for (const DriveInfo& info : g_lastScan) ids->append(info.address);
    return S_OK;
  }

  std::shared_ptr<IBackendRecorder> NewRecorder() override { return std::make_shared<MmcRecorder>(); }

 private:
  // Replaces the list of the last scan. A failed scan is logged and leaves the list empty, not as
  // it was. The caller's lock stays held through the wait.
  static void Rescan() {
    burn_drive_info* infos = nullptr;
    unsigned int count = 0;
    // 0 means the scan is still running, a positive value that it is done, a negative one that it
    // failed.
    int done = 0;
    while ((done = burn_drive_scan(&infos, &count)) == 0) std::this_thread::sleep_for(kScanRetry);
    std::vector<DriveInfo> found;
    if (done > 0 && infos != nullptr) {
      for (unsigned int i = 0; i < count; ++i) {
        char adr[BURN_DRIVE_ADR_LEN] = {};
        if (burn_drive_d_get_adr(infos[i].drive, adr) > 0) {
          found.push_back(DescribeLocked(&infos[i], QString::fromLocal8Bit(adr)));
        }
        // Unlocks the drive for other programs until it is grabbed for use.
        burn_drive_info_forget(&infos[i], 0);
      }
    }
    if (infos != nullptr) burn_drive_info_free(infos);
    if (done < 0) WriteRunLog(QStringLiteral("Drive scan failed: %1").arg(TakeLibburnMessagesLocked()));
    TakeLibburnMessagesLocked();
    g_lastScan = std::move(found);
    // The list is fresh now, so a rescan still owed from an earlier deferral is cancelled.
    RescanDoneLocked();
  }
};

}  // namespace

IRecorderBackend& MmcRecorderBackend() {
  // Built on the first call and shared by all callers; C++ makes that first construction
  // thread-safe.
  static Backend backend;
  return backend;
}

}  // namespace zel
