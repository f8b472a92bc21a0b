#pragma once
// The files of a virtual medium: the image file itself, the state file beside it and the
// journal of a session being committed.

#include "platform/virtual/VirtualRecorders.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zel {

struct VirtualMediumRecord {
  std::int32_t mediaType = kMediaTypeDvdPlusR;
  std::int64_t capacitySectors = 0;
  VirtualMediumState state = VirtualMediumState::kBlank;
  bool damaged = false;
  bool writeProtected = false;
  std::vector<VirtualSession> sessions;

  // The sector after the last session, 0 without sessions.
  std::int64_t EndSector() const;
  // Where the next session starts: 0 on a blank medium, else the end rounded up to
  // kVirtualSessionAlignment.
  std::int64_t NextWritableSector() const;
  std::int64_t FreeSectors() const;
};

QString MediumStatePath(const QString& mediumFile);
QString MediumJournalPath(const QString& mediumFile);
// The file a process that has the medium in one of its recorders holds a shared lock on.
QString MediumPresencePath(const QString& mediumFile);

// An flock on a file, given up when the last holder lets go. Within one process each file has one
// lock of each kind, shared by all who take it, so only other processes are kept out.
class MediumFileLock {
 public:
  enum class Kind { kShared, kExclusive };
  // The lock, taken without waiting (the file is created if needed). Nothing when another
  // process holds a conflicting lock (`*inUse` set) or the file cannot be opened or locked.
  static std::shared_ptr<MediumFileLock> Take(const QString& path, Kind kind, bool* inUse);
  MediumFileLock(const MediumFileLock&) = delete;
  MediumFileLock& operator=(const MediumFileLock&) = delete;
  ~MediumFileLock();

 private:
  explicit MediumFileLock(int fd) : fd_(fd) {}
  int fd_;
};

QByteArray SerializeMediumRecord(const VirtualMediumRecord& record);
bool ParseMediumRecord(const QByteArray& text, VirtualMediumRecord* record, QString* error);

// Reads the state file after finishing a commit that a crash interrupted. `*record` is empty
// when the medium has no state file yet.
bool LoadMediumRecord(const QString& mediumFile, std::optional<VirtualMediumRecord>* record, QString* error);
// What a medium without a state file holds: blank when the file is missing or empty, one
// session from sector 0 when it holds an ISO 9660 image, damaged otherwise.
VirtualMediumRecord MediumRecordFromContent(const QString& mediumFile, std::int32_t mediaType,
                                            std::int64_t capacitySectors);
// Whether the open medium `fd` holds what `record` lists: a primary volume descriptor at sector
// 16 of each session, whose volume space ends inside that session (a session at sector 0 may
// carry the copy of the latest session's descriptors instead), and nothing recorded past the
// last session's end: the descriptors at sector 16 (the latest session's) end inside it, or are
// not there when the table lists no session. A blank record discards the file's content, so it
// agrees with any file. When they part, `*why` says where.
bool MediumAgreesWithRecord(int fd, const VirtualMediumRecord& record, QString* why);
// The same for the medium file at `mediumFile`; a file that cannot be read disagrees.
bool MediumFileAgreesWithRecord(const QString& mediumFile, const VirtualMediumRecord& record, QString* why);
// Marks `record` damaged (and logs why) when the medium file does not agree with it.
void MarkDamagedUnlessAgreeing(const QString& mediumFile, VirtualMediumRecord* record);
// Reads a medium's sectors through a descriptor; closes it when it was handed over to the reader.
class MediumSectorReader final : public ISectorReader {
 public:
  enum class Ownership { Borrowed, Owned };
  MediumSectorReader(int fd, Ownership ownership) : fd_(fd), owned_(ownership == Ownership::Owned) {}
  MediumSectorReader(const MediumSectorReader&) = delete;
  MediumSectorReader& operator=(const MediumSectorReader&) = delete;
  ~MediumSectorReader() override;
  HRESULT ReadSectors(std::int64_t lba, std::int32_t count, std::uint8_t* buffer) override;
  bool ReadsConcurrently() const override { return true; }

 private:
  int fd_;
  bool owned_;
};

// Replaces the state file atomically and durably.
bool SaveMediumRecord(const QString& mediumFile, const VirtualMediumRecord& record, QString* error);
// After the session data is on disk: records the new state, writing `header` (if not empty) at
// sector 0 of the open medium `fd` under the protection of the journal. On failure
// `*rollbackSafe` tells whether the medium is still in its previous state (the new data may be
// cut off again); when false the journal completes the commit the next time the medium is
// loaded, so `record` is what the medium holds.
bool CommitMediumSession(int fd, const QString& mediumFile, const VirtualMediumRecord& record,
                         const QByteArray& header, QString* error, bool* rollbackSafe);

}  // namespace zel
