/*
 * Fills one directory of a libisofs image from a folder on disk or from a byte stream, and hands
 * out its items so that they can be marked hidden. The public calls turn Qt strings into native
 * file names and meet in AddTreeWith for folders and AddFileNative for single files. Directory and
 * items hold the same ImageState, so either one keeps it alive. Negative libisofs results are
 * passed on as HRESULTs.
 */
#include "platform/iso/IsoDirectory.h"

#include "core/FsWalk.h"
#include "platform/iso/IsoByteStreamData.h"
#include "platform/iso/IsoNodes.h"
#include "platform/iso/IsoTreeAdder.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

namespace zel {

namespace {

constexpr mode_t kAddedFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;

// "/a/b/" gives "b". A lone "/" keeps its slash in the loop and then gives an empty name, which
// ValidName refuses.
QByteArray BaseName(QByteArray path) {
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  const qsizetype slash = path.lastIndexOf('/');
  return slash < 0 ? path : path.mid(slash + 1);
}

class IsoItem : public IFsiItem {
 public:
  IsoItem(std::shared_ptr<ImageState> state, IsoNode* node) : state_(std::move(state)), node_(node) {
    // The item holds its own reference, so the node outlives its removal from the directory. The
    // destructor gives it back in its body, before state_ is released.
    iso_node_ref(node_);
  }
  ~IsoItem() override { iso_node_unref(node_); }
  HRESULT PutIsHidden(bool hidden) override {
    state_->SetHidden(node_, hidden);
    return S_OK;
  }

 private:
  std::shared_ptr<ImageState> state_;
  IsoNode* node_;
};

// A name must be a single path component, since it becomes one node directly below dir_.
bool ValidName(const QByteArray& name) {
  return !name.isEmpty() && !name.contains('/') && name != "." && name != "..";
}

class IsoDirectory : public IFsiDirectory {
 public:
  IsoDirectory(std::shared_ptr<ImageState> state, IsoDir* dir) : state_(std::move(state)), dir_(dir) {}

  HRESULT AddTree(const QString& sourcePath, bool includeBase) override {
    return AddTreeNative(QFile::encodeName(sourcePath), includeBase);
  }
  HRESULT AddFile(const QString& name, std::shared_ptr<IByteStream> data) override {
    return AddFileNative(QFile::encodeName(name), std::move(data));
  }

  HRESULT AddTreeNative(const QByteArray& sourcePath, bool includeBase) override {
    return AddTreeWith(sourcePath, includeBase, nullptr);
  }
  HRESULT AddTreeFromOpener(const QByteArray& sourcePath, bool includeBase,
                            const TreeFileOpener& open) override {
    return AddTreeWith(sourcePath, includeBase, &open);
  }

  HRESULT AddFileNative(const QByteArray& name, std::shared_ptr<IByteStream> data) override {
    if (data == nullptr) return E_POINTER;
    if (!ValidName(name)) return E_INVALIDARG;
    std::int64_t size = 0;
    HRESULT hr = data->GetSize(&size);
    if (Failed(hr)) return hr;
    if (size < 0) return E_INVALIDARG;
    std::int64_t modified = 0;
    // A source that can't tell its modification time gets the current time; the one value then
    // serves for all three timestamps of the node.
    const time_t when =
        Succeeded(data->GetModificationTime(&modified)) ? time_t(modified) : std::time(nullptr);
    std::uint32_t permissions = 0;
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits: 0100644
    // becomes 0644.
    const mode_t mode =
        Succeeded(data->GetPermissions(&permissions)) ? mode_t(permissions & 07777) : kAddedFileMode;
    const int result = AddFileNode(state_->image, dir_, name.constData(),
                                   NewIsoStream<ByteStreamData>(std::move(data), size), mode, getuid(),
                                   getgid(), when, when, when);
    return result < 0 ? HRESULT(result) : S_OK;
  }

  HRESULT GetItem(const QString& name, std::shared_ptr<IFsiItem>* item) override {
    if (item == nullptr) return E_POINTER;
    IsoNode* node = nullptr;
    const int result = iso_dir_get_node(dir_, QFile::encodeName(name).constData(), &node);
    if (result < 0) return HRESULT(result);
    // iso_dir_get_node answers 1 when found and 0 when there is no such name, so 0 is not an error
    // of the library.
    if (result == 0 || node == nullptr) return IMAPI_E_ITEM_NOT_FOUND;
    *item = std::make_shared<IsoItem>(state_, node);
    return S_OK;
  }

 private:
  HRESULT AddTreeWith(const QByteArray& sourcePath, bool includeBase, const TreeFileOpener* open) {
    struct stat st;
    // The source is checked before the image is touched, so a missing path or a plain file leaves
    // nothing to take back.
    const int error = fswalk::StatPath(sourcePath.toStdString(), st);
    if (error != 0) return HResultFromErrno(error);
    if (!S_ISDIR(st.st_mode)) return HResultFromErrno(ENOTDIR);

    IsoDir* target = dir_;
    IsoNode* base = nullptr;
    if (includeBase) {
      const QByteArray name = BaseName(sourcePath);
      if (!ValidName(name)) return E_INVALIDARG;
      // On success `target` points to the new folder, and the walk below fills that instead of
      // dir_.
      const int result = AddDirectoryNode(state_->image, dir_, name.constData(), st, &target);
      if (result < 0) return HRESULT(result);
      base = reinterpret_cast<IsoNode*>(target);
    }
    TreeAdder adder(state_->image, target, open, includeBase ? BaseName(sourcePath) + '/' : QByteArray());
    const fswalk::WalkResult walk = fswalk::WalkFolder(sourcePath.toStdString(), adder);
    HRESULT hr = adder.Failure();
    // A failure met by the adder takes precedence; the walk's own error counts only when the root
    // itself could not be read.
    if (Succeeded(hr) && walk.status == fswalk::WalkStatus::RootFailed) hr = HResultFromErrno(walk.error);
    if (Succeeded(hr)) return S_OK;
    // All or nothing: take out what was added of this tree. iso_node_remove takes a folder out
    // with its content; libisofs' iso_node_remove_tree (1.5.4) takes a file for a folder.
    if (base != nullptr) {
      iso_node_remove(base);
    } else {
      // Without a base folder the target is dir_, which may hold earlier items, so only the nodes
      // this adder put at the top are removed.
      for (IsoNode* node : adder.TopNodes()) iso_node_remove(node);
    }
    return hr;
  }

  std::shared_ptr<ImageState> state_;
  IsoDir* dir_;
};

}  // namespace

std::shared_ptr<IFsiDirectory> NewIsoDirectory(std::shared_ptr<ImageState> state, IsoDir* dir) {
  return std::make_shared<IsoDirectory>(std::move(state), dir);
}

}  // namespace zel
