// The virtual recorders' registry and configuration: the process-wide list of recorders, the
// functions of VirtualRecorders.h that add, change and remove them, and the media-type table.

#include "platform/virtual/VirtualRegistry.h"
#include "platform/DeviceNotifier.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cstring>
#include <limits>

namespace zel {

namespace {

// The same bound as the pattern in IsValidName, one leading character plus up to 63 more; change
// both together.
constexpr int kMaxNameLength = 64;
constexpr char kDefaultRecorderName[] = "dvd";
constexpr char kMediumFolderName[] = "ZelBurnCtlUI/VirtualMedia";

struct MediaTypeInfo {
  std::int32_t type;
  const char* token;
  // Counted in sectors; it becomes the capacity of a medium whose type changes when the caller
  // names no capacity.
  std::int64_t capacity;
  // A read-only type can't be blank or appendable: ApplyMediumSettings and InsertVirtualMedium
  // both make such a medium closed.
  bool readOnly;
};

// Each type and each token stands here once, and lookups take the first match. The
// kMediaTypeUnknown row has to stay, because DefaultCapacitySectors dereferences it without a
// check.
constexpr MediaTypeInfo kMediaTypes[] = {
    {kMediaTypeUnknown, "UNKNOWN", 2295104, false},
    {kMediaTypeCdRom, "CD-ROM", 359846, true},
    {kMediaTypeCdR, "CD-R", 359846, false},
    {kMediaTypeCdRw, "CD-RW", 359846, false},
    {kMediaTypeDvdRom, "DVD-ROM", 2295104, true},
    {kMediaTypeDvdRam, "DVD-RAM", 2236704, false},
    {kMediaTypeDvdPlusR, "DVD+R", 2295104, false},
    {kMediaTypeDvdPlusRw, "DVD+RW", 2295104, false},
    {kMediaTypeDvdPlusRDualLayer, "DVD+R-DL", 4173824, false},
    {kMediaTypeDvdDashR, "DVD-R", 2298496, false},
    {kMediaTypeDvdDashRw, "DVD-RW", 2298496, false},
    {kMediaTypeDvdDashRDualLayer, "DVD-R-DL", 4171712, false},
    {kMediaTypeDisk, "DISK", 2295104, false},
    {kMediaTypeDvdPlusRwDualLayer, "DVD+RW-DL", 4173824, false},
    {kMediaTypeHdDvdRom, "HD-DVD-ROM", 7324218, true},
    {kMediaTypeHdDvdR, "HD-DVD-R", 7324218, false},
    {kMediaTypeHdDvdRam, "HD-DVD-RAM", 9765625, false},
    {kMediaTypeBdRom, "BD-ROM", 12219392, true},
    {kMediaTypeBdR, "BD-R", 12219392, false},
    {kMediaTypeBdRe, "BD-RE", 12219392, false},
};

// Returns null for a number that isn't in the table, so callers test the result before using it.
const MediaTypeInfo* FindMediaType(std::int32_t type) {
  for (const MediaTypeInfo& info : kMediaTypes) {
    if (info.type == type) return &info;
  }
  return nullptr;
}

// A type missing from the table counts as writable here; ApplyMediumSettings refuses such a type
// before it can be set.
bool IsReadOnlyType(std::int32_t type) {
  const MediaTypeInfo* info = FindMediaType(type);
  return info != nullptr && info->readOnly;
}

// Every field of every entry is read and changed under this lock; `removed` may also be read
// without it.
std::mutex g_lock;
// Entries are shared pointers, so whoever still holds one keeps a valid object after it has been
// erased from this list; `removed` tells them about it.
std::vector<std::shared_ptr<VirtualEntry>> g_entries;

// Copies the entry into a value the caller can keep after unlocking. The caller must hold the lock
// while this runs.
VirtualRecorderInfo InfoLocked(const VirtualEntry& entry) {
  VirtualRecorderInfo info;
  info.name = entry.name;
  info.uniqueId = VirtualUniqueIdOf(entry.name);
  info.product = entry.product;
  info.mediumFile = entry.mediumFile;
  info.mediaType = entry.record.mediaType;
  info.capacitySectors = entry.record.capacitySectors;
  info.state = entry.record.state;
  info.damaged = entry.record.damaged;
  info.writeProtected = entry.record.writeProtected;
  info.writeSpeed = entry.writeSpeed;
  info.trayOpen = entry.trayOpen;
  info.trayClosesAfterEject = entry.trayClosesAfterEject;
  info.writing = entry.writing;
  info.mediaStateBits = VirtualMediaStateBits(entry.record.state, entry.record.damaged,
                                              entry.record.writeProtected, entry.trayOpen);
  // An open tray or an absent medium gives zero free sectors, while the sessions and the next
  // writable sector below are still reported from the record.
  info.freeSectors = HasMedium(entry) ? entry.record.FreeSectors() : 0;
  info.nextWritableSector = entry.record.NextWritableSector();
  info.sessions = entry.record.sessions;
  return info;
}

// Returns false so that a caller can report and leave in one statement; a null `error` just drops
// the text.
bool Fail(QString* error, const QString& text) {
  if (error != nullptr) *error = text;
  return false;
}

bool IsValidName(const QString& name) {
  // The name becomes part of a file name and of the unique id, so a slash or a space is refused,
  // and a dot can't come first: "dvd.2" passes, ".dvd" doesn't.
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,63}$"));
  return name.size() <= kMaxNameLength && pattern.match(name).hasMatch();
}

// ChangeVirtualRecorder uses this twice: such a change is refused during a write, and it is the
// kind that gets saved to disk. Product, write speed and tray behaviour don't count.
bool TouchesMedium(const VirtualRecorderSettings& s) {
  return s.mediaType || s.capacitySectors || s.state || s.damaged || s.writeProtected || s.mediumFile;
}

// Applies the medium fields of `s` to `record`, or nothing when one of them is refused.
bool ApplyMediumSettings(VirtualMediumRecord* record, const VirtualRecorderSettings& s, QString* error) {
  // All work is done on a copy that is stored only at the end, so a refusal halfway leaves the
  // caller's record as it was.
  VirtualMediumRecord r = *record;
  if (s.mediaType) {
    const MediaTypeInfo* info = FindMediaType(*s.mediaType);
    if (info == nullptr) return Fail(error, QStringLiteral("unknown media type %1").arg(*s.mediaType));
    // Setting the type the medium already has keeps its present capacity, even one that was set by
    // hand.
    if (*s.mediaType != r.mediaType && !s.capacitySectors) {
      // The new type's usual capacity applies unless the medium is already filled beyond it. With
      // 500000 as the next writable sector, a change to CD-R gives 500000 and not 359846.
      r.capacitySectors = std::max(info->capacity, r.NextWritableSector());
    }
    r.mediaType = *s.mediaType;
  }
  if (s.state) {
    r.state = *s.state;
    // A blank medium has no sessions. Clearing them before the capacity check below lets one call
    // blank a medium and shrink it under its former content.
    if (r.state == VirtualMediumState::kBlank) r.sessions.clear();
  }
  if (s.damaged) r.damaged = *s.damaged;
  if (s.writeProtected) r.writeProtected = *s.writeProtected;
  if (s.capacitySectors) {
    // Zero and negative counts are refused, and the upper bound keeps the sector count within 32
    // signed bits.
    if (*s.capacitySectors < 1 || *s.capacitySectors > std::numeric_limits<std::int32_t>::max()) {
      return Fail(error, QStringLiteral("capacity %1 is out of range").arg(*s.capacitySectors));
    }
    r.capacitySectors = *s.capacitySectors;
  }
  // Checked after type, state and capacity have been applied, so it judges the final combination
  // whichever of them was changed.
  if (r.capacitySectors < r.EndSector()) {
    return Fail(error, QStringLiteral("capacity %1 is below the %2 sectors already written")
                           .arg(r.capacitySectors)
                           .arg(r.EndSector()));
  }
  // This rule needs the final type and state, so it comes last. Turning a blank DVD+R into a
  // DVD-ROM without naming a state closes it quietly, but asking for a blank DVD-ROM in the same
  // call is an error.
  if (IsReadOnlyType(r.mediaType) &&
      (r.state == VirtualMediumState::kBlank || r.state == VirtualMediumState::kAppendable)) {
    if (s.state) {
      return Fail(error, QStringLiteral("a %1 medium cannot be %2")
                             .arg(VirtualMediaTypeToken(r.mediaType), r.state == VirtualMediumState::kBlank
                                                                          ? QStringLiteral("blank")
                                                                          : QStringLiteral("appendable")));
    }
    r.state = VirtualMediumState::kClosed;
  }
  *record = r;
  return true;
}

// An empty path means the same as none: recorder "dvd" then gets "dvd.iso" in the default folder.
// A given path is made absolute, because the registry detects a shared medium by comparing these
// strings.
QString ResolveMediumFile(const QString& name, const std::optional<QString>& file) {
  if (file && !file->isEmpty()) return QFileInfo(*file).absoluteFilePath();
  return DefaultVirtualMediumFolder() + QLatin1Char('/') + name + QStringLiteral(".iso");
}

// Creates the folder if needed, then reads the saved record. A successful load that leaves
// `loaded` empty means there is no record, and one is then derived from the file's content, as a
// DVD+R of 2295104 sectors.
bool LoadMedium(const QString& mediumFile, VirtualMediumRecord* record, QString* error) {
  if (!QDir().mkpath(QFileInfo(mediumFile).absolutePath())) {
    return Fail(error, QStringLiteral("cannot create the folder of %1").arg(mediumFile));
  }
  std::optional<VirtualMediumRecord> loaded;
  QString loadError;
  if (!LoadMediumRecord(mediumFile, &loaded, &loadError)) return Fail(error, loadError);
  *record = loaded ? *loaded
                   : MediumRecordFromContent(mediumFile, kMediaTypeDvdPlusR,
                                             DefaultCapacitySectors(kMediaTypeDvdPlusR));
  return true;
}

// Callers invoke this after giving up g_lock. The mutex isn't recursive, so a listener that
// queried the registry on the same thread would otherwise block forever.
void Raise(DeviceArrival::Kind kind, const QString& name) {
  RaiseDeviceArrival(DeviceArrival{kind, VirtualUniqueIdOf(name)});
}

}  // namespace

