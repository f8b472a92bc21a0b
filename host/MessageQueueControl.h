#pragma once
// libZelZSMQApi.so, the development host's message queue: Init, MQHookEvent and MQPushMessage
// (see core/HostLink.h). Messages are delivered to the hooked callbacks on the library's own
// delivery thread, one at a time, in the order they were queued. Below is the host side: what the
// host program and the tests use to feed and watch the queue. Any thread.
//
// - Every hook and every push is recorded, even while the queue is unavailable.
// - While unavailable, Init returns 0 and nothing is delivered.
// - An answer set for a message name is delivered each time that message is pushed (the host's
//   reply to "Kolbar_BurnCd_Ctrl_Policy_Request" is the current policy).

#include "core/HostLink.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#define ZEL_HOST_CONTROL __attribute__((visibility("default")))

namespace zel {

namespace mq {

// Available by default.
ZEL_HOST_CONTROL void SetAvailable(bool available);
ZEL_HOST_CONTROL bool Available();

// Queues `size` bytes at `data` for the callbacks hooked on `event`. A null `data` is delivered as
// a null pointer with the given size (for testing receivers); otherwise `size` bytes are copied
// (none when size <= 0). Dropped while unavailable or after Shutdown.
ZEL_HOST_CONTROL void Deliver(const std::u16string& event, const void* data, std::int32_t size);

// Whenever `request` is pushed, `payload` is delivered on `event`.
ZEL_HOST_CONTROL void SetAnswer(const std::u16string& request, const std::u16string& event,
                                const std::vector<unsigned char>& payload);
ZEL_HOST_CONTROL void ClearAnswer(const std::u16string& request);

struct PushedMessage {
  std::u16string name;
  bool nullData = false;            // the pusher passed a null data pointer
  std::int32_t size = 0;            // the size the pusher passed
  std::vector<unsigned char> data;  // the bytes, when data was not null and size > 0
};
ZEL_HOST_CONTROL std::vector<PushedMessage> PushedMessages();
// Called on the pushing thread after the push is recorded; an empty function removes it.
ZEL_HOST_CONTROL void SetPushObserver(std::function<void(const PushedMessage&)> observer);

// Event names of all hooks, in hooking order.
ZEL_HOST_CONTROL std::vector<std::u16string> HookedEvents();

// Waits until nothing is queued and no callback runs; false on timeout.
ZEL_HOST_CONTROL bool WaitIdle(std::chrono::milliseconds timeout);

// Drops what is still queued, waits for a running callback and ends the delivery thread. Later
// deliveries are dropped. Call it before the process exits.
ZEL_HOST_CONTROL void Shutdown();

}  // namespace mq

}  // namespace zel
