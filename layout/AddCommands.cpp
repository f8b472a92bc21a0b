#include "layout/AddCommands.h"

#include "core/FsWalk.h"
#include "core/MessageBoxes.h"
#include "core/RunLog.h"
#include "core/WindowChannel.h"

#include <QFile>

#include <climits>
#include <string>

#include <sys/stat.h>

namespace {

// A path the file system cannot hold: it holds a NUL byte, so every call would name a shorter one.
bool HoldsNul(const QByteArray& path) { return path.contains('\0'); }

// Finds the first path in a folder's tree that is too long for the system to open by name
// (PATH_MAX counts the terminating NUL).
class LongPathFinder final : public fswalk::WalkVisitor {
 public:
  fswalk::WalkStep OnFile(const fswalk::WalkItem& item) override { return Check(item.path); }
  fswalk::WalkStep OnEnterFolder(const fswalk::WalkItem& item) override { return Check(item.path); }
  fswalk::WalkStep OnProblem(std::string_view path, fswalk::WalkProblem, int) override { return Check(path); }
  const std::string& Found() const { return found_; }

 private:
  fswalk::WalkStep Check(std::string_view path) {
    if (path.size() < PATH_MAX) return fswalk::WalkStep::Continue;
    found_.assign(path);
    return fswalk::WalkStep::Stop;
  }
  std::string found_;
};

// The first path below `folder` that is too long, or empty.
QByteArray FirstLongPath(const QByteArray& folder) {
  if (folder.size() >= PATH_MAX) return folder;
  LongPathFinder finder;
  fswalk::WalkFolder(folder.toStdString(), finder);
  return QByteArray::fromStdString(finder.Found());
}

// A NUL byte made visible, for the run log's line of a dropped path.
QByteArray LoggedPath(QByteArray path) { return path.replace('\0', "\\0"); }

}  // namespace

AddCommands::AddCommands(DiscLayout& layout, const BurnGate& gate, AddCommandHost& host)
    : layout_(layout), gate_(gate), host_(host) {}

bool AddCommands::RefuseWhileBurning() {
  if (!gate_.IsBurning()) return false;
  WindowChannel::SendStatus(host_.Window(), MessageForOutcome(AddOutcome::BurnInProgress).text);
  return true;
}

AddCommands::Preamble AddCommands::RunPreamble() {
  QObject* window = host_.Window();
  const MediumCheck check = host_.CheckSelectedMedium();
  switch (check.state) {
    case MediumCheck::State::NoRecorder:
      WindowChannel::SendStatus(window, addtexts::kNoRecorder);
      ShowMessageBox(window, addtexts::kNoRecorder, addtexts::kErrorCaption, BoxIcon::Error);
      return Preamble::NoRecorder;
    case MediumCheck::State::Invalid:
      WindowChannel::SendStatus(window, addtexts::kInvalidRecorder);
      ShowMessageBox(window, check.errorText.isEmpty() ? addtexts::kMediumUnusable : check.errorText,
                     addtexts::kErrorCaption, BoxIcon::Error);
      return Preamble::InvalidMedium;
    case MediumCheck::State::Ready:
      break;
  }
  layout_.Ledger().SetCapacity(check.freeBytes);
  if (!host_.IsRootSelected()) return Preamble::NotRoot;
  return Preamble::Proceed;
}

bool AddCommands::Refused(const QByteArray& path, EntryKind kind) {
  QByteArray refused;
  if (HoldsNul(path)) {
    refused = path;
  } else if (kind == EntryKind::Folder) {
    refused = FirstLongPath(path);
  }
  if (refused.isEmpty()) return false;
  if (!HoldsNul(refused)) {
    WindowChannel::SendStatus(host_.Window(), addtexts::kPathTooLong.arg(QFile::decodeName(refused)));
  }
  Accepted(AddOutcome::Unreadable);
  return true;
}

bool AddCommands::Accepted(AddOutcome outcome) {
  if (outcome == AddOutcome::Added) return true;
  if (outcome == AddOutcome::BurnInProgress) {
    WindowChannel::SendStatus(host_.Window(), MessageForOutcome(outcome).text);
    return false;
  }
  const OutcomeMessage message = MessageForOutcome(outcome);
  ShowMessageBox(host_.Window(), message.text, message.caption,
                 message.icon == OutcomeIcon::Error ? BoxIcon::Error : BoxIcon::None);
  return false;
}

void AddCommands::AddFiles(const QString& folder) {
  if (RefuseWhileBurning()) return;
  if (RunPreamble() != Preamble::Proceed) return;
  const auto chosen = host_.ChooseFiles(addtexts::kOpenFilesTitle, folder);
  if (!chosen) return;
  for (const QByteArray& path : *chosen) {
    if (Refused(path, EntryKind::File)) return;
    if (!Accepted(layout_.AddEntry(kRootNodeKey, LayoutEntry::FromNative(path, EntryKind::File)))) return;
  }
}

void AddCommands::AddFolder() {
  if (RefuseWhileBurning()) return;
  if (RunPreamble() != Preamble::Proceed) return;
  const auto chosen = host_.ChooseFolder();
  if (!chosen || chosen->isEmpty()) return;
  if (Refused(*chosen, EntryKind::Folder)) return;
  Accepted(layout_.AddEntry(kRootNodeKey, LayoutEntry::FromNative(*chosen, EntryKind::Folder)));
}

void AddCommands::Remove(PointerTarget target) {
  if (RefuseWhileBurning()) return;
  switch (target) {
    case PointerTarget::Tree: {
      const auto node = host_.SelectedFirstLevelNode();
      if (!node) return;
      if (*node) layout_.RemoveEntry(kRootNodeKey, **node);
      host_.DeleteSelectedNode();
      return;
    }
    case PointerTarget::List: {
      if (!host_.IsRootSelected()) return;
      const auto row = host_.SelectedRow();
      if (!row) return;
      if (*row) layout_.RemoveEntry(kRootNodeKey, **row);
      host_.DeleteSelectedRow();
      return;
    }
    case PointerTarget::Elsewhere:
      return;
  }
}

void AddCommands::Drop(const std::vector<QByteArray>& paths) {
  if (RefuseWhileBurning()) return;
  for (const QByteArray& path : paths) {
    if (path.isEmpty()) continue;
    WriteRunLog(LoggedPath(path).constData());
    if (RunPreamble() != Preamble::Proceed) continue;
    const EntryKind kind = HoldsNul(path) ? EntryKind::File : DroppedKind(path);
    if (Refused(path, kind)) return;
    if (!Accepted(layout_.AddEntry(kRootNodeKey, LayoutEntry::FromNative(path, kind)))) return;
  }
}

EntryKind DroppedKind(const QByteArray& nativePath) {
  struct stat st {};
  if (fswalk::StatPath(nativePath.toStdString(), st) != 0) return EntryKind::Folder;
  return S_ISDIR(st.st_mode) ? EntryKind::Folder : EntryKind::File;
}
