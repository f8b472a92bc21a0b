/*
 * Keeps a virtual medium's image file and its table of sessions in step, even across a crash. A
 * commit that rewrites the header puts a journal on disk first, then the header, then the state
 * file, and removes the journal last; loading replays a journal it finds before it reads the state
 * file. Without a state file, a table can be derived from the volume descriptor in the image, and
 * a loaded table can be checked against such descriptors. A record marked damaged reports no free
 * sectors, so a mismatch leaves no room for another session.
 */
#include "platform/virtual/VirtualMedium.h"

#include "core/RunLog.h"
#include "platform/SessionHeader.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace zel {

namespace {

constexpr char kStateSuffix[] = ".state";
constexpr char kJournalSuffix[] = ".journal";
constexpr char kTempSuffix[] = ".tmp";
constexpr char kLockSuffix[] = ".lock";
constexpr char kFormatLine[] = "format=1";
constexpr QByteArrayView kJournalMagic = "ZELBURN-JOURNAL-1\n";
// Keys of the state file, one "key=value" line each; sessions are "session=<start> <sectors>".
constexpr char kKeyType[] = "type";
constexpr char kKeyCapacity[] = "capacity";
constexpr char kKeyState[] = "state";
constexpr char kKeyDamaged[] = "damaged";
constexpr char kKeyWriteProtected[] = "write-protected";
constexpr char kKeySession[] = "session";

struct StateName {
  VirtualMediumState state;
  const char* text;
};
// Serves both directions, writing and parsing. A state without an entry here would be saved
// without its "state" line, and ParseMediumRecord would then refuse the file as incomplete.
constexpr StateName kStateNames[] = {
    {VirtualMediumState::kNoMedium, "none"},
    {VirtualMediumState::kBlank, "blank"},
    {VirtualMediumState::kAppendable, "appendable"},
    {VirtualMediumState::kClosed, "closed"},
};

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

QString SystemError(const QString& what, const QString& path, int error) {
  return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error)));
}

// pwrite may take fewer bytes than asked, so the loop moves all three cursors on by what was
// written; a call interrupted by a signal is simply repeated. The descriptor's own file position
// is neither used nor moved.
bool WriteAllAt(int fd, const char* data, std::int64_t size, std::int64_t offset, int* error) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, static_cast<size_t>(size), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return false;
    }
    data += n;
    size -= n;
    offset += n;
  }
  return true;
}

// A rename or an unlink changes the folder, not the file, so it survives a power loss for certain
// only once the folder itself has been synced.
bool SyncFolderOf(const QString& path) {
  const QByteArray folder = Native(QFileInfo(path).absolutePath());
  const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Written to a temporary file, synced and renamed over `path`, so `path` is always whole.
bool WriteFileDurably(const QString& path, const QByteArray& bytes, QString* error) {
  // The temporary file lies beside `path`, hence on the same file system, which rename needs to
  // replace the old file in one step.
  const QString temp = path + QLatin1String(kTempSuffix);
  const int fd = ::open(Native(temp).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = SystemError(QStringLiteral("cannot create"), temp, errno);
    return false;
  }
  int failure = 0;
  bool ok = WriteAllAt(fd, bytes.constData(), bytes.size(), 0, &failure);
  // The sync has to come before the rename: otherwise the new name could reach the disk ahead of
  // the bytes, and a crash would leave `path` empty or partial.
  if (ok && ::fsync(fd) != 0) {
    failure = errno;
    ok = false;
  }
  ::close(fd);
  if (ok && ::rename(Native(temp).constData(), Native(path).constData()) != 0) {
    failure = errno;
    ok = false;
  }
  if (!ok) {
    ::unlink(Native(temp).constData());
    *error = SystemError(QStringLiteral("cannot write"), path, failure);
    return false;
  }
  SyncFolderOf(path);
  return true;
}

// `header` starts at sector 0, so a range has the same offset in the buffer and in the file: one
// with `first` 16 is read from and written to byte 16 * kSectorSize. Writing the same header twice
// does no harm, which is what lets a journal be replayed after a commit that got part of the way.
bool ApplyHeader(int fd, const QByteArray& header, const QString& mediumFile, QString* error) {
  for (const SectorRange& range : HeaderSectorsToWrite(header)) {
    int failure = 0;
    if (!WriteAllAt(fd, header.constData() + range.first * kSectorSize, range.count * kSectorSize,
                    range.first * kSectorSize, &failure)) {
      *error = SystemError(QStringLiteral("cannot write the header of"), mediumFile, failure);
      return false;
    }
  }
  if (::fdatasync(fd) != 0) {
    *error = SystemError(QStringLiteral("cannot sync"), mediumFile, errno);
    return false;
  }
  return true;
}

bool ReadWholeFile(const QString& path, QByteArray* bytes) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  *bytes = file.readAll();
  // readAll returns whatever it got before an error, so only the file's error state tells a short
  // read from a whole one.
  return file.error() == QFileDevice::NoError;
}

