// The rule for native names (core/NativeName.h) as one table: a name's bytes, the text each reader
// gets, and the bytes again from every text.

#include "core/NativeName.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace zel;


namespace {

using nativename::EscapeFurther;
using nativename::NameOfText;
using nativename::NameOfUtf8Text;
using nativename::TextOfName;

std::string Utf8Of(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp < 0xDC00) cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", static_cast<unsigned char>(c));
    out += hex;
  }
  return out;
}

// Every row's bytes, and the text of the audit's name (no extra escapes), of the archive, of a
// Windows name and of the audit's XML record (before its entity references).
TEST(NativeName, CaseTable) {
  const struct {
    std::string bytes;
    std::u16string plain, archive, windows, xml;
  } cases[] = {
      {"plain.txt", u"plain.txt", u"plain.txt", u"plain.txt", u"plain.txt"},
      {"caf\xC3\xA9 \xE4\xB8\xAD.txt", u"café 中.txt", u"café 中.txt", u"café 中.txt", u"café 中.txt"},
      {"\xF0\x9F\x98\x80", u"\U0001F600", u"\U0001F600", u"\U0001F600", u"\U0001F600"},
      // The three names that once read the same in the audit: a byte 0xFE, the character U+F0FE,
      // and the noncharacter U+FFFE, which XML cannot carry.
      {"a\xFE", u"a\uF0FE", u"a\uF0FE", u"a\uF0FE", u"a\uF0FE"},
      {"a\xEF\x83\xBE", u"a\uF0EF\uF083\uF0BE", u"a\uF0EF\uF083\uF0BE", u"a\uF0EF\uF083\uF0BE",
       u"a\uF0EF\uF083\uF0BE"},
      {"a\xEF\xBF\xBE", u"a\uFFFE", u"a\uFFFE", u"a\uFFFE", u"a\uF0EF\uF0BF\uF0BE"},
      {"a\xEF\xBF\xBF", u"a\uFFFF", u"a\uFFFF", u"a\uFFFF", u"a\uF0EF\uF0BF\uF0BF"},
      // A control and the character that stands for it.
      {"a\x01", u"a\u0001", u"a\u0001", u"a\uF001", u"a\uF001"},
      {"a\xEF\x80\x81", u"a\uF0EF\uF080\uF081", u"a\uF0EF\uF080\uF081", u"a\uF0EF\uF080\uF081",
       u"a\uF0EF\uF080\uF081"},
      // Other noncharacters are XML characters.
      {"n\xEF\xB7\x90", u"n\uFDD0", u"n\uFDD0", u"n\uFDD0", u"n\uFDD0"},
      {"n\xF0\x9F\xBF\xBE", u"n\U0001FFFE", u"n\U0001FFFE", u"n\U0001FFFE", u"n\U0001FFFE"},
      {"back\\slash", u"back\\slash", u"back\uF05Cslash", u"back\uF05Cslash", u"back\\slash"},
      {"\xEF\x81\x9C", u"\uF0EF\uF081\uF09C", u"\uF0EF\uF081\uF09C", u"\uF0EF\uF081\uF09C",
       u"\uF0EF\uF081\uF09C"},
      {"tab\t\r\n", u"tab\t\r\n", u"tab\t\r\n", u"tab\uF009\uF00D\uF00A", u"tab\t\r\n"},
      {"q<>:\"|?*", u"q<>:\"|?*", u"q<>:\"|?*", u"q\uF03C\uF03E\uF03A\uF022\uF07C\uF03F\uF02A", u"q<>:\"|?*"},
      {"dot.", u"dot.", u"dot.", u"dot\uF02E", u"dot."},
      {"space ", u"space ", u"space ", u"space\uF020", u"space "},
      {"a. b", u"a. b", u"a. b", u"a. b", u"a. b"},
      // Not UTF-8: an encoded surrogate, an overlong form, a cut-off character.
      {"\xED\xA0\x80", u"\uF0ED\uF0A0\uF080", u"\uF0ED\uF0A0\uF080", u"\uF0ED\uF0A0\uF080",
       u"\uF0ED\uF0A0\uF080"},
      {"\xC0\xAF", u"\uF0C0\uF0AF", u"\uF0C0\uF0AF", u"\uF0C0\uF0AF", u"\uF0C0\uF0AF"},
      {"cut\xE4\xB8", u"cut\uF0E4\uF0B8", u"cut\uF0E4\uF0B8", u"cut\uF0E4\uF0B8", u"cut\uF0E4\uF0B8"},
  };
  std::set<std::u16string> plain, archive, windows, xml;
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.bytes));
    EXPECT_EQ(TextOfName(c.bytes), c.plain);
    EXPECT_EQ(TextOfName(c.bytes, nativename::kArchiveEscapes), c.archive);
    EXPECT_EQ(TextOfName(c.bytes, nativename::kWindowsEscapes), c.windows);
    EXPECT_EQ(TextOfName(c.bytes, nativename::kXmlEscapes), c.xml);
    // Escaping more of a plain text is the same as making the text with them.
    EXPECT_EQ(EscapeFurther(c.plain, nativename::kArchiveEscapes), c.archive);
    EXPECT_EQ(EscapeFurther(c.plain, nativename::kWindowsEscapes), c.windows);
    EXPECT_EQ(EscapeFurther(c.plain, nativename::kXmlEscapes), c.xml);
    for (const std::u16string* text : {&c.plain, &c.archive, &c.windows, &c.xml}) {
      EXPECT_EQ(Hex(NameOfText(*text)), Hex(c.bytes));
      EXPECT_EQ(Hex(NameOfUtf8Text(Utf8Of(*text))), Hex(c.bytes));
    }
    plain.insert(c.plain);
    archive.insert(c.archive);
    windows.insert(c.windows);
    xml.insert(c.xml);
  }
  // No two names read the same for any reader.
  const std::size_t rows = std::size(cases);
  EXPECT_EQ(plain.size(), rows);
  EXPECT_EQ(archive.size(), rows);
  EXPECT_EQ(windows.size(), rows);
  EXPECT_EQ(xml.size(), rows);
}

// Texts no name gives: a lone surrogate (from a window's text) is escaped as the bytes of its
// UTF-8 form, which come back as those bytes; a stored name that is not UTF-8 keeps its bytes, and
// an escape of a byte that needs none gives that byte.
TEST(NativeName, TextsThatNoNameGives) {
  const std::u16string lone = u"a" + std::u16string(1, char16_t(0xD800)) + u"b";
  EXPECT_EQ(EscapeFurther(lone, nativename::kXmlEscapes), u"a\uF0ED\uF0A0\uF080b");
  EXPECT_EQ(EscapeFurther(lone, {}), u"a\uF0ED\uF0A0\uF080b");
  EXPECT_EQ(Hex(NameOfText(lone)), Hex("a\xED\xA0\x80"
                                       "b"));
  EXPECT_EQ(Hex(NameOfUtf8Text("a\xFE\xC0")), Hex("a\xFE\xC0"));
  EXPECT_EQ(NameOfUtf8Text("\xEF\x81\x81"), "A");  // U+F041
  EXPECT_EQ(TextOfName(NameOfUtf8Text("\xEF\x81\x81"), nativename::kWindowsEscapes), u"A");
}

}  // namespace
