#pragma once
// The real-drive backend: the machine's drives as libburn scans them, and libburn's stdio:
// pseudo-drives by address.

#include "platform/PlatformBackend.h"

namespace zel {

// Owns every unique id (the virtual backend is asked first). Thread-safe.
IRecorderBackend& MmcRecorderBackend();

}  // namespace zel