std::mutex& VirtualRegistryLock() { return g_lock; }

// The caller must hold VirtualRegistryLock() for as long as it uses the reference, not just during
// the call.
std::vector<std::shared_ptr<VirtualEntry>>& VirtualEntriesLocked() { return g_entries; }

// The comparison is case-sensitive. The returned pointer keeps the entry alive after unlocking,
// but its fields still need the lock.
std::shared_ptr<VirtualEntry> FindVirtualEntryLocked(const QString& name) {
  for (const auto& entry : g_entries) {
    if (entry->name == name) return entry;
  }
  return nullptr;
}

// An open tray hides the medium without touching its record, so closing the tray brings the same
// medium back.
bool HasMedium(const VirtualEntry& entry) {
  return !entry.trayOpen && entry.record.state != VirtualMediumState::kNoMedium;
}

QString VirtualUniqueIdOf(const QString& name) { return QLatin1String(kVirtualRecorderIdPrefix) + name; }

// The unknown type is left out too, although its row isn't marked read-only.
std::vector<std::int32_t> WritableVirtualMediaTypes() {
  std::vector<std::int32_t> types;
  for (const MediaTypeInfo& info : kMediaTypes) {
    if (!info.readOnly && info.type != kMediaTypeUnknown) types.push_back(info.type);
  }
  return types;
}

