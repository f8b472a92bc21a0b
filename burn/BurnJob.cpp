/*
 * Holds one worker entry for the whole process, BurnWorker until a caller sets another; a mutex
 * guards both access functions, and readers get a copy they can use after the lock is released.
 */
#include "burn/BurnJob.h"

#include "burn/BurnWorker.h"

#include <mutex>
#include <utility>

namespace zel {

namespace {

std::mutex& EntryLock() {
  static std::mutex lock;
  return lock;
}

BurnWorkerEntry& Entry() {
  static BurnWorkerEntry entry = &BurnWorker;
  return entry;
}

}  // namespace

void SetBurnWorkerEntry(BurnWorkerEntry entry) {
  std::lock_guard<std::mutex> hold(EntryLock());
  Entry() = std::move(entry);
}

BurnWorkerEntry GetBurnWorkerEntry() {
  std::lock_guard<std::mutex> hold(EntryLock());
  return Entry();
}

}  // namespace zel
