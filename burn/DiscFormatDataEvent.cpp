/*
 * Forwards write events to a window and turns its answer into a cancel request. Connect registers
 * the object with a writer and keeps the cookie, which Disconnect, also run by the destructor,
 * hands back to end the registration. In between, Update copies an event's figures into a record,
 * sends it and acts on the reply. One mutex guards the connection state and the window pointer,
 * and it is released before the calls into the writer and the window.
 */
#include "burn/DiscFormatDataEvent.h"

#include "core/WindowChannel.h"

namespace zel {

CDiscFormatDataEvent::~CDiscFormatDataEvent() { Disconnect(); }

bool CDiscFormatDataEvent::Connect(IDataWriter* source) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // connecting_ covers the stretch where Advise runs unlocked: a second Connect arriving then is
    // refused with E_FAIL instead of registering this sink twice.
    if (connected_ || connecting_) {
      connectResult_ = E_FAIL;
      return false;
    }
    if (source == nullptr) {
      connectResult_ = E_POINTER;
      return false;
    }
    connecting_ = true;
  }
  // The writer raises events holding its sink lock and then takes this sink's lock; Advise takes
  // the writer's lock too, so it is called without this one: one order for both locks.
  std::uint32_t cookie = 0;
  const HRESULT hr = source->Advise(this, &cookie);
  std::lock_guard<std::mutex> hold(lock_);
  connecting_ = false;
  connectResult_ = hr;
  if (Failed(hr)) return false;
  source_ = source;
  cookie_ = cookie;
  connected_ = true;
  return true;
}

HRESULT CDiscFormatDataEvent::GetConnectResult() const {
  std::lock_guard<std::mutex> hold(lock_);
  return connectResult_;
}

void CDiscFormatDataEvent::Disconnect() {
  IDataWriter* source = nullptr;
  std::uint32_t cookie = 0;
  {
    // The fields are cleared under the lock and the writer is called after it, so of two
    // overlapping calls only one passes the cookie to Unadvise.
    std::lock_guard<std::mutex> hold(lock_);
    if (!connected_) return;
    source = source_;
    cookie = cookie_;
    source_ = nullptr;
    cookie_ = 0;
    connected_ = false;
  }
  source->Unadvise(cookie);
}

bool CDiscFormatDataEvent::IsConnected() const {
  std::lock_guard<std::mutex> hold(lock_);
  return connected_;
}

void CDiscFormatDataEvent::SetWindow(QObject* window) {
  std::lock_guard<std::mutex> hold(lock_);
  window_ = window;
}

HRESULT CDiscFormatDataEvent::Update(IDataWriter* source, IWriteEventArgs* progress) {
  QObject* window = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Copied out so that Send runs unlocked: a window handler calling IsConnected would otherwise
    // wait for this lock while Update waits for its reply.
    window = window_;
    if (source == nullptr) source = source_;
  }
  if (progress == nullptr) return S_OK;

  std::int32_t action = 0;
  if (Failed(progress->GetCurrentAction(&action))) return S_OK;

  WriteProgress record{};
  // A figure the event cannot give stays 0.
  auto read = [progress](HRESULT (IWriteEventArgs::*getter)(std::int32_t*), std::int32_t* field) {
    std::int32_t value = 0;
    if (Succeeded((progress->*getter)(&value))) *field = value;
  };
  if (action == kWriteWritingData || action == kWriteFinalization) {
    read(&IWriteEventArgs::GetElapsedTime, &record.elapsedTime);
    read(&IWriteEventArgs::GetRemainingTime, &record.remainingTime);
    read(&IWriteEventArgs::GetTotalTime, &record.totalTime);
  }
  if (action == kWriteWritingData) {
    read(&IWriteEventArgs::GetStartLba, &record.startLba);
    read(&IWriteEventArgs::GetSectorCount, &record.sectorCount);
    read(&IWriteEventArgs::GetLastReadLba, &record.lastReadLba);
    read(&IWriteEventArgs::GetLastWrittenLba, &record.lastWrittenLba);
    read(&IWriteEventArgs::GetTotalSystemBuffer, &record.totalSystemBuffer);
    read(&IWriteEventArgs::GetUsedSystemBuffer, &record.usedSystemBuffer);
    read(&IWriteEventArgs::GetFreeSystemBuffer, &record.freeSystemBuffer);
  }

  // The record lives on this stack frame, so the receiver may use the pointer only until Send
  // returns. The cast through uint32 stops sign extension: an action of -1 arrives as 0xFFFFFFFF
  // where pointers have 64 bits.
  const std::intptr_t reply = WindowChannel::Send(
      window, WM_BURN_PROGRESS, static_cast<std::uintptr_t>(static_cast<std::uint32_t>(action)),
      reinterpret_cast<std::intptr_t>(&record));
  if (reply == 0) cancelled_ = true;
  if (cancelled_ && source != nullptr) source->CancelWrite();
  return S_OK;
}

}  // namespace zel
