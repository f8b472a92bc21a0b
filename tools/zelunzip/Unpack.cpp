/*
 * Carries an opened archive into a Destination, entry by entry in the archive's order.
 * CheckPassword is a dry run that writes nothing; Unpack does not call it and treats a password
 * that fails on an entry as a refusal of that entry. In Unpack an entry passes the name and format
 * checks, then claims its name in the NameLedger, then is compared with what the destination
 * already holds, and is written last. A refused or failed entry does not stop the ones after it:
 * the outcome is gathered in the report and turned into one status at the end. A failed Prepare or
 * a cancellation returns early.
 */
#include "tools/zelunzip/Unpack.h"

#include "tools/zelunzip/EntryNames.h"

#include <set>

namespace {

// How much of the first encrypted file is decoded to prove the password: enough for the
// decompressor to fail on data decrypted with a wrong key that passed the one-byte check.
constexpr std::uint64_t kPasswordProbeBytes = 64 * 1024;
// The low byte of the external attributes holds the DOS attributes; the Unix mode sits in the
// upper 16 bits and must not leak into them.
constexpr std::uint32_t kDosAttributeMask = 0xFF;

// The callback may be unset, and calling an empty std::function would throw.
void Say(const UnpackCallbacks& callbacks, const std::string& line) {
  if (callbacks.message) callbacks.message(line);
}

std::string Shown(const zipread::Entry& entry) { return entrynames::Printable(entry.name); }

// `modified` means something only with `hasModified`, so both are copied together.
UnpackedFileInfo InfoOf(const zipread::Entry& entry) {
  UnpackedFileInfo info;
  info.permissions = entry.UnixPermissions();
  info.modified = entry.modified;
  info.hasModified = entry.hasModified;
  info.dosAttributes = entry.externalAttributes & kDosAttributeMask;
  return info;
}

// Upper bound of the number tried for a distinct name; past it the entry is refused.
constexpr unsigned kMaxNumberedName = 10000;

// Answer of NameLedger::Check: Free goes on under its own name, Duplicate is refused, CaseTwin is
// retried under a numbered name.
enum class Claim {
  Free,
  Duplicate,  // the same name again, or a file where a folder is (or the other way round)
  CaseTwin,   // a file whose name the destination takes for an earlier one of another spelling
};

// Which names were unpacked as files and which as folders, so that no entry replaces another or
// puts a file where a folder is. Keys are the destination's (case folded where it folds case);
// exact names tell a true duplicate from a case twin.
class NameLedger {
 public:
  // Does not record anything, so it has to run before Record; the other way round a file would
  // find its own name taken.
  Claim Check(const Destination& destination, const std::vector<std::string>& parts, bool folder) const {
    const std::vector<std::string> keys = Keys(destination, parts);
    // An entry below a path already unpacked as a file cannot be placed: after a file "a", the
    // entry "a/b" has the keys of "a" and "a/b", and the first is found in files_.
    for (std::size_t i = 0; i + 1 < keys.size(); ++i)
      if (files_.count(keys[i]) != 0) return Claim::Duplicate;
    // No components means the destination folder itself, which Unpack lets through for folder
    // entries alone.
    if (keys.empty()) return Claim::Free;
    // A folder clashes with files only, so listing the same folder twice, or after the files in
    // it, stays Free.
    const bool taken = files_.count(keys.back()) != 0 || (!folder && folders_.count(keys.back()) != 0);
    if (!taken) return Claim::Free;
    // Where case is folded, "Read.txt" then "read.txt" share a key but differ in exact_, which
    // makes the second a CaseTwin. A further "read.txt" is a Duplicate, because RecordStored kept
    // its spelling.
    if (folder || exact_.count(Exact(parts)) != 0) return Claim::Duplicate;
    return Claim::CaseTwin;
  }

  // A stored name taken by a case twin under another name: the same name again is a duplicate.
  void RecordStored(const std::vector<std::string>& parts) { exact_.insert(Exact(parts)); }