// Finishes a commit whose journal survived: the header goes (again) to sector 0 and the state
// file gets the journal's record.
bool ReplayJournal(const QString& mediumFile, QString* error) {
  const QString journalPath = MediumJournalPath(mediumFile);
  if (!QFileInfo::exists(journalPath)) return true;
  QByteArray journal;
  if (!ReadWholeFile(journalPath, &journal)) {
    *error = QStringLiteral("cannot read %1").arg(journalPath);
    return false;
  }
  VirtualMediumRecord record;
  QString parseError;
  const qsizetype headerAt = kJournalMagic.size();
  // The layout is the magic line, kHeaderBytes of header, then the state file's text up to the
  // end. The magic is 18 bytes long, so the header starts at byte 18 and the text at 18 +
  // kHeaderBytes. The size is checked before the text is parsed.
  const bool whole = journal.startsWith(kJournalMagic) && journal.size() >= headerAt + kHeaderBytes &&
                     ParseMediumRecord(journal.mid(headerAt + kHeaderBytes), &record, &parseError);
  if (whole) {
    const QByteArray header = journal.mid(headerAt, kHeaderBytes);
    const int fd = ::open(Native(mediumFile).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      *error = SystemError(QStringLiteral("cannot open"), mediumFile, errno);
      return false;
    }
    const bool applied = ApplyHeader(fd, header, mediumFile, error);
    ::close(fd);
    // Returning here keeps the journal, so the next load tries again from the start. It may go
    // only when both the header and the state file are in place.
    if (!applied || !SaveMediumRecord(mediumFile, record, error)) return false;
  }
  // A journal is only ever renamed into place whole; one that does not parse is not ours.
  ::unlink(Native(journalPath).constData());
  SyncFolderOf(journalPath);
  return true;
}

// A blank medium (or none) is written over from its start: its file's content does not count.
bool HoldsNoSessions(const VirtualMediumRecord& record) {
  return record.state == VirtualMediumState::kBlank || record.state == VirtualMediumState::kNoMedium;
}

}  // namespace

std::int64_t VirtualMediumRecord::EndSector() const {
  return sessions.empty() ? 0 : sessions.back().startSector + sessions.back().sectors;
}

// With an alignment of 32, an end at sector 100 gives (100 + 31) / 32 * 32 = 128, while an end at
// 128 stays at 128.
std::int64_t VirtualMediumRecord::NextWritableSector() const {
  if (sessions.empty()) return 0;
  const std::int64_t end = EndSector();
  return (end + kVirtualSessionAlignment - 1) / kVirtualSessionAlignment * kVirtualSessionAlignment;
}

std::int64_t VirtualMediumRecord::FreeSectors() const {
  if (damaged) return 0;
  switch (state) {
    case VirtualMediumState::kNoMedium:
    case VirtualMediumState::kClosed:
      return 0;
    case VirtualMediumState::kBlank:
      return capacitySectors;
    case VirtualMediumState::kAppendable:
      // Rounding up can pass the capacity: with 1000 sectors, an end at 995 and an alignment of
      // 32, the next start would be 1024, and the difference of -24 becomes 0.
      return std::max<std::int64_t>(0, capacitySectors - NextWritableSector());
  }
  return 0;
}

QString MediumStatePath(const QString& mediumFile) { return mediumFile + QLatin1String(kStateSuffix); }
QString MediumPresencePath(const QString& mediumFile) { return mediumFile + QLatin1String(kLockSuffix); }

