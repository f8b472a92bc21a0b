#include "layout/AddCommands.h"

#include "core/FsWalk.h"
#include "core/MessageBoxes.h"
#include "core/RunLog.h"
#include "core/WindowChannel.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <string>

#include <sys/stat.h>

namespace zel {

namespace {

// A path the file system cannot hold: it holds a NUL byte, so every call would name a shorter one.
bool HoldsNul(const QByteArray& path) { return path.contains('\0'); }

// A NUL byte made visible, for the run log's line of a dropped path.
QByteArray LoggedPath(QByteArray path) { return path.replace('\0', "\\0"); }

// The path without doubled "/", "." parts and a trailing "/": they name the same file, and the
// entry's name on the disc and in the views is its last part. ".." stays, since after a link it
// does not lead to the folder the text shows.
QByteArray CleanSpelling(const QByteArray& path) {
  const bool absolute = path.startsWith('/');
  QByteArray clean;
  for (const QByteArray& part : path.split('/')) {
    if (part.isEmpty() || part == ".") continue;
    if (!clean.isEmpty() || absolute) clean += '/';
    clean += part;
  }
  if (clean.isEmpty()) return absolute ? QByteArray("/") : QByteArray(".");
  return clean;
}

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
  if (!host_.IsRootSelected()) {
    // Everything goes to the disc's top level: say so, or the command seems to do nothing.
    WindowChannel::SendStatus(window, addtexts::kTopLevelOnly);
    return Preamble::NotRoot;
  }
  return Preamble::Proceed;
}

// Reports through Accepted with the Unreadable outcome, without calling the layout.
bool AddCommands::Refused(const QByteArray& path) {
  if (!HoldsNul(path)) return false;
  Accepted(AddOutcome::Unreadable);
  return true;
}

bool AddCommands::AddToRoot(const QByteArray& path, EntryKind kind) {
  const AddOutcome outcome =
      layout_.AddEntry(kRootNodeKey, LayoutEntry::FromNative(CleanSpelling(path), kind));
  // The size walk refuses a tree holding a path the system cannot open by name; the status line
  // names it.
  if (outcome == AddOutcome::Unreadable && kind == EntryKind::Folder &&
      layout_.LastErrorCode() == ENAMETOOLONG) {
    WindowChannel::SendStatus(host_.Window(),
                              addtexts::kPathTooLong.arg(QFile::decodeName(layout_.LastErrorPath())));
  }
  return Accepted(outcome);
}

// A burn in progress is reported in the status line only, without a box. The layout can still give
// that outcome although the command checked the gate at its start.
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

QString AddCommands::DialogFolder() const {
  if (!dialogFolder_.isEmpty()) {
    struct stat st {};
    if (fswalk::StatPath(dialogFolder_.toStdString(), st) == 0 && S_ISDIR(st.st_mode)) {
      return QFile::decodeName(dialogFolder_);
    }
  }
  return QDir::homePath();
}

void AddCommands::RememberDialogFolder(const QByteArray& chosen) {
  if (HoldsNul(chosen)) return;
  const QByteArray clean = CleanSpelling(chosen);
  const qsizetype slash = clean.lastIndexOf('/');
  if (slash < 0) return;
  dialogFolder_ = slash == 0 ? QByteArray("/") : clean.left(slash);
}

void AddCommands::AddFiles() {
  if (RefuseWhileBurning()) return;
  if (RunPreamble() != Preamble::Proceed) return;
  const auto chosen = host_.ChooseFiles(addtexts::kOpenFilesTitle, DialogFolder());
  if (!chosen) return;
  if (!chosen->empty()) RememberDialogFolder(chosen->front());
  for (const QByteArray& path : *chosen) {
    if (Refused(path)) return;
    if (!AddToRoot(path, EntryKind::File)) return;
  }
}

void AddCommands::AddFolder() {
  if (RefuseWhileBurning()) return;
  if (RunPreamble() != Preamble::Proceed) return;
  const auto chosen = host_.ChooseFolder(DialogFolder());
  if (!chosen || chosen->isEmpty()) return;
  if (Refused(*chosen)) return;
  RememberDialogFolder(*chosen);
  AddToRoot(*chosen, EntryKind::Folder);
}

// The outer optional says whether something removable is selected, the inner one whether it has a
// layout entry. An item without an entry is deleted from its view only, and the layout is left
// alone.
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
      // Rows are removed under the root's key, so the list is acted on only while the root is what
      // is selected.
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
    // Logged ahead of the checks, so paths that are then skipped or refused are recorded too.
    WriteRunLog(LoggedPath(path).constData());
    // The preamble runs anew for each path, and its failure skips just that path, whereas a
    // refused add ends the whole drop.
    if (RunPreamble() != Preamble::Proceed) continue;
    // The status of a path with a NUL byte is not asked for, as it would belong to the shorter
    // name; the kind given here goes unused because Refused returns next.
    const EntryKind kind = HoldsNul(path) ? EntryKind::File : DroppedKind(path);
    if (Refused(path)) return;
    if (!AddToRoot(path, kind)) return;
  }
}

EntryKind DroppedKind(const QByteArray& nativePath) {
  struct stat st {};
  if (fswalk::StatPath(nativePath.toStdString(), st) != 0) return EntryKind::Folder;
  // Whatever is not a directory counts as a file, devices and sockets included.
  return S_ISDIR(st.st_mode) ? EntryKind::Folder : EntryKind::File;
}

}  // namespace zel
