/*
 * Shares one grab per drive address among its holders and counts the open drives. The drive is
 * opened by the first DriveLocked and given back by ReleaseLocked or with the last holder. The
 * count guards rescans: one asked for while a drive is open is only noted, and the release that
 * brings the count to zero announces it. Functions named Locked rely on the caller holding the
 * libburn lock, which also covers the globals.
 */
#include "platform/mmc/MmcDriveGrab.h"

#include "core/RunLog.h"
#include "platform/DeviceNotifier.h"

#include <QByteArray>

#include <map>

namespace zel {

// libburn declares its C API inside namespace burn for C++ callers.
using namespace burn;

namespace {

int g_grabbed = 0;
bool g_rescanDeferred = false;
std::map<QString, std::weak_ptr<DriveGrab>> g_grabs;

void AnnounceDeferredRescanLocked() {
  if (g_grabbed != 0 || !g_rescanDeferred) return;
  g_rescanDeferred = false;
  WriteRunLog("Drive rescan: the drives are free again, the deferred rescan is due");
  RaiseDeviceArrival(DeviceArrival{DeviceArrival::Kind::kRescanDue, QString()});
}

}  // namespace

DriveGrab::~DriveGrab() {
  std::lock_guard lock(LibburnLock());
  ReleaseLocked(false);
}

burn_drive* DriveGrab::DriveLocked(QString* error) {
  if (infos_ != nullptr) return infos_->drive;
  if (!StartLibburnLocked()) {
    *error = QStringLiteral("libburn cannot start");
    return nullptr;
  }
  QByteArray adr = address_.toLocal8Bit();
  const int ok = burn_drive_scan_and_grab(&infos_, adr.data(), 0);
  if (ok != 1 || infos_ == nullptr) {
    if (infos_ != nullptr) burn_drive_info_free(infos_);
    // Back to null, so that the next call tries again and ReleaseLocked has nothing to release.
    infos_ = nullptr;
    *error = QStringLiteral("cannot open drive %1: %2").arg(address_, TakeLibburnMessagesLocked());
    return nullptr;
  }
  ++g_grabbed;
  return infos_->drive;
}

void DriveGrab::ReleaseLocked(bool eject) {
  if (infos_ == nullptr) return;
  burn_drive_release(infos_->drive, eject ? 1 : 0);
  burn_drive_info_free(infos_);
  infos_ = nullptr;
  --g_grabbed;
  AnnounceDeferredRescanLocked();
}

std::shared_ptr<DriveGrab> SharedDriveGrab(const QString& address) {
  std::lock_guard lock(LibburnLock());
  auto it = g_grabs.find(address);
  if (it != g_grabs.end()) {
    if (auto existing = it->second.lock()) return existing;
  }
  auto grab = std::make_shared<DriveGrab>(address);
  // The map holds weak references, so it keeps no drive open; an expired entry is replaced here.
  g_grabs[address] = grab;
  return grab;
}

int GrabbedDriveCountLocked() { return g_grabbed; }

bool DeferRescanLocked() {
  const bool first = !g_rescanDeferred;
  g_rescanDeferred = true;
  return first;
}

void RescanDoneLocked() { g_rescanDeferred = false; }

}  // namespace zel