  // `asStored` is false for a name the tool made up, which a later entry of that name may still claim.
  void Record(const Destination& destination, const std::vector<std::string>& parts, bool folder,
              bool asStored) {
    const std::vector<std::string> keys = Keys(destination, parts);
    // The folders above an entry are recorded even when the archive does not list them, so that a
    // later file of such a name is seen as taken.
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) folders_.insert(keys[i]);
    if (keys.empty()) return;
    (folder ? folders_ : files_).insert(keys.back());
    // With a made-up "x (2).txt" left out of exact_, a later entry really stored as "x (2).txt"
    // comes out as CaseTwin and gets a number of its own instead of being refused.
    if (asStored) exact_.insert(Exact(parts));
  }

 private:
  // One key for each leading part of the path, shortest first: the last one is the entry, those
  // before it its folders.
  static std::vector<std::string> Keys(const Destination& destination,
                                       const std::vector<std::string>& parts) {
    std::vector<std::string> keys;
    for (std::size_t i = 1; i <= parts.size(); ++i) keys.push_back(destination.Key(parts, i));
    return keys;
  }
  // The byte spelling without case folding; the "/" after each part keeps {"ab"} apart from {"a",
  // "b"}.
  static std::string Exact(const std::vector<std::string>& parts) {
    std::string exact;
    for (const std::string& part : parts) exact += entrynames::LinuxName(part) + '/';
    return exact;
  }

  // files_ and folders_ hold destination keys, while exact_ holds spellings of both kinds, so a
  // lookup in one must not use the other's form.
  std::set<std::string> files_;
  std::set<std::string> folders_;
  std::set<std::string> exact_;
};

// The first "name (n).ext" that no unpacked entry holds and that is free in the destination or
// holds this entry's bytes already (so unpacking again adds no copy); false when none is found.
bool DistinctName(Destination& destination, NameLedger& ledger, const zipread::Entry& entry,
                  std::vector<std::string>* parts) {
  // Each try numbers the original leaf; numbering the previous try would pile up suffixes.
  const std::string leaf = parts->back();
  for (unsigned n = 2; n <= kMaxNumberedName; ++n) {
    parts->back() = entrynames::Numbered(leaf, n);
    // The ledger is asked first: a numbered name given out earlier in this run must not be shared,
    // even if the bytes there are the same.
    if (ledger.Check(destination, *parts, false) == Claim::Free &&
        destination.Find(*parts, entry.uncompressedSize, entry.crc) != Occupant::Other) {
      // Claimed at once, so the next twin goes on to a higher number.
      ledger.Record(destination, *parts, false, false);
      return true;
    }
  }
  // On failure the caller gets its path back unchanged.
  parts->back() = leaf;
  return false;
}

}  // namespace

// Entries with a problem are skipped since their data offset may not be known. The check byte is
// tried on each other encrypted entry because one alone lets a wrong password through about once
// in 256 times; two entries make that about once in 65536.
UnpackStatus CheckPassword(zipread::Archive& archive, std::string_view password,
                           const UnpackCallbacks& callbacks) {
  const zipread::Entry* first = nullptr;
  for (const zipread::Entry& entry : archive.Entries()) {
    if (!entry.Encrypted() || !entry.problem.empty()) continue;
    std::string error;
    const zipread::DataResult r = archive.CheckHeader(entry, password, &error);
    if (r == zipread::DataResult::WrongPassword) return UnpackStatus::WrongPassword;
    if (r != zipread::DataResult::Ok) {
      Say(callbacks, "ZelUnZip: 无法读取压缩包 (cannot read the archive): " + error);
      return UnpackStatus::Failed;
    }
    if (first == nullptr && entry.kind == zipread::EntryKind::File) first = &entry;
  }
  // Nothing encrypted, or no encrypted file to decode: the check bytes are all the proof there is.
  if (first == nullptr) return UnpackStatus::Ok;
  std::string error;
  // The sink drops the data. A file shorter than the probe limit is decoded whole and its CRC
  // compared; a longer one stops at the limit without that comparison.
  const zipread::DataResult r = archive.ReadData(
      *first, password, [](const std::uint8_t*, std::size_t) { return true; }, &error, kPasswordProbeBytes);
  switch (r) {
    case zipread::DataResult::Ok:
      return UnpackStatus::Ok;
    case zipread::DataResult::WrongPassword:
    // A wrong key that passed the check byte turns the data into noise, which ReadData reports as
    // damage, so damage is read here as a wrong password.
    case zipread::DataResult::Damaged:
      return UnpackStatus::WrongPassword;
    default:
      Say(callbacks, "ZelUnZip: 无法读取压缩包 (cannot read the archive): " + error);
      return UnpackStatus::Failed;
  }
}