// Checks the cheap conditions under the lock, prepares the medium's files without it, then locks
// again to publish the finished entry. Until that last step no other thread can see the entry, so
// its fields are filled in without locking.
bool AddVirtualRecorder(const QString& name, const VirtualRecorderSettings& settings, QString* error) {
  if (!IsValidName(name)) return Fail(error, QStringLiteral("bad recorder name \"%1\"").arg(name));
  if (settings.writeSpeed && *settings.writeSpeed < 0) {
    return Fail(error, QStringLiteral("write speed %1 is out of range").arg(*settings.writeSpeed));
  }
  auto entry = std::make_shared<VirtualEntry>();
  entry->name = name;
  entry->mediumFile = ResolveMediumFile(name, settings.mediumFile);
  bool inUse = false;
  // Taken before the medium is read, so the presence already covers the setup. The entry owns it,
  // and an early return drops it together with the entry.
  entry->presence =
      MediumFileLock::Take(MediumPresencePath(entry->mediumFile), MediumFileLock::Kind::kShared, &inUse);
  {
    std::lock_guard lock(g_lock);
    if (FindVirtualEntryLocked(name))
      return Fail(error, QStringLiteral("a recorder \"%1\" exists already").arg(name));
    // Two recorders with separate records over one file would overwrite each other's state, so a
    // path may belong to one entry only.
    for (const auto& other : g_entries) {
      if (other->mediumFile == entry->mediumFile) {
        return Fail(
            error, QStringLiteral("%1 is the medium of recorder \"%2\"").arg(entry->mediumFile, other->name));
      }
    }
  }
  VirtualMediumRecord record;
  if (!LoadMedium(entry->mediumFile, &record, error)) return false;
  // Settings go on top of what the file already holds: a field the caller leaves out keeps its
  // loaded value.
  if (!ApplyMediumSettings(&record, settings, error)) return false;
  QString saveError;
  if (!SaveMediumRecord(entry->mediumFile, record, &saveError)) return Fail(error, saveError);
  // Only here, not in the saved table: the mark follows from the table and the medium.
  MarkDamagedUnlessAgreeing(entry->mediumFile, &record);
  entry->record = record;
  // The default name uses the type after the settings were applied, for example "Virtual DVD+R".
  // It is fixed here and doesn't follow later type changes.
  entry->product =
      settings.product.value_or(QStringLiteral("Virtual ") + VirtualMediaTypeToken(record.mediaType));
  entry->writeSpeed = settings.writeSpeed.value_or(0);
  entry->trayClosesAfterEject = settings.trayClosesAfterEject.value_or(true);
  {
    std::lock_guard lock(g_lock);
    // The lock was released during the file work, so another thread may have added the same name
    // in the meantime.
    if (FindVirtualEntryLocked(name))
      return Fail(error, QStringLiteral("a recorder \"%1\" exists already").arg(name));
    g_entries.push_back(entry);
  }
  Raise(DeviceArrival::Kind::kDeviceAdded, name);
  return true;
}

