/*
 * Builds a file-system image with libisofs, either new or continuing an earlier session. The
 * setters gather the choices, ImportFileSystem loads the earlier tree through the interfaces given
 * to PutMultisessionInterfaces, and GetRoot hands out the directory to fill. CreateResultImage
 * turns all this into WriteSettings and starts a stream over the tree. The image object and its
 * directories work on one shared ImageState, which also holds the hidden nodes and the Joliet
 * twins.
 */
#include "platform/iso/IsoFileSystemImage.h"

#include "platform/PlatformBackend.h"
#include "platform/iso/IsoDirectory.h"
#include "platform/iso/IsoHiddenFlag.h"
#include "platform/iso/IsoImageState.h"
#include "platform/iso/IsoImageStream.h"
#include "platform/iso/IsoImportSource.h"
#include "platform/iso/IsoLibrary.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace zel {

namespace {

// The number of blocks an image may take until the medium's free space is known (a 650 MB CD);
// 0 means no limit.
constexpr std::int32_t kDefaultFreeMediaBlocks = 332800;

// Keeps the started stream alive; repeated calls hand out that same stream, not a new one.
class IsoImageResult : public IImageResult {
 public:
  explicit IsoImageResult(std::shared_ptr<IsoImageStream> stream) : stream_(std::move(stream)) {}
  HRESULT GetImageStream(std::shared_ptr<IImageStream>* stream) override {
    if (stream == nullptr) return E_POINTER;
    *stream = stream_;
    return S_OK;
  }

 private:
  std::shared_ptr<IsoImageStream> stream_;
};

class IsoFileSystemImage : public IFileSystemImage {
 public:
  explicit IsoFileSystemImage(IsoImage* image) : state_(std::make_shared<ImageState>()) {
    state_->image = image;
  }

  HRESULT ChooseImageDefaults(IRecorder* recorder) override {
    if (recorder == nullptr) return E_POINTER;
    // Every medium gets the same: libisofs writes no UDF.
    fileSystems_ = kFsIso9660 | kFsJoliet;
    auto* backend = dynamic_cast<IBackendRecorder*>(recorder);
    // A recorder that is not one of the backend's counts as starting at sector 0, for which
    // CreateResultImage writes no header.
    firstSession_ = backend != nullptr ? backend->FirstSessionSector() : 0;
    return S_OK;
  }

  HRESULT PutVolumeName(const QString& name) override {
    iso_image_set_volume_id(state_->image, name.toUtf8().constData());
    return S_OK;
  }

  HRESULT PutMultisessionInterfaces(std::shared_ptr<IMultisessionInfo> info) override {
    if (info == nullptr) return E_POINTER;
    multisession_ = std::move(info);
    return S_OK;
  }

  // Needs PutMultisessionInterfaces first. The questions to the medium form a chain in which the
  // first failure skips the rest, and the image is touched only when all have succeeded.
  HRESULT ImportFileSystem(std::int32_t* importedFileSystems) override {
    if (importedFileSystems == nullptr) return E_POINTER;
    if (multisession_ == nullptr) return IMAPI_E_NO_COMPATIBLE_MULTISESSION_TYPE;
    std::shared_ptr<ISectorReader> reader;
    std::int32_t previousStart = 0;
    std::int32_t nextWritable = 0;
    bool rewritesHeader = false;
    HRESULT hr = multisession_->GetSectorReader(&reader);
    // A reader reported as found but null becomes an error here, because the code below calls it
    // without a check.
    if (Succeeded(hr) && reader == nullptr) hr = E_POINTER;
    if (Succeeded(hr)) hr = multisession_->GetStartAddressOfPreviousSession(&previousStart);
    if (Succeeded(hr)) hr = multisession_->GetNextWritableAddress(&nextWritable);
    if (Succeeded(hr)) hr = multisession_->GetRewritesHeader(&rewritesHeader);
    if (Failed(hr)) return hr;
    // Refused before the conversion to unsigned below, where -1 would turn into block 4294967295.
    if (previousStart < 0 || nextWritable < 0) return E_INVALIDARG;

    IsoDataSource* source = NewImportSource(reader);
    if (source == nullptr) return E_OUTOFMEMORY;
    IsoReadOpts* opts = nullptr;
    int result = iso_read_opts_new(&opts, 0);
    IsoReadImageFeatures* features = nullptr;
    if (result >= 0) {
      // libisofs looks for the volume descriptors relative to this block, so it loads the previous
      // session's tree and not that of the first one.
      iso_read_opts_set_start_block(opts, std::uint32_t(previousStart));
      // The files kept from earlier sessions keep their MD5 checksums in the new session's tags;
      // a session whose tags do not match is still continued.
      iso_read_opts_set_no_aaip(opts, 0);
      iso_read_opts_set_no_md5(opts, 2);
      TakeIsoMessages(false);
      result = iso_image_import(state_->image, source, opts, &features);
      iso_read_opts_free(opts);
    }
    // Fetched before the source is released. When reading the medium failed, this tells the caller
    // more than libisofs' own code, so it is preferred below.
    const HRESULT readFailure = ImportSourceFailure(source);
    iso_data_source_unref(source);
    if (result < 0) {
      TakeIsoMessages(false);
      return Failed(readFailure) ? readFailure : HRESULT(result);
    }
    const bool joliet = iso_read_image_features_has_joliet(features) != 0;
    iso_read_image_features_destroy(features);

    // The hidden marks of the earlier session stay on its items.
    const SectorRead read = [&reader](std::int64_t lba, std::uint8_t* sector) {
      // Used for the hidden marks after the import, one sector at a time; a failed read only loses
      // marks and does not fail the import.
      return Succeeded(reader->ReadSectors(lba, 1, sector));
    };
    IsoDir* root = iso_image_get_root(state_->image);
    state_->twins.NoteEarlierItems(root);
    for (const QByteArray& name : ReadHiddenRootNames(read, previousStart)) {
      IsoNode* node = nullptr;
      // 1 means found; a name that has no node in the imported tree is passed over.
      if (iso_dir_get_node(root, name.constData(), &node) == 1) state_->SetHidden(node, true);
    }

    // Set only once the import has succeeded. From here on CreateResultImage starts at
    // nextWritable_ and no longer looks at firstSession_.
    imported_ = true;
    nextWritable_ = nextWritable;
    rewritesHeader_ = rewritesHeader;
    // The new session gets Joliet only if the earlier one had it, which replaces the choice made
    // by ChooseImageDefaults.
    fileSystems_ = kFsIso9660 | (joliet ? kFsJoliet : kFsNone);
    *importedFileSystems = fileSystems_;
    return S_OK;
  }