UnpackReport Unpack(zipread::Archive& archive, Destination& destination, std::string_view password,
                    const UnpackCallbacks& callbacks) {
  UnpackReport report;
  std::string error;
  if (!destination.Prepare(&error)) {
    Say(callbacks, "ZelUnZip: 无法创建文件夹 (cannot create the folder): " + error);
    report.status = UnpackStatus::Failed;
    return report;
  }
  // Counts every file entry, also those refused or left alone later; `done` grows only with bytes
  // written, so it may end below `total`.
  std::uint64_t total = 0;
  for (const zipread::Entry& entry : archive.Entries())
    if (entry.kind == zipread::EntryKind::File) total += entry.uncompressedSize;
  std::uint64_t done = 0;
  if (callbacks.progress) callbacks.progress(0, total);

  bool refused = false;
  bool failed = false;
  const auto refuse = [&](const std::string& text) {
    Say(callbacks, text);
    refused = true;
    ++report.refused;
  };
  NameLedger ledger;
  for (const zipread::Entry& entry : archive.Entries()) {
    if (callbacks.cancelled && callbacks.cancelled()) {
      report.status = UnpackStatus::Cancelled;
      return report;
    }
    std::vector<std::string> parts;
    std::string reason;
    const bool folder = entry.kind == zipread::EntryKind::Folder;
    // Everything after this relies on a file having at least one part: DistinctName takes
    // parts->back().
    if (!entrynames::Split(entry.name, &parts, &reason) || (!folder && parts.empty())) {
      refuse("ZelUnZip: 拒绝不安全的条目名 (unsafe name refused): " + Shown(entry) +
             (reason.empty() ? std::string() : " (" + reason + ")"));
      continue;
    }
    if (entry.kind == zipread::EntryKind::Link || entry.kind == zipread::EntryKind::Other) {
      refuse("ZelUnZip: 拒绝不支持的条目 (not a file or folder, refused): " + Shown(entry));
      continue;
    }
    // Tested before the ledger is touched, so a damaged entry does not claim its name and a later
    // sound entry of that name can still be unpacked.
    if (!entry.problem.empty()) {
      refuse(std::string(entry.unsupported ? "ZelUnZip: 拒绝不支持的条目 (unsupported entry refused): "
                                           : "ZelUnZip: 拒绝损坏的条目 (damaged entry refused): ") +
             Shown(entry) + ": " + entry.problem);
      continue;
    }
    const Claim claim = ledger.Check(destination, parts, folder);
    if (claim == Claim::Duplicate) {
      refuse("ZelUnZip: 拒绝重复的条目 (duplicate name refused): " + Shown(entry));
      continue;
    }
    if (claim == Claim::CaseTwin) {
      // Must come before DistinctName, which overwrites the last part with the numbered name.
      ledger.RecordStored(parts);
      if (!DistinctName(destination, ledger, entry, &parts)) {
        refuse("ZelUnZip: 拒绝重复的条目 (duplicate name refused): " + Shown(entry));
        continue;
      }
      Say(callbacks,
          "ZelUnZip: 与另一文件名仅大小写不同, 另存为 (differs from another name only in case, saved as) " +
              entrynames::PrintablePath(parts) + ": " + Shown(entry));
      ++report.renamed;
    } else {
      // The name is claimed before anything is written: if this entry then fails or is kept back,
      // a second one of the same name is still refused as a duplicate.
      ledger.Record(destination, parts, folder, true);
    }
    if (!folder) {
      Occupant occupant = destination.Find(parts, entry.uncompressedSize, entry.crc);
      if (occupant == Occupant::Other) {
        const std::string shown = entrynames::PrintablePath(parts);
        const ExistingChoice choice = callbacks.existing ? callbacks.existing(shown) : ExistingChoice::Keep;
        // When no numbered name is found, KeepBoth falls through to the last branch and the
        // existing file is kept.
        if (choice == ExistingChoice::KeepBoth && DistinctName(destination, ledger, entry, &parts)) {
          Say(callbacks, "ZelUnZip: 现有文件已保留, 另存为 (existing file kept, saved as) " +
                             entrynames::PrintablePath(parts) + ": " + shown);
          ++report.renamed;
          // The numbered name may already hold these bytes from an earlier run; asking again lets
          // that case end as SameFile.
          occupant = destination.Find(parts, entry.uncompressedSize, entry.crc);
        } else if (choice == ExistingChoice::Replace) {
          // Only lets the entry go on to be written; the old file stays until Commit moves the
          // finished one into its place.
          occupant = Occupant::None;
        } else {
          Say(callbacks, "ZelUnZip: 已保留现有文件, 未覆盖 (existing file kept, not replaced): " + shown);
          ++report.kept;
          continue;
        }
      }
      // The same bytes are there already.
      if (occupant == Occupant::SameFile) {
        // Counted as unpacked although the entry's data is not read, so neither the password nor
        // the data is tested here.
        ++report.files;
        continue;
      }
    }
    if (folder) {
      if (!destination.MakeFolders(parts, parts.size(), &error)) {
        Say(callbacks, "ZelUnZip: 无法创建文件夹 (cannot create the folder) " + Shown(entry) + ": " + error);
        failed = true;
      } else {
        ++report.folders;
      }
      continue;
    }
    // Owned by this pass of the loop: on any way out without a successful Commit, `out` is dropped
    // and its temporary file removed.
    std::unique_ptr<OutputFile> out = destination.StartFile(parts, &error);
    if (!out) {
      Say(callbacks, "ZelUnZip: 无法写入 (cannot write) " + Shown(entry) + ": " + error);
      failed = true;
      continue;
    }
    // Kept apart from `error`, which ReadData fills with its own text when the sink stops it.
    std::string writeError;
    const zipread::DataResult r = archive.ReadData(
        entry, password,
        [&](const std::uint8_t* data, std::size_t size) {
          if (!out->Write(data, size, &writeError)) return false;
          done += size;
          if (callbacks.progress) callbacks.progress(done, total);
          // Cancelling inside a large file makes the sink return false, which comes back as
          // SinkFailed.
          return !(callbacks.cancelled && callbacks.cancelled());
        },
        &error);
    switch (r) {
      case zipread::DataResult::Ok:
        // The bytes went to the temporary file before their CRC was known; Ok means that the size
        // and CRC matched, so only now may the file take its name.
        if (out->Commit(InfoOf(entry), &error)) {
          ++report.files;
        } else {
          Say(callbacks, "ZelUnZip: 无法写入 (cannot write) " + Shown(entry) + ": " + error);
          failed = true;
        }
        break;
      case zipread::DataResult::SinkFailed:
        // An empty text means the sink stopped for a cancellation. This relies on Write setting an
        // error whenever it returns false.
        if (writeError.empty()) {
          report.status = UnpackStatus::Cancelled;
          return report;
        }
        Say(callbacks, "ZelUnZip: 无法写入 (cannot write) " + Shown(entry) + ": " + writeError);
        failed = true;
        break;
      case zipread::DataResult::WrongPassword:
        refuse("ZelUnZip: 口令错误 (wrong password), 拒绝条目 (entry refused): " + Shown(entry));
        break;
      case zipread::DataResult::ReadFailed:
        Say(callbacks,
            "ZelUnZip: 无法读取压缩包 (cannot read the archive) at " + Shown(entry) + ": " + error);
        failed = true;
        break;
      case zipread::DataResult::Damaged:
        refuse("ZelUnZip: 拒绝损坏的条目 (damaged entry refused): " + Shown(entry) + ": " + error);
        break;
      case zipread::DataResult::Unsupported:
        refuse("ZelUnZip: 拒绝不支持的条目 (unsupported entry refused): " + Shown(entry) + ": " + error);
        break;
    }
  }
  // The gravest outcome wins: one failed and three refused entries give Failed, while the counters
  // still show the three.
  report.status = failed            ? UnpackStatus::Failed
                  : refused         ? UnpackStatus::Refused
                  : report.kept > 0 ? UnpackStatus::Kept
                                    : UnpackStatus::Ok;
  return report;
}
