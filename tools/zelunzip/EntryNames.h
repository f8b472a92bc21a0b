#pragma once
// Entry names of the package archive and what they become on the reader's file system.
//
// The archive writer stores a Linux file name as its text by the rule of core/NativeName.h: a byte
// the text cannot carry as itself is the character U+F000 + byte (a "\", a separator to every
// Windows reader, is U+F05C; a byte that is not part of valid UTF-8 is U+F080..U+F0FF; a name that
// already holds a character of that block has each of its bytes escaped the same way). Reading it
// back:
//   - on Linux each U+F000 + byte becomes the byte again, so the name is the source's, byte for byte;
//   - on Windows those bytes are given the same rule's text for Windows names (UTF-16): the
//     escapes stay, and the characters Windows cannot carry, < > : " | ? * and U+0001..U+001F,
//     and a trailing dot or space, become U+F000 + character, as Cygwin stores them.
// Both "/" and a raw "\" separate components, so no reader finds a ".." that this one misses.

#include <string>
#include <string_view>
#include <vector>

namespace entrynames {

// Splits a stored name into its components, without empty and "." ones (none at all for a name
// such as "./", which names the destination itself). False with the reason
// when the name would leave the destination or names nothing a file system can hold: empty, a
// leading separator, a drive prefix ("C:"), a ".." component, or a component whose escaped
// bytes would give a separator, a NUL, "." or "..".
bool Split(std::string_view stored, std::vector<std::string>* parts, std::string* reason);

// A component as Linux file-name bytes: each U+F000 + byte is that byte again.
std::string LinuxName(std::string_view component);

// A component as a Windows name (UTF-16): the text of its Linux bytes with the characters Windows
// cannot carry escaped (above).
std::u16string WindowsName(std::string_view component);

// A component with " (n)" before its extension: "README.txt" -> "README (2).txt", ".profile" ->
// ".profile (2)".
std::string Numbered(std::string_view component, unsigned n);

// Components joined with "/" as text for messages.
std::string PrintablePath(const std::vector<std::string>& parts);

// A stored name as text for messages: valid UTF-8 as it is, other bytes as "\xHH".
std::string Printable(std::string_view stored);

}  // namespace entrynames
