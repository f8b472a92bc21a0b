#pragma once
// The test host's own link object: g_TesselPluginLink is defined by the test executable and
// exported from it (see CMakeLists.txt), so the plug-in binds to it ahead of the development host's
// libZelSEProvider.so. Every call of the three operations is recorded.

#include "core/HostLink.h"

#include <string>
#include <vector>

namespace recording_link {

struct Registration {
  std::string name;
  HostFunction handler;
};
struct ServiceCall {
  std::string service;
  std::u16string argument;
};

// What RegisterHandler answers, call by call; once used up it answers 100 + call index.
extern std::vector<std::int32_t> nextHandles;
// What CallService answers: its result and the text it puts in the buffer.
extern std::int32_t serviceResult;
extern std::u16string serviceAnswer;

extern std::vector<Registration> registrations;
extern std::vector<std::int32_t> unregistrations;
extern std::vector<ServiceCall> serviceCalls;

// The handler registered under `name`, cast to its signature.
template <typename Signature>
Signature Handler(const std::string& name) {
  for (const Registration& r : registrations) {
    if (r.name == name) return reinterpret_cast<Signature>(r.handler);
  }
  return nullptr;
}

}  // namespace recording_link
