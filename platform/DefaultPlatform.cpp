// The platform factory and the default platform, the one place that composes the rooms: virtual
// recorders and the machine's drives side by side, each recorder opened by its unique id through
// the backend that owns the id, and images over libisofs. A Windows build would compose its own
// room here (docs/DESIGN.md, "Platform services").

#include "platform/BurnPlatform.h"

#include "platform/PlatformBackend.h"
#include "platform/iso/IsoFileSystemImage.h"
#include "platform/mmc/MmcBackend.h"
#include "platform/virtual/VirtualRecorder.h"

#include <mutex>

namespace zel {

namespace {

IRecorderBackend& BackendFor(const QString& uniqueId) {
  IRecorderBackend& virtualBackend = VirtualRecorderBackend();
  return virtualBackend.OwnsId(uniqueId) ? virtualBackend : MmcRecorderBackend();
}

// Takes one snapshot of the recorders present, on first use, so that the count and the items
// of one enumeration agree.
class DiscMaster final : public IDiscMaster {
 public:
  HRESULT IsSupportedEnvironment(bool* supported) override {
    if (supported == nullptr) return E_POINTER;
    const HRESULT hr = Snapshot();
    if (Failed(hr)) return hr;
    *supported = !ids_.isEmpty();
    return S_OK;
  }

  HRESULT GetCount(std::int32_t* count) override {
    if (count == nullptr) return E_POINTER;
    const HRESULT hr = Snapshot();
    if (Failed(hr)) return hr;
    *count = static_cast<std::int32_t>(ids_.size());
    return S_OK;
  }

  HRESULT GetItem(std::int32_t index, QString* uniqueId) override {
    if (uniqueId == nullptr) return E_POINTER;
    const HRESULT hr = Snapshot();
    if (Failed(hr)) return hr;
    if (index < 0 || index >= ids_.size()) return E_INVALIDARG;
    *uniqueId = ids_.at(index);
    return S_OK;
  }

 private:
  HRESULT Snapshot() {
    if (taken_) return S_OK;
    QStringList virtualIds;
    QStringList driveIds;
    HRESULT hr = VirtualRecorderBackend().ListIds(&virtualIds);
    if (Failed(hr)) return hr;
    // A failed drive scan leaves the virtual recorders usable.
    if (Failed(MmcRecorderBackend().ListIds(&driveIds))) driveIds.clear();
    ids_ = virtualIds + driveIds;
    taken_ = true;
    return S_OK;
  }

  bool taken_ = false;
  QStringList ids_;
};

// The recorder the factory hands out: opened by id, it forwards to the backend's recorder.
class DispatchRecorder final : public IBackendRecorder {
 public:
  HRESULT InitializeDiscRecorder(const QString& uniqueId) override {
    if (uniqueId.isEmpty()) return E_INVALIDARG;
    std::shared_ptr<IBackendRecorder> inner = BackendFor(uniqueId).NewRecorder();
    const HRESULT hr = inner->InitializeDiscRecorder(uniqueId);
    if (Failed(hr)) return hr;
    inner_ = std::move(inner);
    return hr;
  }
  HRESULT GetVolumePathNames(QStringList* paths) override {
    if (paths == nullptr) return E_POINTER;
    return inner_ ? inner_->GetVolumePathNames(paths) : E_IMAPI_RECORDER_NO_SUCH_DEVICE;
  }
  HRESULT GetDevicePath(QString* path) override {
    if (path == nullptr) return E_POINTER;
    return inner_ ? inner_->GetDevicePath(path) : E_IMAPI_RECORDER_NO_SUCH_DEVICE;
  }
  HRESULT GetProductId(QString* product) override {
    if (product == nullptr) return E_POINTER;
    return inner_ ? inner_->GetProductId(product) : E_IMAPI_RECORDER_NO_SUCH_DEVICE;
  }
  HRESULT EjectMedia() override { return inner_ ? inner_->EjectMedia() : E_IMAPI_RECORDER_NO_SUCH_DEVICE; }
  HRESULT GetUniqueId(QString* uniqueId) override {
    if (uniqueId == nullptr) return E_POINTER;
    return inner_ ? inner_->GetUniqueId(uniqueId) : E_IMAPI_RECORDER_NO_SUCH_DEVICE;
  }
  bool CanWrite() override { return inner_ && inner_->CanWrite(); }
  HRESULT OpenMedium(std::unique_ptr<IMediumAccess>* medium) override {
    if (medium == nullptr) return E_POINTER;
    return inner_ ? inner_->OpenMedium(medium) : E_IMAPI_RECORDER_NO_SUCH_DEVICE;
  }
  std::int32_t FirstSessionSector() override { return inner_ ? inner_->FirstSessionSector() : 0; }

 private:
  std::shared_ptr<IBackendRecorder> inner_;
};

class DefaultPlatform final : public IBurnPlatform {
 public:
  HRESULT CreateDiscMaster(std::unique_ptr<IDiscMaster>* master) override {
    if (master == nullptr) return E_POINTER;
    *master = std::make_unique<DiscMaster>();
    return S_OK;
  }
  HRESULT CreateRecorder(std::shared_ptr<IRecorder>* recorder) override {
    if (recorder == nullptr) return E_POINTER;
    *recorder = std::make_shared<DispatchRecorder>();
    return S_OK;
  }
  HRESULT CreateDataWriter(std::unique_ptr<IDataWriter>* writer) override {
    if (writer == nullptr) return E_POINTER;
    *writer = NewDataWriter();
    return S_OK;
  }
  HRESULT CreateFileSystemImage(std::unique_ptr<IFileSystemImage>* image) override {
    if (image == nullptr) return E_POINTER;
    *image = CreateIsoFileSystemImage();
    return *image ? S_OK : E_OUTOFMEMORY;
  }
};

std::mutex g_platformLock;
std::shared_ptr<IBurnPlatform> g_platform;

}  // namespace

IBurnPlatform& BurnPlatform() {
  std::lock_guard lock(g_platformLock);
  if (!g_platform) g_platform = std::make_shared<DefaultPlatform>();
  return *g_platform;
}

void SetBurnPlatform(std::shared_ptr<IBurnPlatform> platform) {
  std::lock_guard lock(g_platformLock);
  g_platform = std::move(platform);
}

}  // namespace zel
