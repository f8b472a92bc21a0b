#include "tools/zelunzip/EntryNames.h"

#include <cstdio>

namespace entrynames {

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;
constexpr char32_t kLastInBlock = kEscapeBlock + 0xFF;
constexpr char32_t kLastControl = 0x1F;
constexpr std::u16string_view kWindowsForbidden = u"<>:\"|?*";

// Decodes the code point at `at`; kInvalid for a byte that does not start valid UTF-8 (then one
// byte is consumed). Overlong forms, surrogates and values beyond U+10FFFF are invalid.
char32_t DecodeAt(std::string_view s, std::size_t& at) {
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

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string LinuxName(std::string_view component) {
  std::string out;
  out.reserve(component.size());
  std::size_t at = 0;
  while (at < component.size()) {
    const std::size_t start = at;
    const char32_t cp = DecodeAt(component, at);
    if (cp >= kEscapeBlock && cp <= kLastInBlock && cp != kInvalid) {
      out.push_back(static_cast<char>(cp - kEscapeBlock));
    } else {
      out.append(component.substr(start, at - start));
    }
  }
  return out;
}

std::u16string WindowsName(std::string_view component) {
  std::u16string out;
  out.reserve(component.size());
  std::size_t at = 0;
  while (at < component.size()) {
    const std::size_t start = at;
    char32_t cp = DecodeAt(component, at);
    if (cp == kInvalid) cp = kEscapeBlock + static_cast<unsigned char>(component[start]);
    if ((cp >= 1 && cp <= kLastControl) ||
        (cp < 0x80 && kWindowsForbidden.find(char16_t(cp)) != std::u16string_view::npos))
      cp += kEscapeBlock;
    AppendUtf16(out, cp);
  }
  // Windows drops a trailing dot or space from a name.
  if (!out.empty() && (out.back() == u'.' || out.back() == u' '))
    out.back() = char16_t(kEscapeBlock + out.back());
  return out;
}

bool Split(std::string_view stored, std::vector<std::string>* parts, std::string* reason) {
  parts->clear();
  const auto refuse = [&](const char* why) {
    parts->clear();
    *reason = why;
    return false;
  };
  if (stored.empty()) return refuse("the name is empty");
  if (stored.find('\0') != std::string_view::npos) return refuse("the name holds a NUL byte");
  if (IsSeparator(stored[0])) return refuse("the name is absolute");
  if (stored.size() >= 2 && IsAsciiLetter(stored[0]) && stored[1] == ':')
    return refuse("the name starts with a drive");
  std::size_t start = 0;
  while (start <= stored.size()) {
    std::size_t stop = start;
    while (stop < stored.size() && !IsSeparator(stored[stop])) ++stop;
    const std::string_view part = stored.substr(start, stop - start);
    start = stop + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return refuse("the name climbs out of its folder (\"..\")");
    const std::string bytes = LinuxName(part);
    if (bytes == "." || bytes == ".." || bytes.find('/') != std::string::npos ||
        bytes.find('\0') != std::string::npos)
      return refuse("the name holds an escaped separator, NUL, \".\" or \"..\"");
    parts->emplace_back(part);
  }
  return true;
}

std::string Printable(std::string_view stored) {
  std::string out;
  std::size_t at = 0;
  while (at < stored.size()) {
    const std::size_t start = at;
    const char32_t cp = DecodeAt(stored, at);
    if (cp == kInvalid || cp < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(stored[start]));
      out += hex;
    } else {
      out.append(stored.substr(start, at - start));
    }
  }
  return out;
}

}  // namespace entrynames
