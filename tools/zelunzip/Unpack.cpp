/*
 * Checks a password against an archive and unpacks its entries into a Destination, reporting
 * through optional callbacks. Unpack takes entries in archive order and puts each through name,
 * kind, problem and duplicate checks before anything is created for it. File data then streams
 * from the archive into an OutputFile, which is committed only once the whole entry has been read
 * without error. A refused or failed entry does not stop the rest; cancelling does.
 */
#include "tools/zelunzip/Unpack.h"

#include "tools/zelunzip/EntryNames.h"

#include <set>

namespace {

// How much of the first encrypted file is decoded to prove the password: enough for the
// decompressor to fail on data decrypted with a wrong key that passed the one-byte check.
constexpr std::uint64_t kPasswordProbeBytes = 64 * 1024;
// The low byte of a ZIP entry's external attributes holds the DOS flags.
constexpr std::uint32_t kDosAttributeMask = 0xFF;

void Say(const UnpackCallbacks& callbacks, const std::string& line) {
  if (callbacks.message) callbacks.message(line);
}

std::string Shown(const zipread::Entry& entry) { return entrynames::Printable(entry.name); }

UnpackedFileInfo InfoOf(const zipread::Entry& entry) {
  UnpackedFileInfo info;
  info.permissions = entry.UnixPermissions();
  info.modified = entry.modified;
  info.hasModified = entry.hasModified;
  info.dosAttributes = entry.externalAttributes & kDosAttributeMask;
  return info;
}

// Which names were unpacked as files and which as folders, so that no entry replaces another or
// puts a file where a folder is.
class NameLedger {
 public:
  // True when an entry of `parts` may be unpacked; records it.
  bool Take(const Destination& destination, const std::vector<std::string>& parts, bool folder) {
    // One key for each leading path: a, b, c gives the keys of a, a/b and a/b/c. All checks come
    // before the first insert, so a refused entry leaves no trace. Parents are recorded as folders
    // even without entries of their own, and a folder may be named repeatedly. A folder entry with
    // no parts, such as "./", is accepted and records nothing.
    std::vector<std::string> keys;
    for (std::size_t i = 1; i <= parts.size(); ++i) keys.push_back(destination.Key(parts, i));
    for (std::size_t i = 0; i + 1 < keys.size(); ++i)
      if (files_.count(keys[i]) != 0) return false;
    if (!keys.empty() && files_.count(keys.back()) != 0) return false;
    if (!folder && !keys.empty() && folders_.count(keys.back()) != 0) return false;
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) folders_.insert(keys[i]);
    if (!keys.empty()) (folder ? folders_ : files_).insert(keys.back());
    return true;
  }

 private:
  std::set<std::string> files_;
  std::set<std::string> folders_;
};

}  // namespace

// Works in two stages: a cheap header check on every encrypted entry that has no known problem,
// then a trial decode of the first such file. A wrong password passes a one-byte check about once
// in 256 tries, which is why the second stage exists. With nothing encrypted to test, any password
// gives Ok.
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
    // A folder has no data worth decoding, so only a file can serve for the second stage.
    if (first == nullptr && entry.kind == zipread::EntryKind::File) first = &entry;
  }
  if (first == nullptr) return UnpackStatus::Ok;
  std::string error;
  // The decoded bytes are thrown away; only the result counts.
  const zipread::DataResult r = archive.ReadData(
      *first, password, [](const std::uint8_t*, std::size_t) { return true; }, &error, kPasswordProbeBytes);
  switch (r) {
    case zipread::DataResult::Ok:
      return UnpackStatus::Ok;
    case zipread::DataResult::WrongPassword:
    // Data decrypted with a wrong key looks like damage, so both results are reported as a wrong
    // password. Real damage met during this probe is therefore reported that way too.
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
  // The total counts every file entry, also those refused later, so progress may end below it:
  // with files of 100 and 50 bytes and the second refused by name, it stops at 100 of 150.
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
    // A file entry such as "./" splits without error into no parts and so has no name to write to;
    // the reason is then empty and left out of the message.
    if (!entrynames::Split(entry.name, &parts, &reason) || (!folder && parts.empty())) {
      refuse("ZelUnZip: 拒绝不安全的条目名 (unsafe name refused): " + Shown(entry) +
             (reason.empty() ? std::string() : " (" + reason + ")"));
      continue;
    }
    if (entry.kind == zipread::EntryKind::Link || entry.kind == zipread::EntryKind::Other) {
      refuse("ZelUnZip: 拒绝不支持的条目 (not a file or folder, refused): " + Shown(entry));
      continue;
    }
    if (!entry.problem.empty()) {
      refuse(std::string(entry.unsupported ? "ZelUnZip: 拒绝不支持的条目 (unsupported entry refused): "
                                           : "ZelUnZip: 拒绝损坏的条目 (damaged entry refused): ") +
             Shown(entry) + ": " + entry.problem);
      continue;
    }
    // Comes last of the checks, so an entry refused for another reason does not reserve its name
    // against a later one.
    if (!ledger.Take(destination, parts, folder)) {
      refuse("ZelUnZip: 拒绝重复的条目 (duplicate name refused): " + Shown(entry));
      continue;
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
    // out lives until the end of this pass. Leaving it uncommitted, on any path below, is what
    // discards a partial file.
    std::unique_ptr<OutputFile> out = destination.StartFile(parts, &error);
    if (!out) {
      Say(callbacks, "ZelUnZip: 无法写入 (cannot write) " + Shown(entry) + ": " + error);
      failed = true;
      continue;
    }
    std::string writeError;
    // The callback returns false both for a failed write and for a cancel, and ReadData reports
    // SinkFailed for either. writeError tells them apart, so an OutputFile must set a non-empty
    // error whenever Write fails.
    const zipread::DataResult r = archive.ReadData(
        entry, password,
        [&](const std::uint8_t* data, std::size_t size) {
          if (!out->Write(data, size, &writeError)) return false;
          done += size;
          if (callbacks.progress) callbacks.progress(done, total);
          return !(callbacks.cancelled && callbacks.cancelled());
        },
        &error);
    switch (r) {
      case zipread::DataResult::Ok:
        // Only here does the file get its final name, after ReadData has accepted all of the data.
        if (out->Commit(InfoOf(entry), &error)) {
          ++report.files;
        } else {
          Say(callbacks, "ZelUnZip: 无法写入 (cannot write) " + Shown(entry) + ": " + error);
          failed = true;
        }
        break;
      case zipread::DataResult::SinkFailed:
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
  // A failure outranks a refusal: one failed write and three refused entries give Failed, with
  // report.refused still 3.
  report.status = failed ? UnpackStatus::Failed : refused ? UnpackStatus::Refused : UnpackStatus::Ok;
  return report;
}
