#pragma once
// The one rule for a native file name (bytes) as text, shared by the audit, the archive writer and
// both builds of the unpacking tool, so a name means the same bytes in each. Valid UTF-8 is
// decoded; a byte the text cannot carry as itself becomes the private-use character U+F000 + byte,
// as Cygwin stores names Windows cannot carry. Always escaped: a byte that is not part of valid
// UTF-8, and each byte of a character that is itself in U+F000..U+F0FF, so that every character of
// that block stands for one byte and two different names never give the same text. Each reader
// adds the characters it cannot carry (Escapes). No Qt: the Windows build of the unpacking tool
// uses it too.

#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

namespace nativename {

inline constexpr char32_t kEscapeBlock = 0xF000;
inline constexpr char32_t kLastEscape = kEscapeBlock + 0xFF;

// Characters escaped beyond those always escaped: each byte of a listed character's UTF-8 form
// becomes U+F000 + byte (one character for ASCII, three for U+FFFE).
class Escapes {
 public:
  constexpr Escapes() = default;
  // The characters of `characters` (none in U+D800..U+DFFF), and with `trailingDotOrSpace` a
  // "." or " " that ends the name.
  constexpr explicit Escapes(std::u16string_view characters, bool trailingDotOrSpace = false)
      : trailingDotOrSpace_(trailingDotOrSpace) {
    for (const char16_t c : characters) {
      if (c < 0x80) ascii_[c >> 6] |= std::uint64_t(1) << (c & 63);
    }
    // Looked up only from the first character beyond ASCII on (the lists put them last).
    std::size_t first = 0;
    while (first < characters.size() && characters[first] < 0x80) ++first;
    beyondAscii_ = characters.substr(first);
  }

  constexpr bool Has(char32_t cp) const {
    if (cp < 0x80) return (ascii_[cp >> 6] >> (cp & 63)) & 1;
    return cp <= 0xFFFF && beyondAscii_.find(char16_t(cp)) != std::u16string_view::npos;
  }
  constexpr bool trailingDotOrSpace() const { return trailingDotOrSpace_; }

 private:
  std::uint64_t ascii_[2] = {0, 0};
  std::u16string_view beyondAscii_;
  bool trailingDotOrSpace_ = false;
};

// Each reader's characters. The archive: "\", a separator to every Windows reader.
inline constexpr Escapes kArchiveEscapes{u"\\"};
// Windows names: "\" and < > : " | ? *, the controls U+0001..U+001F, and a trailing dot or space
// (Windows drops them from a name).
inline constexpr Escapes kWindowsEscapes{
    u"\\<>:\"|?*\u0001\u0002\u0003\u0004\u0005\u0006\u0007\u0008\u0009\u000A\u000B\u000C\u000D\u000E\u000F"
    u"\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001A\u001B\u001C\u001D\u001E\u001F",
    true};

// XML 1.0 character data: NUL and the controls other than tab, line feed and carriage return,
// U+FFFE and U+FFFF. (Other noncharacters are XML characters and stay as they are.)
inline constexpr char16_t kXmlForbiddenCharacters[] =
    u"\0\u0001\u0002\u0003\u0004\u0005\u0006\u0007\u0008\u000B\u000C\u000E\u000F\u0010\u0011\u0012\u0013"
    u"\u0014\u0015\u0016\u0017\u0018\u0019\u001A\u001B\u001C\u001D\u001E\u001F\uFFFE\uFFFF";
inline constexpr Escapes kXmlEscapes{
    std::u16string_view(kXmlForbiddenCharacters, sizeof kXmlForbiddenCharacters / sizeof(char16_t) - 1)};

// The text of native name bytes, with the always escaped bytes and those of `extra` as
// U+F000 + byte.
std::u16string TextOfName(std::string_view bytes, const Escapes& extra = {});

// Escapes the characters of `extra` in a text TextOfName made, as if it had made it with them:
// EscapeFurther(TextOfName(b), e) == TextOfName(b, e). A lone surrogate (no name's text holds
// one) becomes the three bytes of its UTF-8 form, escaped, so any text stays reversible.
std::u16string EscapeFurther(std::u16string_view text, const Escapes& extra);

// The inverse of TextOfName for every set of escapes: each U+F000 + byte is the byte again, any
// other character its UTF-8 form (a lone surrogate the three bytes EscapeFurther writes for it).
std::string NameOfText(std::u16string_view text);

// The same for a text held as UTF-8, such as a stored archive name; bytes that are not part of
// valid UTF-8 are kept as they are.
std::string NameOfUtf8Text(std::string_view text);

}  // namespace nativename

}  // namespace zel
