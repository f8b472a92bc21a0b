/*
 * Turns the callbacks of a folder walk into libisofs nodes. A stack of open directories, started
 * with the target, tells where the next item goes: entering a folder pushes its node and leaving
 * pops it, so the walk must report the two in pairs. File data comes from the caller's opener when
 * there is one, else from the path on disk. A failure is stored and stops the walk; nodes already
 * added stay in the tree.
 */
#include "platform/iso/IsoTreeAdder.h"

#include "platform/iso/IsoByteStreamData.h"
#include "platform/iso/IsoLocalFileData.h"
#include "platform/iso/IsoNodes.h"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>

namespace zel {

TreeAdder::TreeAdder(IsoImage* image, IsoDir* target, const TreeFileOpener* open, QByteArray imagePrefix)
    : image_(image), open_(open), imagePrefix_(std::move(imagePrefix)) {
  dirs_.push_back(target);
}

fswalk::WalkStep TreeAdder::OnFile(const fswalk::WalkItem& file) {
  const std::string name(file.name);
  const struct stat& st = file.st;
  IsoStream* data = nullptr;
  if (open_ != nullptr && *open_) {
    const TreeFile tree{imagePrefix_ + QByteArray(file.relative.data(), qsizetype(file.relative.size())),
                        QByteArray::fromStdString(file.path), file.folderFd, name.c_str(), &st};
    std::shared_ptr<IByteStream> stream;
    const HRESULT hr = (*open_)(tree, &stream);
    // S_FALSE is a success code, so this test has to come before the Succeeded check; with it the
    // opener leaves a file out without failing the tree.
    if (hr == S_FALSE) return fswalk::WalkStep::Continue;
    std::int64_t size = 0;
    if (Succeeded(hr) && (stream == nullptr || Failed(stream->GetSize(&size)) || size < 0)) {
      failure_ = E_POINTER;
      return fswalk::WalkStep::Stop;
    }
    if (Failed(hr)) {
      failure_ = hr;
      return fswalk::WalkStep::Stop;
    }
    data = NewIsoStream<ByteStreamData>(std::move(stream), size);
  } else {
    data = NewIsoStream<LocalFileData>(file.path, st);
  }
  IsoNode* node = nullptr;
  const int result = AddFileNode(image_, dirs_.back(), name.c_str(), data, st.st_mode, st.st_uid, st.st_gid,
                                 st.st_atime, st.st_mtime, st.st_ctime, &node);
  if (result < 0) {
    failure_ = HRESULT(result);
    return fswalk::WalkStep::Stop;
  }
  if (dirs_.size() == 1) top_.push_back(node);
  return fswalk::WalkStep::Continue;
}

fswalk::WalkStep TreeAdder::OnEnterFolder(const fswalk::WalkItem& folder) {
  const std::string name(folder.name);
  IsoDir* dir = nullptr;
  const int result = AddDirectoryNode(image_, dirs_.back(), name.c_str(), folder.st, &dir);
  if (result < 0) {
    failure_ = HRESULT(result);
    return fswalk::WalkStep::Stop;
  }
  // Tested before the push, while a stack of one still means that the parent is the target.
  if (dirs_.size() == 1) top_.push_back(reinterpret_cast<IsoNode*>(dir));
  dirs_.push_back(dir);
  return fswalk::WalkStep::Continue;
}

fswalk::WalkStep TreeAdder::OnLeaveFolder(const fswalk::WalkItem&) {
  dirs_.pop_back();
  return fswalk::WalkStep::Continue;
}

fswalk::WalkStep TreeAdder::OnProblem(std::string_view, fswalk::WalkProblem problem, int error) {
  if (problem != fswalk::WalkProblem::Unreadable) return fswalk::WalkStep::Continue;
  failure_ = HResultFromErrno(error);
  return fswalk::WalkStep::Stop;
}

}  // namespace zel