  HRESULT PutFreeMediaBlocks(std::int32_t blocks) override {
    if (blocks < 0) return E_INVALIDARG;
    // 0 lifts the limit, as CreateResultImage then skips its size check.
    freeBlocks_ = blocks;
    return S_OK;
  }

  HRESULT GetRoot(std::shared_ptr<IFsiDirectory>* root) override {
    if (root == nullptr) return E_POINTER;
    *root = NewIsoDirectory(state_, iso_image_get_root(state_->image));
    return S_OK;
  }

  HRESULT GetFileSystemsToCreate(std::int32_t* fileSystems) override {
    if (fileSystems == nullptr) return E_POINTER;
    *fileSystems = fileSystems_;
    return S_OK;
  }

  HRESULT CreateResultImage(std::shared_ptr<IImageResult>* result) override {
    if (result == nullptr) return E_POINTER;
    WriteSettings settings;
    settings.joliet = (fileSystems_ & kFsJoliet) != 0;
    settings.appendable = imported_;
    settings.startSector = imported_ ? nextWritable_ : firstSession_;
    // A continued session follows what the medium asked for; a new one needs the header only when
    // it starts beyond sector 0.
    settings.writeHeader = imported_ ? rewritesHeader_ : firstSession_ > 0;
    if (settings.joliet) {
      // Must come before the loop over the hidden nodes, which asks the twins for the Joliet
      // names.
      const int made = state_->twins.Make(state_->image);
      if (made < 0) return HRESULT(made);
    } else {
      state_->twins.Clear();
    }
    IsoDir* root = iso_image_get_root(state_->image);
    for (IsoNode* node : state_->hidden) {
      // Hidden nodes deeper in the tree are left out, since the flag is patched into the records
      // of the root directory only.
      if (iso_node_get_parent(node) != root) continue;
      settings.hiddenNames.emplace_back(iso_node_get_name(node));
      // Both lists grow together, so equal positions in them belong to the same node.
      settings.hiddenJolietNames.push_back(state_->twins.JolietNameOf(node));
    }
    auto stream = std::make_shared<IsoImageStream>(state_->image, std::move(settings));
    const HRESULT hr = stream->Start();
    if (Failed(hr)) return hr;
    std::int64_t bytes = 0;
    stream->GetSize(&bytes);
    // The size is compared in sectors, rounded down: at 2048 bytes each, the default of 332800
    // allows 681574400 bytes, and an image of exactly that size passes. A larger one is dropped
    // with its already started stream.
    if (freeBlocks_ != 0 && bytes / iso9660::kSectorBytes > freeBlocks_) return IMAPI_E_IMAGE_TOO_BIG;
    *result = std::make_shared<IsoImageResult>(std::move(stream));
    return S_OK;
  }

 private:
  std::shared_ptr<ImageState> state_;
  std::int32_t fileSystems_ = kFsIso9660 | kFsJoliet;
  std::shared_ptr<IMultisessionInfo> multisession_;
  bool imported_ = false;
  std::int32_t nextWritable_ = 0;
  bool rewritesHeader_ = false;
  std::int32_t firstSession_ = 0;
  std::int32_t freeBlocks_ = kDefaultFreeMediaBlocks;
};

}  // namespace

std::unique_ptr<IFileSystemImage> CreateIsoFileSystemImage() {
  // libisofs must be initialised before its other functions are called.
  InitIsoLibrary();
  IsoImage* image = nullptr;
  if (iso_image_new("", &image) < 0 || image == nullptr) return nullptr;
  return std::make_unique<IsoFileSystemImage>(image);
}

}  // namespace zel
