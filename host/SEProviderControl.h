#pragma once
// libZelSEProvider.so, the development host's link provider: it exports g_TesselPluginLink (see
// core/HostLink.h) whose operations table offers RegisterHandler (entry 6), UnregisterHandler
// (entry 8) and CallService (entry 9); the other entries are null. Below is what the host program
// and the tests use to drive it. Any thread.

#include "core/HostLink.h"

#include <functional>
#include <string>
#include <vector>

#define ZEL_HOST_CONTROL __attribute__((visibility("default")))

namespace zel {

namespace seprovider {

// The handler registered under `name` that is still registered (the latest one when a name was
// registered more than once), or null.
ZEL_HOST_CONTROL HostFunction FindHandler(const std::string& name);

struct Registration {
  std::int32_t handle;
  std::string name;
};
// Live registrations in registration order.
ZEL_HOST_CONTROL std::vector<Registration> Registrations();

// Answers CallService(name, ...): gets the argument and fills the answer; false means "not
// answered" (CallService then returns 0). An empty function removes the service. The answer is
// cut to 259 UTF-16 units and NUL-terminated in the caller's buffer.
using Service = std::function<bool(const std::u16string& argument, std::u16string& answer)>;
ZEL_HOST_CONTROL void SetService(const std::string& name, Service service);

}  // namespace seprovider

}  // namespace zel
