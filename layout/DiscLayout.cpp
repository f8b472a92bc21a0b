/*
 * Holds the layout as an immutable map behind a shared pointer: a change copies the map, edits the
 * copy and swaps the pointer, so a reader's snapshot stays as it was. An addition passes the burn
 * gate, the duplicate and name checks and the ledger's charge before it is published, and the view
 * step comes last. A removal publishes first and refunds afterwards. The mutex covers just the
 * pointer swap and copy, not the checks or the size walk.
 */
#include "layout/DiscLayout.h"

#include "core/FsWalk.h"

#include <sys/stat.h>

#include <utility>

namespace zel {

namespace {

// Works on single UTF-16 code units: "A" (0x41) becomes "a" (0x61), while "Ä" comes back
// unchanged, so "Ä.txt" and "ä.txt" remain two names.
char16_t FoldForName(char16_t c) {
  if (c == u'\\') return u'/';
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c - u'A' + u'a');
  return c;
}

qsizetype LastSeparator(QStringView s) {
  for (qsizetype i = s.size() - 1; i >= 0; --i) {
    if (s[i] == u'/' || s[i] == u'\\') return i;
  }
  return -1;
}

// Equal text is not enough, because two names that are not valid UTF-8 can decode to the same
// text. The caller passes the bytes of `b` so that they are encoded once per search and not once
// per list entry.
bool SamePathAndKind(const LayoutEntry& a, const LayoutEntry& b, const QByteArray& bNative) {
  return a.kind == b.kind && a.path == b.path && a.NativePath() == bNative;
}

// The same file or folder reached by another spelling of its path ("/", "./", "//", a link).
bool SameFileOnDisk(const LayoutEntry& a, const LayoutEntry& b) {
  // Inode 0 stands for unknown, so two entries that could not be examined do not match each other.
  // The device is compared too, since inode numbers are unique only within one file system.
  return a.kind == b.kind && a.inode != 0 && a.device == b.device && a.inode == b.inode;
}

// Where the path leads now; the entry keeps it.
LayoutEntry Identified(const LayoutEntry& entry, const QByteArray& native) {
  LayoutEntry identified = entry;
  // Clears what the caller's entry carried; a failed stat then leaves "unknown" and not an
  // outdated identity.
  identified.device = 0;
  identified.inode = 0;
  struct stat st {};
  if (fswalk::StatPath(native.toStdString(), st) == 0) {
    identified.device = static_cast<std::uint64_t>(st.st_dev);
    identified.inode = static_cast<std::uint64_t>(st.st_ino);
  }
  return identified;
}

}  // namespace

OutcomeMessage MessageForOutcome(AddOutcome outcome) {
  switch (outcome) {
    case AddOutcome::Added:
      return {};
    case AddOutcome::AlreadyInLayout:
      return {QStringLiteral("文件/目录已被添加到刻录列表，请勿重复添加"), QStringLiteral("提示"),
              OutcomeIcon::None};
    case AddOutcome::NameTaken:
      return {QStringLiteral("此目录下已存在相同文件/目录名称, 请修改名称后重新添加"), QStringLiteral("错误"),
              OutcomeIcon::Error};
    case AddOutcome::OverCapacity:
      return {QStringLiteral("添加文件/目录超过光盘容量"), QStringLiteral("错误"), OutcomeIcon::Error};
    case AddOutcome::Unreadable:
      return {QStringLiteral("添加文件失败(%1)!").arg(QLatin1StringView(kOpenFileFailed)),
              QStringLiteral("错误"), OutcomeIcon::Error};
    case AddOutcome::BurnInProgress:
      return {QStringLiteral("正在刻录，请在刻录结束后再修改刻录列表"), QStringLiteral("提示"),
              OutcomeIcon::None};
  }
  // Reached only by a value outside the enumeration, as each enumerator returns above.
  return {};
}

bool SameName(QStringView a, QStringView b) {
  // An absolute path here starts with its root "/" at position 0, where a drive-letter path has
  // its first separator after the drive: any "/" marks the start of the name part.
  const qsizetype sa = LastSeparator(a);
  const qsizetype sb = LastSeparator(b);
  // "/data/Report.txt" and "/mnt/report.TXT" are cut to "/Report.txt" and "/report.TXT" and match.
  // If just one path has a separator, neither is cut.
  if (sa >= 0 && sb >= 0) {
    a = a.sliced(sa);
    b = b.sliced(sb);
  }
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (FoldForName(a[i].unicode()) != FoldForName(b[i].unicode())) return false;
  }
  return true;
}

// Starts with an empty map, not a null pointer, because readers dereference the snapshot without a
// check.
DiscLayout::DiscLayout() : lists_(std::make_shared<const Lists>()) {}

std::shared_ptr<const DiscLayout::Lists> DiscLayout::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lists_;
}

void DiscLayout::Publish(std::shared_ptr<const Lists> lists) {
  std::lock_guard<std::mutex> lock(mutex_);
  lists_ = std::move(lists);
}

