#pragma once
// The virtual backend: the recorders of VirtualRecorders.h as the platform hands them out.

#include "platform/PlatformBackend.h"

namespace zel {

// Owns the unique ids that start with kVirtualRecorderIdPrefix. Thread-safe.
IRecorderBackend& VirtualRecorderBackend();

}  // namespace zel
