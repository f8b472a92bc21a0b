#pragma once
// The disc layout: what the next burn writes. An ordered map from tree node keys to ordered
// lists of entries, guarded by three rules on every addition (no entry twice, no two names
// alike in one list, no more bytes than the medium holds) and by the burn gate.
//
// Threads: the window thread changes the layout; the burn worker walks it and clears it at the
// end of a burn. Readers work on an immutable snapshot of the lists, so a walk never sees a list
// change under it, and the burn gate keeps additions and removals out while a burn runs.

#include "layout/BurnGate.h"
#include "layout/CapacityLedger.h"
#include "layout/LayoutEntry.h"

#include <QString>
#include <QStringView>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace zel {

enum class AddOutcome {
  Added,
  AlreadyInLayout,  // same path and kind, or the same file or folder, already in the list
  NameTaken,        // another entry of the list would get the same name on the disc
  OverCapacity,     // the medium has no room for it (also the answer for an unknown kind)
  Unreadable,       // cannot be opened for reading, or its size cannot be read
  BurnInProgress,   // the layout is locked while a burn runs
};

enum class OutcomeIcon { None, Error };

struct OutcomeMessage {
  QString text;
  QString caption;
  OutcomeIcon icon = OutcomeIcon::None;
};

// The message box the adding command shows for an outcome other than Added.
OutcomeMessage MessageForOutcome(AddOutcome outcome);

// True when the two paths would give the same name at the top of the disc: "\" counts as "/",
// the parts from the last "/" on (the "/" included) are compared when both paths have one,
// otherwise the whole paths; ASCII letters compare without case, every other code unit exactly.
// A root "/" or a trailing "/" leaves the bare "/" as name part, so roots clash with each other.
bool SameName(QStringView a, QStringView b);

// The view steps, made by the window; without them the layout works headless.
class LayoutViewSteps {
 public:
  virtual ~LayoutViewSteps() = default;
  // A folder entry was added: append its first-level tree node.
  virtual void AddFolderNode(const LayoutEntry& entry) = 0;
  // A file entry was added: append its row to the root view.
  virtual void AddFileRow(const LayoutEntry& entry) = 0;
  // ClearLayout: delete every node below the root and every list row (with their records).
  // May be called from the burn worker; the window runs it on its own thread.
  virtual void ClearNodesAndRows() = 0;
};

class DiscLayout {
 public:
  using EntryList = std::vector<LayoutEntry>;
  using Lists = std::map<NodeKey, EntryList>;
  // Return false to end the walk.
  using EntryVisitor = std::function<bool(const LayoutEntry&)>;

  DiscLayout();
  DiscLayout(const DiscLayout&) = delete;
  DiscLayout& operator=(const DiscLayout&) = delete;

  CapacityLedger& Ledger() { return ledger_; }
  const CapacityLedger& Ledger() const { return ledger_; }

  // Neither is owned; both must outlive the layout or be detached (nullptr) first.
  void SetViewSteps(LayoutViewSteps* steps) { steps_ = steps; }
  void SetBurnGate(const BurnGate* gate) { gate_ = gate; }

  // Checks, in this order: the burn gate, a duplicate (same path code unit for code unit, same
  // file-system bytes, same kind; or the same kind leading to the same file or folder on disk,
  // device and inode with links followed, as another spelling of the path does), a name clash
  // with any entry of the list (kinds not compared), then for a folder its size, for a file that
  // it opens for reading and then its size. On Added the entry is appended, with where it leads,
  // and its view step made; otherwise nothing changes.
  AddOutcome AddEntry(NodeKey key, const LayoutEntry& entry);

  // Erases the first entry of the key's list with the same path, bytes and kind and gives its
  // current size back (CapacityLedger.h says what a vanished one gives). False when there was
  // none, or while a burn runs. The caller deletes the node or row.
  bool RemoveEntry(NodeKey key, const LayoutEntry& entry);

  // Deletes the nodes and rows through the view steps, empties every list and zeroes `used`.
  // Not gated: the burn ends with it.
  void ClearLayout();

  bool HasEntries() const;
  // Lists in ascending key order, entries in the order they were added. Returns false when the
  // visitor ended the walk.
  bool ForEachEntry(const EntryVisitor& visit) const;
  // The entries of one list (empty for an unknown key).
  EntryList Entries(NodeKey key) const;
  // The current lists, unchanged by later changes of the layout.
  std::shared_ptr<const Lists> Snapshot() const;

  // After Unreadable: kOpenFileFailed, and the path and errno value that failed.
  QString LastError() const { return lastError_; }
  QByteArray LastErrorPath() const { return lastErrorPath_; }
  int LastErrorCode() const { return lastErrorCode_; }

 private:
  void Publish(std::shared_ptr<const Lists> lists);
  AddOutcome Refuse(const QByteArray& path, int error);

  CapacityLedger ledger_;
  LayoutViewSteps* steps_ = nullptr;
  const BurnGate* gate_ = nullptr;
  mutable std::mutex mutex_;  // guards the pointer, never held while a list is read
  std::shared_ptr<const Lists> lists_;
  QString lastError_;
  QByteArray lastErrorPath_;
  int lastErrorCode_ = 0;
};

}  // namespace zel
