#pragma once
// One opened recorder. The recorder list box holds its entries' recorders by shared_ptr, so the
// window thread's media check or the burn worker can keep the one it took while a rescan on the
// device-watch thread replaces the list: the object goes when its last holder lets it go.
//
// After Initialize the identifier, the volume paths and the platform interface do not change, so
// holders on other threads may read them; everything else belongs to the thread that uses the
// object.

#include "platform/BurnPlatform.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace zel {

class CDiscRecorder {
 public:
  CDiscRecorder() = default;
  CDiscRecorder(const CDiscRecorder&) = delete;
  CDiscRecorder& operator=(const CDiscRecorder&) = delete;
  ~CDiscRecorder() = default;

  // Opens the recorder `uniqueId`. False when the platform recorder cannot be created or opened
  // (the HRESULT is kept); a failed read of the volume paths still gives true, with no volumes.
  bool Initialize(const QString& uniqueId);

  QString GetUniqueId() const;
  // The product text as the platform reports it; empty without an opened recorder.
  QString GetProductId() const;
  std::int32_t GetVolumePathCount() const;
  // Empty when `index` is not below the count.
  QString GetVolumePath(std::int32_t index) const;
  // The medium's file or the device node; empty when the platform does not say.
  QString GetDevicePath() const { return devicePath_; }
  // True when the platform ejected the medium.
  bool EjectMedia();
  HRESULT GetLastHResult() const;

  // The platform recorder, for the data format; none before a successful Initialize.
  std::shared_ptr<IRecorder> GetInterface() const;

 private:
  std::shared_ptr<IRecorder> recorder_;
  std::optional<QStringList> volumePaths_;
  std::atomic<HRESULT> hr_{S_OK};
  QString uniqueId_;
  QString devicePath_;
};

}  // namespace zel