// Builds the new medium path and record in local copies and stores them only after every check and
// the save have succeeded, so a failed change leaves the entry untouched. The lock is held
// throughout, file access included, so other registry calls wait.
bool ChangeVirtualRecorder(const QString& name, const VirtualRecorderSettings& changes, QString* error) {
  if (changes.writeSpeed && *changes.writeSpeed < 0) {
    return Fail(error, QStringLiteral("write speed %1 is out of range").arg(*changes.writeSpeed));
  }
  std::lock_guard lock(g_lock);
  std::shared_ptr<VirtualEntry> entry = FindVirtualEntryLocked(name);
  if (!entry) return Fail(error, QStringLiteral("no recorder \"%1\"").arg(name));
  // A running write depends on the record and the file, so they are frozen; the product, speed and
  // tray settings may still change.
  if (entry->writing && TouchesMedium(changes)) {
    return Fail(error, QStringLiteral("recorder \"%1\" is writing").arg(name));
  }
  QString mediumFile = entry->mediumFile;
  VirtualMediumRecord record = entry->record;
  if (changes.mediumFile) {
    mediumFile = ResolveMediumFile(name, changes.mediumFile);
    for (const auto& other : g_entries) {
      // The entry itself is skipped, so naming the file it already uses isn't a conflict.
      if (other != entry && other->mediumFile == mediumFile) {
        return Fail(error,
                    QStringLiteral("%1 is the medium of recorder \"%2\"").arg(mediumFile, other->name));
      }
    }
    // Only a different file is loaded; otherwise the record in memory stays the starting point.
    if (mediumFile != entry->mediumFile && !LoadMedium(mediumFile, &record, error)) return false;
  }
  // Comes after a possible load, so the other settings of the same call apply to the new medium
  // and not to the one being left.
  if (!ApplyMediumSettings(&record, changes, error)) return false;
  if (TouchesMedium(changes)) {
    QString saveError;
    if (!SaveMediumRecord(mediumFile, record, &saveError)) return Fail(error, saveError);
  }
  if (mediumFile != entry->mediumFile) {
    bool inUse = false;
    // Swapped only after the save, so a failed change keeps the lock on the old medium. The
    // assignment takes the new lock before it lets go of the old one.
    entry->presence =
        MediumFileLock::Take(MediumPresencePath(mediumFile), MediumFileLock::Kind::kShared, &inUse);
  }
  // Runs after the save so that a mark set here isn't written to the file. A change of only the
  // product or speed leaves the existing mark alone.
  if (mediumFile != entry->mediumFile || TouchesMedium(changes))
    MarkDamagedUnlessAgreeing(mediumFile, &record);
  entry->mediumFile = mediumFile;
  entry->record = record;
  if (changes.product) entry->product = *changes.product;
  if (changes.writeSpeed) entry->writeSpeed = *changes.writeSpeed;
  if (changes.trayClosesAfterEject) entry->trayClosesAfterEject = *changes.trayClosesAfterEject;
  return true;
}

