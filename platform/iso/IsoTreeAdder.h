#pragma once
// Adds what the walk finds below one directory of the image. The walk follows links, so each node
// gets the contents and attributes of what the walk reports, under the name found in the folder.
// Vanished items, loops and special files are left out, as the walk does everywhere; an item that
// cannot be read fails the whole tree, so nothing is left out unnoticed.

#include "core/FsWalk.h"
#include "platform/BurnPlatform.h"
#include "platform/iso/IsoLibrary.h"

#include <QByteArray>

#include <string_view>
#include <vector>

namespace zel {

class TreeAdder : public fswalk::WalkVisitor {
 public:
  // With `open`, each file's data comes from it; `imagePrefix` is the tree's place in the image
  // ("name/" when the folder itself is added).
  TreeAdder(IsoImage* image, IsoDir* target, const TreeFileOpener* open, QByteArray imagePrefix);

  fswalk::WalkStep OnFile(const fswalk::WalkItem& file) override;
  fswalk::WalkStep OnEnterFolder(const fswalk::WalkItem& folder) override;
  fswalk::WalkStep OnLeaveFolder(const fswalk::WalkItem&) override;
  fswalk::WalkStep OnProblem(std::string_view, fswalk::WalkProblem problem, int error) override;

  HRESULT Failure() const { return failure_; }
  // The nodes added directly to the target directory.
  const std::vector<IsoNode*>& TopNodes() const { return top_; }

 private:
  IsoImage* image_;
  const TreeFileOpener* open_;
  QByteArray imagePrefix_;
  std::vector<IsoDir*> dirs_;
  std::vector<IsoNode*> top_;
  HRESULT failure_ = S_OK;
};

}  // namespace zel
