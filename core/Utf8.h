#pragma once
// Reading file-system bytes as UTF-8 one code point at a time (core/NativeName.h builds the text
// of a name on it). No Qt: the Windows build of the unpacking tool uses it too.

#include <cstddef>
#include <string_view>

namespace zel {

namespace utf8 {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// The code point at `at`, which moves past it; kInvalid for a byte that does not start valid
// UTF-8 (then one byte is consumed). Overlong forms, surrogates and values beyond U+10FFFF are
// invalid.
inline char32_t DecodeAt(std::string_view s, std::size_t& at) {
  const auto b = static_cast<unsigned char>(s[at]);
  int length = 0;
  char32_t cp = 0;
  if (b < 0x80) {
    ++at;
    return b;
  } else if ((b & 0xE0) == 0xC0) {
    length = 2;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    length = 3;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    length = 4;
    cp = b & 0x07;
  }
  if (length == 0 || at + length > s.size()) {
    ++at;
    return kInvalid;
  }
  for (int k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(s[at + k]);
    if ((c & 0xC0) != 0x80) {
      ++at;
      return kInvalid;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++at;
    return kInvalid;
  }
  at += length;
  return cp;
}

}  // namespace utf8

}  // namespace zel