// Takes the recorder out of the list but leaves its medium and state file on disk. Objects that
// still hold the entry see `removed` and must not expect to find it by name again.
bool RemoveVirtualRecorder(const QString& name, QString* error) {
  std::lock_guard lock(g_lock);
  const auto it = std::find_if(g_entries.begin(), g_entries.end(),
                               [&](const auto& entry) { return entry->name == name; });
  if (it == g_entries.end()) return Fail(error, QStringLiteral("no recorder \"%1\"").arg(name));
  (*it)->removed = true;
  (*it)->presence.reset();
  g_entries.erase(it);
  return true;
}

void RemoveAllVirtualRecorders() {
  std::lock_guard lock(g_lock);
  for (const auto& entry : g_entries) {
    entry->removed = true;
    // Released explicitly, because someone else may still hold the entry and would keep the medium
    // claimed with it.
    entry->presence.reset();
  }
  g_entries.clear();
}

// Like the setters below, it fills one field and leaves the others unset, which
// ChangeVirtualRecorder reads as unchanged.
bool SetVirtualRecorderProduct(const QString& name, const QString& product, QString* error) {
  VirtualRecorderSettings s;
  s.product = product;
  return ChangeVirtualRecorder(name, s, error);
}
// No capacity is passed, so a real change of type also changes the capacity: an empty CD-R of
// 359846 sectors becomes a BD-R of 12219392.
bool SetVirtualMediaType(const QString& name, std::int32_t mediaType, QString* error) {
  VirtualRecorderSettings s;
  s.mediaType = mediaType;
  return ChangeVirtualRecorder(name, s, error);
}
// Fails when the value lies below what is already written.
bool SetVirtualCapacity(const QString& name, std::int64_t sectors, QString* error) {
  VirtualRecorderSettings s;
  s.capacitySectors = sectors;
  return ChangeVirtualRecorder(name, s, error);
}
// Setting the blank state discards the recorded sessions.
bool SetVirtualMediumState(const QString& name, VirtualMediumState state, QString* error) {
  VirtualRecorderSettings s;
  s.state = state;
  return ChangeVirtualRecorder(name, s, error);
}
bool SetVirtualDamaged(const QString& name, bool damaged, QString* error) {
  VirtualRecorderSettings s;
  s.damaged = damaged;
  return ChangeVirtualRecorder(name, s, error);
}
bool SetVirtualWriteProtected(const QString& name, bool writeProtected, QString* error) {
  VirtualRecorderSettings s;
  s.writeProtected = writeProtected;
  return ChangeVirtualRecorder(name, s, error);
}
// Allowed during a write; a negative speed is refused.
bool SetVirtualWriteSpeed(const QString& name, std::int64_t sectorsPerSecond, QString* error) {
  VirtualRecorderSettings s;
  s.writeSpeed = sectorsPerSecond;
  return ChangeVirtualRecorder(name, s, error);
}

// With trayClosesAfterEject the tray ends up closed again and the medium is announced as newly
// inserted. Without it the tray stays open, and no arrival is raised until InsertVirtualMedium.
bool EjectVirtualMedium(const QString& name, QString* error) {
  bool reinserted = false;
  {
    std::lock_guard lock(g_lock);
    std::shared_ptr<VirtualEntry> entry = FindVirtualEntryLocked(name);
    if (!entry) return Fail(error, QStringLiteral("no recorder \"%1\"").arg(name));
    if (entry->writing) return Fail(error, QStringLiteral("recorder \"%1\" is writing").arg(name));
    entry->trayOpen = !entry->trayClosesAfterEject;
    // Worked out under the lock, since the entry may change before the event is raised. An empty
    // drive announces nothing.
    reinserted = entry->trayClosesAfterEject && entry->record.state != VirtualMediumState::kNoMedium;
  }
  if (reinserted) Raise(DeviceArrival::Kind::kMediumInserted, name);
  return true;
}

