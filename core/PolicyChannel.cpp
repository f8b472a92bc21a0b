/*
 * Keeps the last accepted policy in one process-wide record and tells the current window when it
 * changes hands. OpenPolicyChannel has to succeed before SubscribePolicy, which otherwise records
 * the window but neither hooks nor asks. Two locks split the state: policyLock guards the four
 * policy values, stateLock the queue functions, the flags and the window pointer.
 */
#include "core/PolicyChannel.h"

#include "core/MessageBoxes.h"
#include "core/WindowChannel.h"

namespace zel {

namespace {

// Process-wide and never destroyed: the queue may call back at any time until the process ends,
// even during static destruction.
struct Channel {
  std::recursive_mutex policyLock;
  BurnPolicy policy;

  std::mutex stateLock;  // everything below
  MessageQueueApi api;
  bool opened = false;
  bool available = false;
  bool hooked = false;
  QObject* window = nullptr;
};

Channel& TheChannel() {
  static Channel* channel = new Channel;
  return *channel;
}

QObject* Receiver() {
  Channel& ch = TheChannel();
  std::lock_guard<std::mutex> hold(ch.stateLock);
  return ch.window;
}

std::int32_t ReadInt32Le(const unsigned char* p) {
  // Assembled byte by byte, so neither the payload's alignment nor the machine's byte order
  // matters: 01 00 00 00 gives 1, FF FF FF FF gives -1.
  const std::uint32_t v = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                          (std::uint32_t{p[3]} << 24);
  return static_cast<std::int32_t>(v);
}

}  // namespace

void SetMessageQueueApi(const MessageQueueApi& api) {
  Channel& ch = TheChannel();
  std::lock_guard<std::mutex> hold(ch.stateLock);
  ch.api = api;
}

std::recursive_mutex& PolicyLock() { return TheChannel().policyLock; }

BurnPolicy CurrentPolicy() {
  std::lock_guard<std::recursive_mutex> hold(PolicyLock());
  return TheChannel().policy;
}

bool OpenPolicyChannel() {
  Channel& ch = TheChannel();
  std::lock_guard<std::mutex> hold(ch.stateLock);
  if (!ch.opened) {
    // Set before init is tried, so a failure is kept too and functions installed later are not
    // tried.
    ch.opened = true;
    ch.available = ch.api.init != nullptr && ch.api.hookEvent != nullptr && ch.api.pushMessage != nullptr &&
                   ch.api.init() != 0;
  }
  return ch.available;
}

void SubscribePolicy(QObject* window) {
  Channel& ch = TheChannel();
  MessageQueueApi api;
  bool hookNow = false;
  {
    std::lock_guard<std::mutex> hold(ch.stateLock);
    ch.window = window;
    if (!ch.available) return;
    api = ch.api;
    hookNow = !ch.hooked;
    // Claimed under the lock before the hook is made, so two concurrent subscribers cannot both
    // hook.
    ch.hooked = true;
  }
  // The queue may deliver from inside these calls, so no lock of ours is held across them.
  if (hookNow) api.hookEvent(kPolicyEventName, &PolicyMessageCallback, &ch);
  api.pushMessage(kPolicyRequestName, nullptr, 0);
}

void ReleasePolicyWindow(QObject* window) {
  Channel& ch = TheChannel();
  std::lock_guard<std::mutex> hold(ch.stateLock);
  // A newer window may have subscribed already; the old one's release must not remove it.
  if (ch.window == window) ch.window = nullptr;
}

std::int32_t PolicyMessageCallback(const void* data, std::int32_t size, void* context) {
  if (context == nullptr) return 0;
  if (size != kPolicyPayloadSize) {
    // A window that is gone owns no box: ShowMessageBox then returns at once.
    ShowMessageBox(Receiver(), QStringLiteral("收到无效的刻录策略!"), QStringLiteral("提示"), BoxIcon::Error);
  }
  if (data == nullptr || size < kPolicyPayloadSize) return 0;

  const auto* bytes = static_cast<const unsigned char*>(data);
  Channel& ch = TheChannel();
  std::lock_guard<std::recursive_mutex> hold(ch.policyLock);
  ch.policy.burnForbidden = ReadInt32Le(bytes);
  ch.policy.secureBurn = ReadInt32Le(bytes + 4);
  ch.policy.reserved = ReadInt32Le(bytes + 8);
  ch.policy.closeDisc = ReadInt32Le(bytes + 12);
  // Receiver() takes stateLock while policyLock is held, so policyLock must not be requested under
  // stateLock.
  WindowChannel::Post(Receiver(), WM_BURN_POLICY, 0, 0);
  return 0;
}

}  // namespace zel
