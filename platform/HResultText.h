#pragma once
// HRESULTs as the burn texts show them.

#include "platform/HResult.h"

#include <QString>

#include <cstdint>

// "0x%08x": eight lower-case hexadecimal digits.
inline QString HResultHex(HRESULT hr) {
  return QString::asprintf("0x%08x", static_cast<unsigned>(static_cast<std::uint32_t>(hr)));
}

// "0x%08X": eight upper-case hexadecimal digits.
inline QString HResultHexUpper(HRESULT hr) {
  return QString::asprintf("0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(hr)));
}
