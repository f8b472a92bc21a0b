#pragma once
// The one way results and codes are written in hexadecimal: "0x" and eight digits, as the burn
// texts, the run log and the script output show them.

#include <QString>

#include <cstdint>

namespace zel {

enum class HexDigits { Lower, Upper };

inline QString Hex32Text(std::uint32_t value, HexDigits digits = HexDigits::Lower) {
  return QString::asprintf(digits == HexDigits::Upper ? "0x%08X" : "0x%08x", static_cast<unsigned>(value));
}

}  // namespace zel
