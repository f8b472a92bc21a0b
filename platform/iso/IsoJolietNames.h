#pragma once
// Joliet names Windows can open. Windows reads the Joliet tree, and libisofs makes its names from
// the items' names with Joliet's rules only: it keeps characters and device names Windows
// refuses, and tells names apart by case. libisofs has no Joliet name of its own per item, so an
// item whose name Windows cannot take is hidden from the Joliet tree and a twin node, seen in the
// Joliet tree only, carries the Windows name and shares the item's data stream (one copy on the
// disc); a folder's twin holds twins of the folder's content. libisofs then builds, sorts and
// indexes the Joliet tree with those names itself. Rock Ridge and ISO 9660 keep the items.

#include "platform/iso/IsoLibrary.h"

#include <QString>

#include <set>
#include <vector>

namespace zel {

// Joliet names as libisofs writes them with long names: 103 UTF-16 units, a file's 104 when it
// has an extension (libisofs does not count the dot).
inline constexpr int kJolietNameUnits = 103;
// The longest name libisofs takes for a node, in bytes.
inline constexpr int kNodeNameBytes = 255;

struct JolietItem {
  QString name;
  bool folder = false;
  // False when `name` only stands in for the item's name (one that is not UTF-8, whose Joliet
  // form libisofs makes its own way): such a name is never kept as it is.
  bool exact = true;
  // Kept from an earlier session: named before the new items, so that it keeps the name that
  // session gave it.
  bool earlier = false;
};

// The Joliet names of one folder's items, in their order: every name one Windows can create (no
// `< > : " / \ | ? *`, no control character, no trailing dot or space, no device name such as
// CON or com1.txt), within Joliet's length, none equal to another ignoring case. A name that
// stays as it is keeps it (before any other is given); the others get `_` for what Windows refuses, a `_`
// after a device name, and " (2)", " (3)", ... before the extension when the name is taken. The items of an
// earlier session are named first, in the same way.
std::vector<QString> WindowsJolietNames(const std::vector<JolietItem>& items);

// The twins of one image, made for a write and taken away before the next is made.
class JolietTwins {
 public:
  JolietTwins() = default;
  ~JolietTwins();
  JolietTwins(const JolietTwins&) = delete;
  JolietTwins& operator=(const JolietTwins&) = delete;

  // Every item now below `root` came from the earlier session.
  void NoteEarlierItems(IsoDir* root);

  // Gives every item of `image` whose Joliet name must differ from its name a twin; a libisofs
  // error code when a twin cannot be added (the twins made so far are taken away).
  int Make(IsoImage* image);
  // Takes the twins away and shows their items in the Joliet tree again.
  void Clear();
  // The Joliet name of an item of the root as the last Make gave it.
  QString JolietNameOf(IsoNode* node) const;

 private:
  struct Twin {
    IsoNode* item;  // holds a reference
    IsoNode* twin;  // owned by the tree
    int hiddenBefore;
  };
  int MakeIn(IsoImage* image, IsoDir* dir, IsoDir* twinDir);

  std::vector<Twin> twins_;
  std::set<IsoNode*> earlier_;  // each holds a reference
};

}  // namespace zel
