#pragma once
// Grabbing drives. A full drive scan (burn_drive_scan) invalidates all drive pointers and refuses
// to run while a drive is grabbed, so it never runs while one is in use: the enumeration then
// answers with the drives of the last scan, and once the last drive is released a rescan is
// announced as a device arrival. Drives are grabbed one by one by address
// (burn_drive_scan_and_grab), which leaves the other drives alone.

#include "platform/mmc/MmcLibrary.h"

#include <QString>

#include <atomic>
#include <memory>

namespace zel {

// One grabbed drive. Several objects of one recorder share it; an eject or the end of a write
// releases it and the next use grabs it again.
class DriveGrab {
 public:
  explicit DriveGrab(QString address) : address_(std::move(address)) {}
  ~DriveGrab();
  DriveGrab(const DriveGrab&) = delete;
  DriveGrab& operator=(const DriveGrab&) = delete;

  const QString& address() const { return address_; }

  // The grabbed drive, grabbing it if needed; null with `error` when it cannot be had.
  burn::burn_drive* DriveLocked(QString* error);

  burn::burn_drive_info* InfoLocked() const { return infos_; }

  void ReleaseLocked(bool eject);

  // Set while a session is being written through the drive.
  std::atomic<bool> busy{false};

 private:
  QString address_;
  burn::burn_drive_info* infos_ = nullptr;
};

// The grab of the drive at `address` that its users share, made when none is alive.
std::shared_ptr<DriveGrab> SharedDriveGrab(const QString& address);

// How many drives are grabbed now. Under the lock.
int GrabbedDriveCountLocked();
// Puts off a scan while a drive is grabbed; true when none was put off since the last scan.
// Under the lock.
bool DeferRescanLocked();
// A scan has run: none is due any more. Under the lock.
void RescanDoneLocked();

}  // namespace zel
