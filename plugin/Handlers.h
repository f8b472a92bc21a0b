#pragma once
// The named handlers that Load registers on the host link, in registration order, and the texts
// they hand out.

#include "core/HostLink.h"

#include <array>

namespace zel {

struct NamedHandler {
  const char* name;
  HostFunction function;
};

constexpr std::size_t kNamedHandlerCount = 7;
extern const std::array<NamedHandler, kNamedHandlerCount> kNamedHandlers;

// "光盘刻录" in GBK: the name of the one window, 8 bytes plus the NUL.
inline constexpr char kWindowNameGbk[] = "\xB9\xE2\xC5\xCC\xBF\xCC\xC2\xBC";

}  // namespace zel
