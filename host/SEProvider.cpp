/*
 * Keeps one process-wide registry of named handlers and services and hands plug-ins a C table of
 * three operations over it. Handlers go from plug-in to host: RegisterHandler appends an entry and
 * FindHandler looks it up by name. Services go the other way: SetService stores a function that
 * CallService later runs for the plug-in. Both directions share the object behind State and its
 * lock.
 */
#include "host/SEProviderControl.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace zel {

namespace {

struct Provider {
  std::mutex lock;
  // Starts at 1 because RegisterHandler answers 0 for a refused registration.
  std::int32_t nextHandle = 1;
  std::vector<std::pair<seprovider::Registration, HostFunction>> handlers;
  std::map<std::string, seprovider::Service> services;
};

Provider& State() {
  static Provider* provider = new Provider;  // plug-ins may call in during static destruction
  return *provider;
}

std::int32_t RegisterHandler(const char* name, HostFunction handler) {
  if (name == nullptr || handler == nullptr) return 0;
  Provider& p = State();
  std::lock_guard<std::mutex> hold(p.lock);
  const std::int32_t handle = p.nextHandle++;
  p.handlers.push_back({{handle, name}, handler});
  return handle;
}

void UnregisterHandler(std::int32_t handle) {
  Provider& p = State();
  std::lock_guard<std::mutex> hold(p.lock);
  std::erase_if(p.handlers, [handle](const auto& entry) { return entry.first.handle == handle; });
}

std::int32_t CallService(const char* service, char16_t* answer, const char16_t* argument) {
  if (service == nullptr || answer == nullptr) return 0;
  seprovider::Service function;
  {
    Provider& p = State();
    std::lock_guard<std::mutex> hold(p.lock);
    const auto it = p.services.find(service);
    if (it == p.services.end()) return 0;
    // Copied out so that it runs after the lock is released: a service that itself calls
    // SetService or registers a handler would otherwise lock the same mutex twice.
    function = it->second;
  }
  std::u16string text;
  if (!function(argument != nullptr ? std::u16string(argument) : std::u16string(), text)) return 0;
  const std::size_t n = std::min(text.size(), kServiceAnswerChars - 1);
  std::copy_n(text.data(), n, answer);
  answer[n] = 0;
  return 1;
}

const HostOperationTable kOperations =
    MakeHostOperationTable({&RegisterHandler, &UnregisterHandler, &CallService});

}  // namespace

}  // namespace zel

// The link object is the host's C symbol, outside our namespace.
TesselPluginLink g_TesselPluginLink = {zel::kOperations.data()};

namespace zel {

namespace seprovider {

HostFunction FindHandler(const std::string& name) {
  Provider& p = State();
  std::lock_guard<std::mutex> hold(p.lock);
  // Walks backwards so the newest registration of a name wins; once that one is removed, an older
  // one of the same name is found again.
  for (auto it = p.handlers.rbegin(); it != p.handlers.rend(); ++it) {
    if (it->first.name == name) return it->second;
  }
  return nullptr;
}

std::vector<Registration> Registrations() {
  Provider& p = State();
  std::lock_guard<std::mutex> hold(p.lock);
  std::vector<Registration> out;
  for (const auto& entry : p.handlers) out.push_back(entry.first);
  return out;
}

void SetService(const std::string& name, Service service) {
  Provider& p = State();
  std::lock_guard<std::mutex> hold(p.lock);
  if (service) {
    p.services[name] = std::move(service);
  } else {
    p.services.erase(name);
  }
}

}  // namespace seprovider

}  // namespace zel
