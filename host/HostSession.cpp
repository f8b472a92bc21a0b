/*
 * Forwards a driver's requests to the plug-in's registered handlers, the message queue and the
 * audit store, keeping no copy of their state.
 */
#include "host/HostSession.h"

#include "core/PolicyChannel.h"
#include "host/AuditControl.h"
#include "host/SEProviderControl.h"

#include <QFile>

std::intptr_t HostSession::WindowHandle() const {
  const auto getHandle =
      reinterpret_cast<GetWindowHandleHandler>(Handler("Tessel_ZelBurnUi/GetWindowHandle"));
  // Without a registered handler the answer is 0, the same as for no window.
  return getHandle != nullptr ? getHandle(0) : 0;
}

HostFunction HostSession::Handler(const char* name) const { return zelse::FindHandler(name); }

void HostSession::DeliverPolicy(const QByteArray& payload) const {
  const std::vector<unsigned char> bytes(payload.begin(), payload.end());
  // Set before the delivery, so a policy request made in response already gets the new payload.
  zelmq::SetAnswer(kPolicyRequestName, kPolicyEventName, bytes);
  // An empty payload goes out as a null pointer with size 0.
  zelmq::Deliver(kPolicyEventName, payload.isEmpty() ? nullptr : payload.constData(),
                 static_cast<std::int32_t>(payload.size()));
}


std::vector<zelmq::PushedMessage> HostSession::PushedMessages() const { return zelmq::PushedMessages(); }

bool HostSession::WaitQueueIdle(int milliseconds) const {
  return zelmq::WaitIdle(std::chrono::milliseconds(milliseconds));
}

QString HostSession::AuditStorePath() const { return QFile::decodeName(zelaudit::StorePath().c_str()); }