// Closes the tray over the medium that is there, or creates a fresh one when the state is
// kNoMedium. The arrival is raised on every success, even if the tray was closed already.
bool InsertVirtualMedium(const QString& name, QString* error) {
  {
    std::lock_guard lock(g_lock);
    std::shared_ptr<VirtualEntry> entry = FindVirtualEntryLocked(name);
    if (!entry) return Fail(error, QStringLiteral("no recorder \"%1\"").arg(name));
    if (entry->writing) return Fail(error, QStringLiteral("recorder \"%1\" is writing").arg(name));
    if (entry->record.state == VirtualMediumState::kNoMedium) {
      // Changed as a copy, so if the save fails the drive stays empty and the tray stays as it
      // was. Type and capacity carry over to the new medium.
      VirtualMediumRecord record = entry->record;
      record.state =
          IsReadOnlyType(record.mediaType) ? VirtualMediumState::kClosed : VirtualMediumState::kBlank;
      record.sessions.clear();
      record.damaged = record.writeProtected = false;
      QString saveError;
      if (!SaveMediumRecord(entry->mediumFile, record, &saveError)) return Fail(error, saveError);
      entry->record = record;
    }
    entry->trayOpen = false;
  }
  Raise(DeviceArrival::Kind::kMediumInserted, name);
  return true;
}

std::optional<VirtualRecorderInfo> FindVirtualRecorder(const QString& name) {
  std::lock_guard lock(g_lock);
  std::shared_ptr<VirtualEntry> entry = FindVirtualEntryLocked(name);
  if (!entry) return std::nullopt;
  return InfoLocked(*entry);
}

// The entries are copied under one lock, so the list shows a single moment and keeps the order in
// which recorders were added.
std::vector<VirtualRecorderInfo> ListVirtualRecorders() {
  std::lock_guard lock(g_lock);
  std::vector<VirtualRecorderInfo> list;
  for (const auto& entry : g_entries) list.push_back(InfoLocked(*entry));
  return list;
}

namespace {

// Moves a written default medium aside ("dvd-20240131-101500.iso" and its state), like a burned
// disc taken out of the drive, so the default recorder starts with a blank one.
bool SetAsideWrittenMedium(const QString& mediumFile, QString* movedTo, QString* error) {
  std::optional<VirtualMediumRecord> record;
  QString loadError;
  if (!LoadMediumRecord(mediumFile, &record, &loadError)) return Fail(error, loadError);
  // With a record, any session or any state other than blank counts as written. Without one the
  // file size decides, and a missing file has size 0.
  const bool written = record ? !record->sessions.empty() || record->state != VirtualMediumState::kBlank
                              : QFileInfo(mediumFile).size() > 0;
  // Success with `movedTo` still empty tells the caller that nothing was moved.
  if (!written) return true;
  const QFileInfo info(mediumFile);
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString target;
  // The medium and its state file move as a pair, so both names must be free. If
  // "dvd-20240131-101500.iso" is taken, the next try is "dvd-20240131-101500-1.iso".
  for (int n = 0; target.isEmpty() || QFileInfo::exists(target) || QFileInfo::exists(MediumStatePath(target));
       ++n) {
    target = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('-') + stamp +
             (n > 0 ? QStringLiteral("-%1").arg(n) : QString()) + QStringLiteral(".iso");
  }
  // Either file may exist without the other, so each is tested before its rename. QFile::rename
  // doesn't overwrite an existing target.
  if (QFileInfo::exists(mediumFile) && !QFile::rename(mediumFile, target)) {
    return Fail(error, QStringLiteral("cannot move %1 aside").arg(mediumFile));
  }
  if (QFileInfo::exists(MediumStatePath(mediumFile)) &&
      !QFile::rename(MediumStatePath(mediumFile), MediumStatePath(target))) {
    return Fail(error, QStringLiteral("cannot move %1 aside").arg(MediumStatePath(mediumFile)));
  }
  *movedTo = target;
  return true;
}

// True when a recorder of another process has the medium, or is setting it up.
bool HeldByAnotherProcess(const QString& mediumFile, std::shared_ptr<MediumFileLock>* claim) {
  // Each recorder holds its presence as a shared lock, so asking for an exclusive one reveals
  // another holder. The lock obtained stays in `claim` and keeps others out while the caller moves
  // files.
  bool inUse = false;
  *claim = MediumFileLock::Take(MediumPresencePath(mediumFile), MediumFileLock::Kind::kExclusive, &inUse);
  return inUse;
}

}  // namespace

