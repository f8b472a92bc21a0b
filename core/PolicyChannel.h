#pragma once
// The burn-control policy that the host's management side sends over its message queue.
//
// Life of the channel, driven by the burn window:
//   1. OpenPolicyChannel() when the window object is constructed (asks the queue's Init once);
//   2. SubscribePolicy(window) when the window initialises (hooks the policy event, asks for the
//      current policy);
//   3. every policy message then lands in PolicyMessageCallback on the queue's thread, is checked,
//      stored under the policy lock and announced to the window with a posted WM_BURN_POLICY;
//   4. the window reads CurrentPolicy() under PolicyLock() when it applies it or starts a burn;
//   5. ReleasePolicyWindow(window) when the window goes. The queue has no unsubscribe, so later
//      messages are still checked and stored, but nothing is posted or shown any more.

#include <QObject>

#include <cstdint>
#include <mutex>

namespace zel {

struct BurnPolicy {
  std::int32_t burnForbidden = 0;  // non-zero: no burn may start
  std::int32_t secureBurn = 0;     // exactly 1: the burn writes the password-protected package
  std::int32_t reserved = 0;       // stored, not used
  std::int32_t closeDisc = 0;      // non-zero: the medium is closed after writing
};
static_assert(sizeof(BurnPolicy) == 16, "the policy payload is four 32-bit integers");

// The payload: four little-endian signed 32-bit integers in the field order above, no header.
constexpr std::int32_t kPolicyPayloadSize = 16;
inline constexpr char16_t kPolicyEventName[] = u"Kolbar_BurnCd_Ctrl_Policy";
inline constexpr char16_t kPolicyRequestName[] = u"Kolbar_BurnCd_Ctrl_Policy_Request";

// The host queue's functions (see core/HostLink.h). Load installs the host library's exports;
// tests install the substitute library's or their own. A missing function makes the queue count
// as unavailable.
struct MessageQueueApi {
  std::int32_t (*init)() = nullptr;
  std::int32_t (*hookEvent)(const char16_t* event, std::int32_t (*callback)(const void*, std::int32_t, void*),
                            void* context) = nullptr;
  void (*pushMessage)(const char16_t* message, const void* data, std::int32_t size) = nullptr;
};
void SetMessageQueueApi(const MessageQueueApi& api);

// The process-wide policy lock. It stays valid until the process ends (callbacks may arrive
// after the window is gone). Taken before the window's cancel lock, and never across a modal
// dialog: the start command holds it only from its last reading of the policy until the burn has
// started. Recursive, as CurrentPolicy takes it again inside such a hold.
std::recursive_mutex& PolicyLock();

// A copy of the stored policy, taken under the policy lock. All zeros until a valid policy arrives.
BurnPolicy CurrentPolicy();

// Calls the queue's Init the first time and keeps the answer; later calls return the kept answer.
// True when the queue can be used.
bool OpenPolicyChannel();

// Makes `window` (attached to the window channel) the receiver of WM_BURN_POLICY and the owner of
// the invalid-policy box. When the queue is available it hooks "Kolbar_BurnCd_Ctrl_Policy" (once
// per process, so a recreated window does not receive every message twice) and pushes
// "Kolbar_BurnCd_Ctrl_Policy_Request" without data. Window thread.
void SubscribePolicy(QObject* window);

// Forgets `window` if it is the current receiver. Call it when the window is destroyed.
void ReleasePolicyWindow(QObject* window);

// The function hooked on the queue: (payload, size in bytes, context). A null context is ignored;
// a size other than 16 shows "收到无效的刻录策略!" ("提示", error icon) owned by the window and
// waits for it; null data or fewer than 16 bytes are then dropped; otherwise the first 16 bytes
// become the stored policy and WM_BURN_POLICY is posted to the window. Always returns 0. Any thread.
std::int32_t PolicyMessageCallback(const void* data, std::int32_t size, void* context);

}  // namespace zel
