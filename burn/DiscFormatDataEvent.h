#pragma once
// The progress sink of a write: every write event goes to the window as a synchronous
// WM_BURN_PROGRESS with the event's figures, and a reply of 0 cancels the write. Once cancelled,
// every later event cancels again until the write returns. Update runs on the platform's event
// thread; Connect and Disconnect on the writing thread.

#include "platform/BurnPlatform.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace zel {

class CDiscFormatDataEvent : public IWriteEventSink {
 public:
  CDiscFormatDataEvent() = default;
  CDiscFormatDataEvent(const CDiscFormatDataEvent&) = delete;
  CDiscFormatDataEvent& operator=(const CDiscFormatDataEvent&) = delete;
  ~CDiscFormatDataEvent() override;

  // Connects to the writer's write events; false when already connected or the writer refuses.
  bool Connect(IDataWriter* source);
  // The HRESULT of the last Connect.
  HRESULT GetConnectResult() const;
  // Disconnects from the writer it is connected to, if any.
  void Disconnect();
  bool IsConnected() const;

  // The window that receives the progress messages.
  void SetWindow(QObject* window);

  // One write event; always succeeds.
  HRESULT Update(IDataWriter* source, IWriteEventArgs* progress) override;

 private:
  // Lock order: the data writer's sink lock, then this one; never the other way round.
  mutable std::mutex lock_;
  QObject* window_ = nullptr;
  IDataWriter* source_ = nullptr;
  std::uint32_t cookie_ = 0;
  bool connected_ = false;
  bool connecting_ = false;
  HRESULT connectResult_ = S_OK;
  std::atomic<bool> cancelled_{false};
};

}  // namespace zel