// Other refusals leave these fields alone, so they describe the latest call only when it returned
// Unreadable.
AddOutcome DiscLayout::Refuse(const QByteArray& path, int error) {
  lastError_ = QString::fromLatin1(kOpenFileFailed);
  lastErrorPath_ = path;
  lastErrorCode_ = error;
  return AddOutcome::Unreadable;
}

AddOutcome DiscLayout::AddEntry(NodeKey key, const LayoutEntry& entry) {
  if (gate_ && gate_->IsBurning()) return AddOutcome::BurnInProgress;
  const std::shared_ptr<const Lists> lists = Snapshot();
  const QByteArray native = entry.NativePath();
  const LayoutEntry identified = Identified(entry, native);
  if (const auto found = lists->find(key); found != lists->end()) {
    // The whole list is searched for a duplicate before any name is compared. A path added twice
    // also has the same name, so testing names first would answer NameTaken for it.
    for (const LayoutEntry& e : found->second) {
      if (SamePathAndKind(e, entry, native) || SameFileOnDisk(e, identified)) {
        return AddOutcome::AlreadyInLayout;
      }
    }
    for (const LayoutEntry& e : found->second) {
      if (SameName(e.path, entry.path)) return AddOutcome::NameTaken;
    }
  }

  ChargeResult charged;
  switch (entry.kind) {
    case EntryKind::Folder:
      charged = ledger_.ChargeFolder(native);
      break;
    case EntryKind::File:
      // Tested before the charge, so a file refused here has added nothing to the used bytes and
      // needs no refund.
      if (const int err = fswalk::CheckReadableFile(native.toStdString()); err != 0) {
        return Refuse(native, err);
      }
      charged = ledger_.ChargeFile(native);
      break;
    default:
      return AddOutcome::OverCapacity;
  }
  if (charged == ChargeResult::OverCapacity) return AddOutcome::OverCapacity;
  if (charged == ChargeResult::Unreadable) return Refuse(ledger_.LastErrorPath(), ledger_.LastErrorCode());

  // The size walk may have taken long; append to the lists as they are now.
  auto next = std::make_shared<Lists>(*Snapshot());
  (*next)[key].push_back(identified);
  Publish(std::move(next));
  lastError_.clear();
  lastErrorPath_.clear();
  lastErrorCode_ = 0;

  // The entry is already published here, so a view step that reads the layout back finds it.
  if (steps_) {
    if (entry.kind == EntryKind::Folder) {
      steps_->AddFolderNode(identified);
    } else {
      steps_->AddFileRow(identified);
    }
  }
  return AddOutcome::Added;
}

bool DiscLayout::RemoveEntry(NodeKey key, const LayoutEntry& entry) {
  if (gate_ && gate_->IsBurning()) return false;
  const std::shared_ptr<const Lists> lists = Snapshot();
  const auto found = lists->find(key);
  if (found == lists->end()) return false;
  const QByteArray native = entry.NativePath();
  const EntryList& list = found->second;
  qsizetype index = -1;
  for (qsizetype i = 0; i < qsizetype(list.size()); ++i) {
    // Device and inode are not consulted: another spelling that AddEntry would call a duplicate
    // does not match here.
    if (SamePathAndKind(list[i], entry, native)) {
      index = i;
      break;
    }
  }
  if (index < 0) return false;

  // Copied from the same snapshot that was searched, which keeps `index` valid for the copy.
  auto next = std::make_shared<Lists>(*lists);
  EntryList& changed = (*next)[key];
  changed.erase(changed.begin() + index);
  // A key whose list has run empty stays in the map, so the lists themselves must be tested. This
  // has to happen before `next` is moved away.
  bool empty = true;
  for (const auto& [k, l] : *next) empty = empty && l.empty();
  Publish(std::move(next));

  if (entry.kind == EntryKind::Folder) {
    ledger_.RefundFolder(native);
  } else if (entry.kind == EntryKind::File) {
    ledger_.RefundFile(native);
  }
  // Must follow the refund. If a file charged at 700 bytes has shrunk to 500, the refund leaves
  // 200 behind, and the reset clears them.
  if (empty) ledger_.ResetUsed();
  return true;
}

void DiscLayout::ClearLayout() {
  if (steps_) steps_->ClearNodesAndRows();
  Publish(std::make_shared<const Lists>());
  ledger_.ResetUsed();
}

bool DiscLayout::HasEntries() const {
  const std::shared_ptr<const Lists> lists = Snapshot();
  for (const auto& [key, list] : *lists) {
    if (!list.empty()) return true;
  }
  return false;
}

bool DiscLayout::ForEachEntry(const EntryVisitor& visit) const {
  // Keeps the map alive for the whole walk. The mutex is not held while the visitor runs, so the
  // visitor may call back into the layout.
  const std::shared_ptr<const Lists> lists = Snapshot();
  for (const auto& [key, list] : *lists) {
    for (const LayoutEntry& e : list) {
      if (!visit(e)) return false;
    }
  }
  return true;
}

DiscLayout::EntryList DiscLayout::Entries(NodeKey key) const {
  const std::shared_ptr<const Lists> lists = Snapshot();
  const auto found = lists->find(key);
  return found == lists->end() ? EntryList() : found->second;
}

}  // namespace zel
