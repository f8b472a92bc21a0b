#pragma once
// Writing one session through libburn, for a drive whose medium the data writer has opened.
//
// Overwritable media (DVD+RW, DVD-RAM, BD-RE, formatted DVD-RW, stdio files) carry sessions the
// way virtual media do: the first at sector 0, each later one at the end of the image rounded up
// to 32 sectors, made visible by rewriting the 64 KiB header at sector 0 after its data. A write
// that is cancelled or fails there leaves the earlier sessions visible; on sequential media
// (CD-R, DVD±R, BD-R) the drive decides what an interrupted session leaves, often a damaged
// track.

#include "platform/PlatformBackend.h"
#include "platform/mmc/MmcDriveGrab.h"

#include <QString>

namespace zel {

// Writes the session of `stream` through the drive of `grab`, reporting through `monitor`, then
// verifies it at `verification`; `close` closes a sequential medium after it. Fails with `error`
// set when the session was not written or not verified. Runs on the data writer's event thread.
HRESULT WriteMmcSession(DriveGrab& grab, IImageStream& stream, bool close, VerificationLevel verification,
                        IWriteMonitor& monitor, QString* error);

}  // namespace zel
