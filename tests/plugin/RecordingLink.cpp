#include "plugin/RecordingLink.h"

#include <algorithm>

namespace recording_link {

std::vector<std::int32_t> nextHandles;
std::int32_t serviceResult = 1;
std::u16string serviceAnswer = u"answer";
std::vector<Registration> registrations;
std::vector<std::int32_t> unregistrations;
std::vector<ServiceCall> serviceCalls;

namespace {

std::int32_t RegisterHandler(const char* name, HostFunction handler) {
  const std::size_t index = registrations.size();
  registrations.push_back({name, handler});
  // The index is taken before the push, so it counts from 0. With nextHandles = {5} the first call
  // gets 5 and the second 101.
  return index < nextHandles.size() ? nextHandles[index] : static_cast<std::int32_t>(100 + index);
}

void UnregisterHandler(std::int32_t handle) { unregistrations.push_back(handle); }

std::int32_t CallService(const char* service, char16_t* answer, const char16_t* argument) {
  serviceCalls.push_back({service, argument});
  if (serviceResult != 0) {
    // Cuts the text to the buffer's limit and adds no terminator.
    const std::size_t n = std::min(serviceAnswer.size(), kServiceAnswerChars);
    std::copy_n(serviceAnswer.data(), n, answer);
  }
  return serviceResult;
}

const HostOperationTable kOperations =
    MakeHostOperationTable({&RegisterHandler, &UnregisterHandler, &CallService});

}  // namespace
}  // namespace recording_link

TesselPluginLink g_TesselPluginLink = {recording_link::kOperations.data()};
