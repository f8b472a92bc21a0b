/*
 * Opens one platform recorder by its identifier and keeps the paths read at that moment, while the
 * product text and the eject go to the platform at each call. Without an opened recorder the
 * volume count is 0 and EjectMedia gives false.
 */
#include "burn/DiscRecorder.h"

namespace zel {

bool CDiscRecorder::Initialize(const QString& uniqueId) {
  uniqueId_ = uniqueId;
  recorder_.reset();
  volumePaths_.reset();
  devicePath_.clear();

  std::shared_ptr<IRecorder> recorder;
  HRESULT hr = BurnPlatform().CreateRecorder(&recorder);
  if (Succeeded(hr) && !recorder) hr = E_POINTER;
  hr_ = hr;
  if (Failed(hr)) return false;

  hr = recorder->InitializeDiscRecorder(uniqueId);
  hr_ = hr;
  if (Failed(hr)) return false;
  // Kept only once it is opened, so after a failed call GetInterface gives null even if an earlier
  // Initialize had succeeded.
  recorder_ = std::move(recorder);

  QString device;
  if (Succeeded(recorder_->GetDevicePath(&device))) devicePath_ = device;
  QStringList paths;
  hr = recorder_->GetVolumePathNames(&paths);
  // Initialize still returns true when this holds a failure, so GetLastHResult can report an error
  // on an opened recorder.
  hr_ = hr;
  if (Succeeded(hr)) volumePaths_ = std::move(paths);
  return true;
}

QString CDiscRecorder::GetUniqueId() const { return uniqueId_; }

QString CDiscRecorder::GetProductId() const {
  QString product;
  if (!recorder_ || Failed(recorder_->GetProductId(&product))) return QString();
  return product;
}

std::int32_t CDiscRecorder::GetVolumePathCount() const {
  return volumePaths_ ? static_cast<std::int32_t>(volumePaths_->size()) : 0;
}

QString CDiscRecorder::GetVolumePath(std::int32_t index) const {
  if (index < 0 || index >= GetVolumePathCount()) return QString();
  return volumePaths_->at(index);
}

bool CDiscRecorder::EjectMedia() {
  if (!recorder_) return false;
  const HRESULT hr = recorder_->EjectMedia();
  hr_ = hr;
  return Succeeded(hr);
}

HRESULT CDiscRecorder::GetLastHResult() const { return hr_; }

std::shared_ptr<IRecorder> CDiscRecorder::GetInterface() const { return recorder_; }

}  // namespace zel
