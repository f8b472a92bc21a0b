#pragma once
// libburn as the real-drive backend uses it: its start, the one lock every libburn call runs
// under, and its message queue.

#include <libburn/libburn.h>

#include <QString>

#include <cstdint>
#include <mutex>

namespace zel {

// Held around every libburn call; recursive, so a step may call another that takes it too.
std::recursive_mutex& LibburnLock();

// Starts libburn once; false when it cannot start. Under the lock.
bool StartLibburnLocked();

// Empties libburn's message queue, keeping the texts of errors and counting the write threads
// that ended. Under the lock.
void DrainLibburnMessagesLocked();

// The error messages libburn queued since the last call, for error texts. Under the lock.
QString TakeLibburnMessagesLocked();

// How many of libburn's write threads have ended so far, as drained from its messages. Under
// the lock.
std::uint64_t WriteThreadsEndedLocked();
// How many messages of severity FAILURE or worse libburn has queued so far, as drained. Under
// the lock.
std::uint64_t LibburnFailuresLocked();

}  // namespace zel
