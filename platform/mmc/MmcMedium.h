#pragma once
// The medium in a drive: where a session may go and what the medium holds, read through libburn,
// and the medium access the data writer uses.

#include "platform/PlatformBackend.h"
#include "platform/mmc/MmcDriveGrab.h"
#include "platform/mmc/MmcMediaMapping.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace zel {

// Where a session may go and what the medium holds.
struct MediumLayout {
  burn::burn_disc_status status = burn::BURN_DISC_UNREADY;
  int profile = 0;
  bool overwritable = false;
  std::int64_t previousStart = 0;
  std::int64_t previousEnd = 0;  // sector after the last session
  std::int64_t nextWritable = 0;
  std::int64_t freeSectors = 0;
  DiscFacts facts;
};

// Reads the medium's layout from the grabbed `drive`; a failure with `error` when the drive does
// not report its medium. Under the lock.
HRESULT ReadMediumLayoutLocked(burn::burn_drive* drive, MediumLayout* layout, QString* error);

// Reads `size` bytes at `byteAddress`; false unless all of them were read. Under the lock.
bool ReadDriveBytesLocked(burn::burn_drive* drive, std::int64_t byteAddress, char* data, std::int64_t size);

// The medium in the drive of `grab`, which offers `profiles` (MMC profile numbers).
std::unique_ptr<IMediumAccess> NewMmcMedium(std::shared_ptr<DriveGrab> grab, std::vector<int> profiles);

}  // namespace zel
