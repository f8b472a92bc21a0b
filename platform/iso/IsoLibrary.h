#pragma once
// libisofs as this room uses it: its header, its start and its message queue.

// libisofs' header uses the fixed-width and system types without declaring them.
#include <sys/types.h>

#include <cstdint>

// The image stream is read through libisofs' copy of the libburn source declaration, so every
// file of the room includes libisofs through here.
#ifndef LIBISOFS_WITHOUT_LIBBURN
#define LIBISOFS_WITHOUT_LIBBURN
#endif
#include <libisofs/libisofs.h>

namespace zel {

// Starts libisofs once per process; any thread.
void InitIsoLibrary();

// Empties libisofs' message queue; with `log` each message goes to the run log.
void TakeIsoMessages(bool log);

}  // namespace zel
