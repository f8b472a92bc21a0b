/*
 * Thin adapters that give driving code one object over the free functions of the handler registry,
 * the message queue and the audit store; the work is done there, and this object keeps no copy of
 * their state.
 */
#include "host/HostSession.h"

#include "core/PolicyChannel.h"
#include "host/AuditControl.h"
#include "host/SEProviderControl.h"

#include <QFile>

namespace zel {

std::intptr_t HostSession::WindowHandle() const {
  const auto getHandle =
      reinterpret_cast<GetWindowHandleHandler>(Handler("Tessel_ZelBurnUi/GetWindowHandle"));
  return getHandle != nullptr ? getHandle(0) : 0;
}

HostFunction HostSession::Handler(const char* name) const { return seprovider::FindHandler(name); }

void HostSession::DeliverPolicy(const QByteArray& payload) const {
  const std::vector<unsigned char> bytes(payload.begin(), payload.end());
  // The answer is set first, so a policy request pushed while this delivery is under way already
  // gets the new payload.
  mq::SetAnswer(kPolicyRequestName, kPolicyEventName, bytes);
  mq::Deliver(kPolicyEventName, payload.isEmpty() ? nullptr : payload.constData(),
                 static_cast<std::int32_t>(payload.size()));
}


std::vector<mq::PushedMessage> HostSession::PushedMessages() const { return mq::PushedMessages(); }

bool HostSession::WaitQueueIdle(int milliseconds) const {
  return mq::WaitIdle(std::chrono::milliseconds(milliseconds));
}

QString HostSession::AuditStorePath() const { return QFile::decodeName(auditstore::StorePath().c_str()); }

}  // namespace zel
