#pragma once
// Inside the virtual backend: the process-wide list of virtual recorders that the configuration
// functions of VirtualRecorders.h change and the recorder objects read.

#include "platform/virtual/VirtualMedium.h"
#include "platform/virtual/VirtualRecorders.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zel {

struct VirtualEntry {
  QString name;
  QString product;
  QString mediumFile;
  std::int64_t writeSpeed = 0;
  bool trayClosesAfterEject = true;
  bool trayOpen = false;
  bool writing = false;
  VirtualMediumRecord record;
  std::atomic<bool> removed{false};
  // Held while the recorder exists, so that no other process moves the medium aside.
  std::shared_ptr<MediumFileLock> presence;
  // Held by the opened media of the recorder: no other process writes the medium meanwhile.
  std::weak_ptr<MediumFileLock> writer;
};

// Every field of every entry is read and changed under this lock; `removed` may also be read
// without it.
std::mutex& VirtualRegistryLock();
// The recorders in the order they were added; under the lock.
std::vector<std::shared_ptr<VirtualEntry>>& VirtualEntriesLocked();
std::shared_ptr<VirtualEntry> FindVirtualEntryLocked(const QString& name);

bool HasMedium(const VirtualEntry& entry);
QString VirtualUniqueIdOf(const QString& name);
// The types a virtual recorder writes: every type that is not read-only.
std::vector<std::int32_t> WritableVirtualMediaTypes();

// Adds the recorder "dvd" with a blank DVD+R in the default folder, moving a medium written in
// an earlier run aside first ("dvd-<yyyyMMdd-HHmmss>.iso" and its state file). When another
// process holds "dvd.iso" the recorder takes "dvd-2.iso" (or the next free number) instead.
// Each of these steps leaves a sentence in `notices`.
bool AddDefaultVirtualRecorder(QStringList* notices, QString* error);

}  // namespace zel