bool AddDefaultVirtualRecorder(QStringList* notices, QString* error) {
  const QString name = QLatin1String(kDefaultRecorderName);
  const QString usual = ResolveMediumFile(name, std::nullopt);
  if (!QDir().mkpath(QFileInfo(usual).absolutePath())) {
    return Fail(error, QStringLiteral("cannot create the folder of %1").arg(usual));
  }
  // A medium another process holds is never moved aside: the recorder takes the next free name.
  QString mediumFile = usual;
  std::shared_ptr<MediumFileLock> claim;
  // Tries "dvd.iso", "dvd-2.iso", "dvd-3.iso" and so on; each try replaces the previous claim.
  // Only the file name gets the number, the recorder is still called "dvd".
  for (int n = 2; HeldByAnotherProcess(mediumFile, &claim); ++n) {
    mediumFile = ResolveMediumFile(name + QStringLiteral("-%1").arg(n), std::nullopt);
  }
  if (mediumFile != usual) {
    notices->append(
        QStringLiteral("the default medium %1 is in use by another process; recorder \"%2\" uses %3")
            .arg(usual, name, mediumFile));
  }
  QString movedTo;
  if (!SetAsideWrittenMedium(mediumFile, &movedTo, error)) return false;
  if (!movedTo.isEmpty()) {
    notices->append(QStringLiteral("the default medium written earlier, %1, was moved aside to %2")
                        .arg(mediumFile, movedTo));
  }
  // Must go before AddVirtualRecorder, which takes a shared lock on the same medium and would
  // collide with this exclusive one.
  claim.reset();
  // An unwritten medium stays in place with its old record, so type, state and both flags are set
  // explicitly to get a usable blank DVD+R.
  VirtualRecorderSettings settings;
  settings.mediumFile = mediumFile;
  settings.mediaType = kMediaTypeDvdPlusR;
  settings.state = VirtualMediumState::kBlank;
  settings.damaged = false;
  settings.writeProtected = false;
  return AddVirtualRecorder(name, settings, error);
}

// A type that isn't in the table gets the capacity of the unknown type, 2295104 sectors.
std::int64_t DefaultCapacitySectors(std::int32_t mediaType) {
  const MediaTypeInfo* info = FindMediaType(mediaType);
  return info != nullptr ? info->capacity : FindMediaType(kMediaTypeUnknown)->capacity;
}

QString DefaultVirtualMediumFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') +
         QLatin1String(kMediumFolderName);
}

// Translates the state into the kMediaState bit set. An open tray or a missing medium gives
// unknown whatever the two flags say.
std::int32_t VirtualMediaStateBits(VirtualMediumState state, bool damaged, bool writeProtected,
                                   bool trayOpen) {
  constexpr std::int32_t kWritableBits = kMediaStateOverwriteOnly | kMediaStateBlank | kMediaStateAppendable;
  if (trayOpen) return kMediaStateUnknown;
  std::int32_t bits = kMediaStateUnknown;
  switch (state) {
    case VirtualMediumState::kNoMedium:
      return kMediaStateUnknown;
    case VirtualMediumState::kBlank:
      // A blank medium can also be appended to, so it carries both bits.
      bits = kMediaStateBlank | kMediaStateAppendable;
      break;
    case VirtualMediumState::kAppendable:
      bits = kMediaStateAppendable;
      break;
    case VirtualMediumState::kClosed:
      bits = kMediaStateFinalized;
      break;
  }
  // Damage and write protection each take away every bit that promises writing but keep the
  // finalized one: a damaged blank medium reports only damaged, a damaged closed one finalized and
  // damaged. With both flags set, both marks appear.
  if (damaged) bits = (bits & ~kWritableBits) | kMediaStateDamaged;
  if (writeProtected) bits = (bits & ~kWritableBits) | kMediaStateWriteProtected;
  return bits;
}

// Gives an empty string for a type that isn't in the table.
QString VirtualMediaTypeToken(std::int32_t mediaType) {
  const MediaTypeInfo* info = FindMediaType(mediaType);
  return info != nullptr ? QString::fromLatin1(info->token) : QString();
}

// Accepts a token in any letter case, such as "cd-r", or else the type's decimal number.
std::optional<std::int32_t> VirtualMediaTypeFromToken(const QString& token) {
  for (const MediaTypeInfo& info : kMediaTypes) {
    if (token.compare(QLatin1String(info.token), Qt::CaseInsensitive) == 0) return info.type;
  }
  bool ok = false;
  const int number = token.toInt(&ok);
  // A number counts only if the table has it, so the result can be passed on as a valid type.
  if (ok && FindMediaType(number) != nullptr) return number;
  return std::nullopt;
}
}  // namespace zel
