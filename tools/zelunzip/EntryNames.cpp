/*
 * Vets stored entry names and turns their components into file-system names or message text. Split
 * comes first: it refuses a bad name as a whole and returns the components still in stored form.
 * LinuxName or WindowsName then converts each one when a file or folder is touched, while Numbered
 * works on the stored form and Printable serves messages only.
 */
#include "tools/zelunzip/EntryNames.h"

#include "core/NativeName.h"
#include "core/Utf8.h"

#include <cstdio>

using namespace zel;

namespace entrynames {

namespace {

using utf8::DecodeAt;
using utf8::kInvalid;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string LinuxName(std::string_view component) { return nativename::NameOfUtf8Text(component); }

// Goes through the Linux bytes first, so both systems start from the same decoded name.
std::u16string WindowsName(std::string_view component) {
  return nativename::TextOfName(LinuxName(component), nativename::kWindowsEscapes);
}

bool Split(std::string_view stored, std::vector<std::string>* parts, std::string* reason) {
  parts->clear();
  // Clears the list again, so a refusal never leaves the components gathered before it.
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
  // "a//b/" gives "a", "", "b" and "": the empty parts are dropped below, and start then passes
  // size() and ends the loop.
  while (start <= stored.size()) {
    std::size_t stop = start;
    while (stop < stored.size() && !IsSeparator(stored[stop])) ++stop;
    const std::string_view part = stored.substr(start, stop - start);
    start = stop + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return refuse("the name climbs out of its folder (\"..\")");
    // Checks the decoded form as well, since an escaped "/" or ".." looks harmless in the stored
    // text. The stored form is what gets kept, so it is decoded again on use.
    const std::string bytes = LinuxName(part);
    if (bytes == "." || bytes == ".." || bytes.find('/') != std::string::npos ||
        bytes.find('\0') != std::string::npos)
      return refuse("the name holds an escaped separator, NUL, \".\" or \"..\"");
    parts->emplace_back(part);
  }
  return true;
}

std::string Numbered(std::string_view component, unsigned n) {
  const std::size_t dot = component.rfind('.');
  // Only the last dot counts, so "a.tar.gz" with 2 becomes "a.tar (2).gz". A leading dot starts no
  // extension.
  const std::size_t at = dot == std::string_view::npos || dot == 0 ? component.size() : dot;
  return std::string(component.substr(0, at)) + " (" + std::to_string(n) + ")" +
         std::string(component.substr(at));
}

std::string PrintablePath(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : "/") + part;
  return Printable(joined);
}

std::string Printable(std::string_view stored) {
  std::string out;
  std::size_t at = 0;
  while (at < stored.size()) {
    const std::size_t start = at;
    const char32_t cp = DecodeAt(stored, at);
    // Control characters are escaped too: a newline in a name shows as \x0A and cannot break the
    // message line.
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