std::shared_ptr<MediumFileLock> MediumFileLock::Take(const QString& path, Kind kind, bool* inUse) {
  *inUse = false;
  static std::mutex mapLock;
  static std::map<std::pair<QString, Kind>, std::weak_ptr<MediumFileLock>> held;
  std::lock_guard guard(mapLock);
  const auto key = std::make_pair(path, kind);
  // An flock belongs to the open file, not to the process, so a second exclusive open of the same
  // path would be refused even in here. Handing out the lock already held avoids that. The map
  // keeps weak pointers, so an entry does not keep its lock alive.
  if (auto lock = held[key].lock()) return lock;
  const int fd = ::open(Native(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  if (::flock(fd, (kind == Kind::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    *inUse = errno == EWOULDBLOCK;
    ::close(fd);
    return nullptr;
  }
  std::shared_ptr<MediumFileLock> lock(new MediumFileLock(fd));
  held[key] = lock;
  return lock;
}

// Closing the descriptor gives up the flock; the lock file itself stays on disk.
MediumFileLock::~MediumFileLock() { ::close(fd_); }
QString MediumJournalPath(const QString& mediumFile) { return mediumFile + QLatin1String(kJournalSuffix); }

// The sessions are written in the order of the table, which has to be ascending: ParseMediumRecord
// refuses a session that starts before the end of the one listed ahead of it.
QByteArray SerializeMediumRecord(const VirtualMediumRecord& record) {
  const auto line = [](const char* key, const QByteArray& value) {
    return QByteArray(key) + '=' + value + '\n';
  };
  QByteArray text = QByteArray(kFormatLine) + '\n';
  text += line(kKeyType, QByteArray::number(record.mediaType));
  text += line(kKeyCapacity, QByteArray::number(record.capacitySectors));
  for (const StateName& name : kStateNames) {
    if (name.state == record.state) text += line(kKeyState, name.text);
  }
  text += line(kKeyDamaged, record.damaged ? "1" : "0");
  text += line(kKeyWriteProtected, record.writeProtected ? "1" : "0");
  for (const VirtualSession& session : record.sessions) {
    text += line(kKeySession,
                 QByteArray::number(session.startSector) + ' ' + QByteArray::number(session.sectors));
  }
  return text;
}

// Strict on purpose of `*record` staying untouched on failure: everything goes into `parsed`
// first, and one unknown key or malformed value rejects the whole text. Of a repeated key the last
// value counts, except that each "session" line adds a session.
bool ParseMediumRecord(const QByteArray& text, VirtualMediumRecord* record, QString* error) {
  VirtualMediumRecord parsed;
  bool sawFormat = false, sawType = false, sawCapacity = false, sawState = false;
  const QList<QByteArray> lines = text.split('\n');
  for (const QByteArray& line : lines) {
    if (line.isEmpty()) continue;
    const qsizetype eq = line.indexOf('=');
    const QByteArray key = line.left(eq);
    const QByteArray value = eq < 0 ? QByteArray() : line.mid(eq + 1);
    bool ok = eq > 0;
    // The whole line is compared, so any other format number falls through to the last branch and
    // is refused.
    if (line == kFormatLine) {
      sawFormat = true;
    } else if (key == kKeyType) {
      parsed.mediaType = value.toInt(&ok);
      sawType = ok;
    } else if (key == kKeyCapacity) {
      parsed.capacitySectors = value.toLongLong(&ok);
      ok = ok && parsed.capacitySectors > 0;
      sawCapacity = ok;
    } else if (key == kKeyState) {
      ok = false;
      for (const StateName& name : kStateNames) {
        if (value == name.text) {
          parsed.state = name.state;
          ok = true;
        }
      }
      sawState = ok;
    } else if (key == kKeyDamaged || key == kKeyWriteProtected) {
      ok = value == "0" || value == "1";
      (key == kKeyDamaged ? parsed.damaged : parsed.writeProtected) = value == "1";
    } else if (key == kKeySession) {
      const QList<QByteArray> parts = value.split(' ');
      bool okStart = false, okCount = false;
      VirtualSession session;
      if (parts.size() == 2) {
        session.startSector = parts[0].toLongLong(&okStart);
        session.sectors = parts[1].toLongLong(&okCount);
      }
      // The session is checked against those parsed so far, before it is added, so the table is
      // ascending and free of overlaps. After "session=0 500", a line "session=512 100" passes,
      // while "session=480 100" fails because 480 is below 500. For the first session the bound is
      // 0, which rules out a negative start.
      ok = okStart && okCount && session.startSector >= parsed.EndSector() && session.sectors > 0;
      parsed.sessions.push_back(session);
    } else {
      ok = false;
    }
    if (!ok) {
      *error = QStringLiteral("bad line in the medium state: %1").arg(QString::fromUtf8(line));
      return false;
    }
  }
  if (!sawFormat || !sawType || !sawCapacity || !sawState) {
    *error = QStringLiteral("the medium state is incomplete");
    return false;
  }
  *record = parsed;
  return true;
}

bool LoadMediumRecord(const QString& mediumFile, std::optional<VirtualMediumRecord>* record, QString* error) {
  // The replay must come first, since it may replace the state file read below. If it fails, the
  // state file could be older than the header on the medium, so nothing is loaded.
  if (!ReplayJournal(mediumFile, error)) return false;
  const QString statePath = MediumStatePath(mediumFile);
  if (!QFileInfo::exists(statePath)) {
    record->reset();
    return true;
  }
  QByteArray text;
  if (!ReadWholeFile(statePath, &text)) {
    *error = QStringLiteral("cannot read %1").arg(statePath);
    return false;
  }
  VirtualMediumRecord parsed;
  QString parseError;
  if (!ParseMediumRecord(text, &parsed, &parseError)) {
    *error = QStringLiteral("%1: %2").arg(statePath, parseError);
    return false;
  }
  *record = parsed;
  return true;
}

VirtualMediumRecord MediumRecordFromContent(const QString& mediumFile, std::int32_t mediaType,
                                            std::int64_t capacitySectors) {
  VirtualMediumRecord record;
  record.mediaType = mediaType;
  record.capacitySectors = capacitySectors;
  record.state = VirtualMediumState::kBlank;
  QFile file(mediumFile);
  if (!file.exists() || file.size() == 0) return record;
  const std::int64_t fileSectors = file.size() / kSectorSize;
  std::optional<std::int64_t> size;
  if (file.open(QIODevice::ReadOnly) && file.seek(kFirstDescriptorSector * kSectorSize)) {
    const QByteArray sector = file.read(kSectorSize);
    if (sector.size() == kSectorSize) {
      size = VolumeSpaceSectors(reinterpret_cast<const std::uint8_t*>(sector.constData()));
    }
  }
  // The volume must reach past its own descriptor and fit in the whole sectors of the file. An
  // image cut short therefore counts as damaged, as does a file that cannot be read or has no
  // volume size to offer.
  if (size && *size > kFirstDescriptorSector && *size <= fileSectors) {
    record.state = VirtualMediumState::kAppendable;
    record.sessions.push_back({0, *size});
    // The capacity grows to hold an image larger than asked for: with an alignment of 32, an image
    // of 1000 sectors on a medium of 900 gets a capacity of 1024, and no sectors are free.
    record.capacitySectors = std::max(capacitySectors, record.NextWritableSector());
  } else {
    record.damaged = true;
  }
  return record;
}

bool MediumAgreesWithRecord(int fd, const VirtualMediumRecord& record, QString* why) {
  if (HoldsNoSessions(record)) return true;
  QByteArray sector(kSectorSize, '\0');
  // Gives 0 both for a sector that cannot be read in full and for one without a volume size, so
  // the checks below treat the two alike.
  const auto volumeSpaceAt = [&](std::int64_t lba) -> std::int64_t {
    if (::pread(fd, sector.data(), kSectorSize, lba * kSectorSize) != kSectorSize) return 0;
    return VolumeSpaceSectors(reinterpret_cast<const std::uint8_t*>(sector.constData())).value_or(0);
  };
  // The descriptors at sector 16 are those of the latest committed session (a copy, or the first
  // session's own at sector 0): they end where it ends. What an interrupted write left after it
  // never reached them.
  const std::int64_t latest = volumeSpaceAt(kFirstDescriptorSector);
  if (record.sessions.empty()) {
    if (latest == 0) return true;
    *why = QStringLiteral("the medium holds a volume up to sector %1, the table no session").arg(latest);
    return false;
  }
  const VirtualSession& last = record.sessions.back();
  // With sessions at 0 (1000 sectors) and 1024 (200 sectors), the volume has to end between 1025
  // and 1224. A table that had lost the second session would be caught here, because 1224 lies
  // past its end at 1000.
  if (latest <= last.startSector || latest > last.startSector + last.sectors) {
    *why = QStringLiteral("the medium's volume ends at sector %1, the table's last session at sector %2")
               .arg(latest)
               .arg(last.startSector + last.sectors);
    return false;
  }
  for (const VirtualSession& session : record.sessions) {
    // For a session at 1024 with 200 sectors this reads sector 1040. A volume space of 1224 counts
    // from sector 0 and makes it a continued session; one of 200 makes it an image of its own. The
    // session at 0 may show 1224 as well, as the copy.
    const std::int64_t space = volumeSpaceAt(session.startSector + kFirstDescriptorSector);
    // A first session holds an image of its own (its volume space counts from its start); a
    // continued one counts from sector 0; at sector 0 may be the copy of the latest session's.
    const bool own = space > 0 && space <= session.sectors;
    const bool continued = space > session.startSector && space <= session.startSector + session.sectors;
    const bool copy = session.startSector == 0 && space == latest;
    if (!own && !continued && !copy) {
      *why = QStringLiteral("no volume descriptors of the session at sector %1 (%2 sectors)")
                 .arg(session.startSector)
                 .arg(session.sectors);
      return false;
    }
  }
  return true;
}

bool MediumFileAgreesWithRecord(const QString& mediumFile, const VirtualMediumRecord& record, QString* why) {
  if (HoldsNoSessions(record)) return true;
  // O_NONBLOCK keeps the open from waiting if the path names a FIFO, and O_NOCTTY keeps a terminal
  // from becoming the controlling one.
  const int fd = ::open(Native(mediumFile).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // No file holds nothing: only a table without sessions describes it.
    if (errno == ENOENT && record.sessions.empty()) return true;
    *why = SystemError(QStringLiteral("cannot open"), mediumFile, errno);
    return false;
  }
  const bool agrees = MediumAgreesWithRecord(fd, record, why);
  ::close(fd);
  return agrees;
}

void MarkDamagedUnlessAgreeing(const QString& mediumFile, VirtualMediumRecord* record) {
  QString why;
  // A record already marked damaged is not checked or logged again. The mark is set in memory
  // only; saving it is up to the caller.
  if (record->damaged || MediumFileAgreesWithRecord(mediumFile, *record, &why)) return;
  // A table that lists less than the medium holds would let the next session overwrite data.
  WriteRunLog(QStringLiteral("The medium %1 does not match its session table: %2\n").arg(mediumFile, why));
  record->damaged = true;
}

bool SaveMediumRecord(const QString& mediumFile, const VirtualMediumRecord& record, QString* error) {
  return WriteFileDurably(MediumStatePath(mediumFile), SerializeMediumRecord(record), error);
}

bool CommitMediumSession(int fd, const QString& mediumFile, const VirtualMediumRecord& record,
                         const QByteArray& header, QString* error, bool* rollbackSafe) {
  *rollbackSafe = true;
  const QByteArray state = SerializeMediumRecord(record);
  const QString journalPath = MediumJournalPath(mediumFile);
  if (!header.isEmpty()) {
    // The old header is kept so that a failed write can be undone. A file shorter than the header
    // gives fewer bytes, and only those `got` bytes are put back.
    QByteArray previous(kHeaderBytes, '\0');
    const ssize_t got = ::pread(fd, previous.data(), kHeaderBytes, 0);
    if (got < 0) {
      *error = SystemError(QStringLiteral("cannot read the header of"), mediumFile, errno);
      return false;
    }
    // Until the journal is in place the medium has not been touched, so a failure here still
    // leaves `*rollbackSafe` true.
    if (!WriteFileDurably(journalPath, kJournalMagic.toByteArray() + header + state, error)) {
      return false;
    }
    if (!ApplyHeader(fd, header, mediumFile, error)) {
      int ignored = 0;
      // The old header must be back and synced before the journal goes. If any of the three steps
      // fails, the journal may still be there and would bring in the new header at the next load,
      // so the caller must not cut off the new data.
      if (WriteAllAt(fd, previous.constData(), got, 0, &ignored) && ::fdatasync(fd) == 0 &&
          ::unlink(Native(journalPath).constData()) == 0) {
        return false;
      }
      // The journal puts the header in place when the medium is next opened.
      *rollbackSafe = false;
      return false;
    }
  }
  // With a header, the medium already carries the new one and the journal is waiting, so a failure
  // here can no longer be rolled back. Without one, the state file was the only thing to change.
  if (!WriteFileDurably(MediumStatePath(mediumFile), state, error)) {
    *rollbackSafe = header.isEmpty();
    return false;
  }
  // The journal goes last: a crash just before this only makes the next load write the same header
  // and state again.
  if (!header.isEmpty()) {
    ::unlink(Native(journalPath).constData());
    SyncFolderOf(journalPath);
  }
  return true;
}

MediumSectorReader::~MediumSectorReader() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

HRESULT MediumSectorReader::ReadSectors(std::int64_t lba, std::int32_t count, std::uint8_t* buffer) {
  if (buffer == nullptr) return E_POINTER;
  if (lba < 0 || count < 0) return E_INVALIDARG;
  if (fd_ < 0) return E_HANDLE;
  // Widened before multiplying, since a large `count` times the sector size would overflow 32
  // bits. A `count` of 0 succeeds without reading.
  std::int64_t want = std::int64_t(count) * kSectorSize;
  std::int64_t offset = lba * kSectorSize;
  auto* out = reinterpret_cast<char*>(buffer);
  while (want > 0) {
    const ssize_t n = ::pread(fd_, out, static_cast<size_t>(want), offset);
    if (n < 0 && errno == EINTR) continue;
    // The end of the file counts as a failure too, so a range that runs past it fails as a whole,
    // though the start of `buffer` may already be filled.
    if (n <= 0) return E_FAIL;
    out += n;
    want -= n;
    offset += n;
  }
  return S_OK;
}

}  // namespace zel
