// The password rules and the password code. Expected codes were computed independently with
// Python: struct.unpack("<I", hashlib.sha1(narrow_bytes).digest()[:4])[0], where narrow_bytes are
// the code units U+0001..U+00FF of the password up to the first other unit, at most 259.

#include "secure/PasswordCode.h"
#include "secure/PasswordRules.h"

#include <QString>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace zel;

namespace {

// One pair of entries and the verdict expected for it; the text in what names the row when it
// fails.
struct RuleCase {
  const char* what;
  QString password;
  QString confirmation;
  PasswordVerdict verdict;
};

// Exactly ten characters with letters, digits and special characters, so it sits on the lower
// length limit and still passes.
const QString kGood = QStringLiteral("Abc123!@#x");

TEST(PasswordRules, TableOfCases) {
  const RuleCase cases[] = {
      {"both empty", "", "", PasswordVerdict::Missing},
      {"confirmation empty", kGood, "", PasswordVerdict::Missing},
      {"password empty", "", kGood, PasswordVerdict::Missing},
      {"different short texts", "abc", "abd", PasswordVerdict::Mismatch},
      {"different long texts", kGood, "Abc123!@#y", PasswordVerdict::Mismatch},
      {"case-only difference", kGood, "aBC123!@#X", PasswordVerdict::Mismatch},
      {"nine characters", "Abc123!@#", "Abc123!@#", PasswordVerdict::TooShort},
      {"ten characters of all classes", kGood, kGood, PasswordVerdict::Accepted},
      {"letters and digits only", "Abcdef1234", "Abcdef1234", PasswordVerdict::TooSimple},
      {"the same plus a space", "Abcdef 1234", "Abcdef 1234", PasswordVerdict::Accepted},
      {"no letter", "1234567890!", "1234567890!", PasswordVerdict::TooSimple},
      {"no digit", "abcdefghij!", "abcdefghij!", PasswordVerdict::TooSimple},
      {"no special", "Abcdefghij1", "Abcdefghij1", PasswordVerdict::TooSimple},
      {"Chinese letters, digits, punctuation", QStringLiteral("中文密码口令123！。"),
       QStringLiteral("中文密码口令123！。"), PasswordVerdict::NotLatin1},
      {"Chinese and digits only", QStringLiteral("中文密码口令1234"), QStringLiteral("中文密码口令1234"),
       PasswordVerdict::NotLatin1},
      {"a Chinese character first", QStringLiteral("密Abcdef123!"), QStringLiteral("密Abcdef123!"),
       PasswordVerdict::NotLatin1},
      {"a Chinese character last", QStringLiteral("Abcdef123!密"), QStringLiteral("Abcdef123!密"),
       PasswordVerdict::NotLatin1},
      {"short with a Chinese character", QStringLiteral("密A1!"), QStringLiteral("密A1!"),
       PasswordVerdict::NotLatin1},
      {"full-width letters and digits", QStringLiteral("Ａｂｃ１２３４５６！"),
       QStringLiteral("Ａｂｃ１２３４５６！"), PasswordVerdict::NotLatin1},
      {"a surrogate pair", QStringLiteral("Abc123456😀"), QStringLiteral("Abc123456😀"),
       PasswordVerdict::NotLatin1},
      {"U+0100 is one too far", QStringLiteral("Abcdef123!Ā"), QStringLiteral("Abcdef123!Ā"),
       PasswordVerdict::NotLatin1},
      {"Latin-1 letters count as letters", QStringLiteral("Pässwörd#2026"), QStringLiteral("Pässwörd#2026"),
       PasswordVerdict::Accepted},
      {"Latin-1 letters and digits only", QStringLiteral("Pässwörd2026"), QStringLiteral("Pässwörd2026"),
       PasswordVerdict::TooSimple},
      {"U+00FF is the last one allowed", QStringLiteral("Abcdef123ÿ!"), QStringLiteral("Abcdef123ÿ!"),
       PasswordVerdict::Accepted},
      {"a Latin-1 sign is special", QStringLiteral("Abcdef123§"), QStringLiteral("Abcdef123§"),
       PasswordVerdict::Accepted},
      {"a tab is special", "Abc123456\t", "Abc123456\t", PasswordVerdict::Accepted},
      {"very long", QString(5000, 'a') + "1!", QString(5000, 'a') + "1!", PasswordVerdict::Accepted},
  };
  for (const RuleCase& c : cases) {
    EXPECT_EQ(CheckPassword(c.password, c.confirmation), c.verdict) << c.what;
  }
}

TEST(PasswordRules, TextsOfTheBoxes) {
  EXPECT_EQ(PasswordVerdictText(PasswordVerdict::Missing), QStringLiteral("你还未输入密码"));
  EXPECT_EQ(PasswordVerdictText(PasswordVerdict::Mismatch), QStringLiteral("两次输入密码不匹配"));
  EXPECT_EQ(PasswordVerdictText(PasswordVerdict::NotLatin1),
            QStringLiteral("密码只能包含英文字母、数字和英文符号"));
  EXPECT_EQ(PasswordVerdictText(PasswordVerdict::TooShort), QStringLiteral("输入密码长度不足，至少10位"));
  EXPECT_EQ(PasswordVerdictText(PasswordVerdict::TooSimple),
            QStringLiteral("输入密码不满足密码复杂度，数字、字母和特殊字符"));
  EXPECT_EQ(PasswordVerdictText(PasswordVerdict::Accepted), QString());
  EXPECT_EQ(PasswordBoxCaption(), QStringLiteral("提示"));
}

// Classes follow Unicode and not ASCII, so accented, Chinese and Cyrillic letters count as
// letters, and Arabic-Indic or full-width digits as digits. All else here is Special, including a
// tab, a NUL and each half of a surrogate pair, because units are judged one at a time.
TEST(PasswordRules, ClassOfEachCodeUnit) {
  const struct {
    char16_t unit;
    PasswordClass expected;
  } cases[] = {
      {u'a', PasswordClass::Letter},
      {u'Z', PasswordClass::Letter},
      {u'é', PasswordClass::Letter},
      {u'中', PasswordClass::Letter},
      {u'ж', PasswordClass::Letter},
      {u'0', PasswordClass::Digit},
      {u'9', PasswordClass::Digit},
      {u'\u0663', PasswordClass::Digit},
      {u'１', PasswordClass::Digit},
      {u' ', PasswordClass::Special},
      {u'!', PasswordClass::Special},
      {u'_', PasswordClass::Special},
      {u'\t', PasswordClass::Special},
      {u'\u0000', PasswordClass::Special},
      {u'￥', PasswordClass::Special},
      {u'\u216B', PasswordClass::Special},  // a Roman numeral is a letter number, not a decimal digit
      {u'\xD83D', PasswordClass::Special},
      {u'\xDE00', PasswordClass::Special},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyPasswordUnit(c.unit), c.expected) << "U+" << std::hex << int(c.unit);
  }
}

// Published SHA-1 test vectors (FIPS 180-4 examples), through the code's own digest.
TEST(PasswordCode, Sha1TestVectors) {
  // The first digest byte becomes the lowest byte of the code: a9 99 3e 36 reads as 0x363E99A9.
  // The row of a million bytes also shows that this function hashes all it is given; the limit of
  // 259 bytes is applied earlier, when the password is narrowed.
  const struct {
    std::string data;
    std::uint32_t code;  // digest bytes 0..3, little-endian
  } vectors[] = {
      {"abc", 0x363E99A9u},                                                       // a9993e36...
      {"", 0xEEA339DAu},                                                          // da39a3ee...
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 0x443E9884u},  // 84983e44...
      {std::string(1000000, 'a'), 0x3C97AA34u},                                   // 34aa973c...
  };
  for (const auto& v : vectors) {
    std::uint32_t code = 0;
    ASSERT_TRUE(
        PasswordCodeOfNarrow(reinterpret_cast<const unsigned char*>(v.data.data()), v.data.size(), &code));
    EXPECT_EQ(code, v.code) << v.data.substr(0, 20);
  }
}

// Takes each password through both routes, UTF-16 units and UTF-8 text, and demands one fixed code
// from both. These values must stay as they are, because a different code means a different
// archive password for the same input.
TEST(PasswordCode, FixedCodesOfPasswords) {
  const struct {
    QString password;
    std::uint32_t code;
    std::size_t narrowBytes;
  } cases[] = {
      {"Abc123!@#x", 867122598u, 10},
      {"Password 123", 2043919723u, 12},
      {QStringLiteral("pässwörd12#"), 723634660u, 11},     // Latin-1 letters are single bytes
      {QStringLiteral("中文Abc123!"), 4003674586u, 0},     // the code of the empty byte string
      {QStringLiteral("Abc123!中文xyz"), 3642100700u, 7},  // cut at the first Chinese character
      {QString("Aa1!").repeated(75), 717380534u, kMaxNarrowPasswordBytes},  // 300 characters, 259 kept
  };
  for (const auto& c : cases) {
    std::uint32_t code = 0;
    ASSERT_TRUE(DerivePasswordCode(Utf16Units(c.password), &code));
    EXPECT_EQ(code, c.code) << c.password.toStdString();
    // Exactly the maximum length, with no room for a terminator. The returned count is the only
    // sign of where the bytes end, and the 300-character row fills the array completely.
    unsigned char narrow[kMaxNarrowPasswordBytes];
    EXPECT_EQ(NarrowPassword(Utf16Units(c.password), narrow), c.narrowBytes) << c.password.toStdString();
    // The unpacking tool reads UTF-8 and must come to the same code.
    std::uint32_t fromUtf8 = 0;
    const QByteArray utf8 = c.password.toUtf8();
    ASSERT_TRUE(DerivePasswordCodeUtf8(std::string_view(utf8.constData(), utf8.size()), &fromUtf8));
    EXPECT_EQ(fromUtf8, c.code) << c.password.toStdString();
  }
}

TEST(PasswordCode, LongPasswordsAreCutAt259Bytes) {
  const QString password = QString("Aa1!").repeated(75);
  // Three lengths pin the limit from both sides. Equality with the first 259 characters shows that
  // nothing later counts, and the difference from 258 shows that the last one kept does. As 259 =
  // 64 * 4 + 3, the kept text ends in "Aa1".
  std::uint32_t whole = 0, first259 = 0, first258 = 0;
  ASSERT_TRUE(DerivePasswordCode(Utf16Units(password), &whole));
  ASSERT_TRUE(DerivePasswordCode(Utf16Units(password.left(259)), &first259));
  ASSERT_TRUE(DerivePasswordCode(Utf16Units(password.left(258)), &first258));
  EXPECT_EQ(whole, first259);
  EXPECT_NE(whole, first258);
}

TEST(PasswordCode, NarrowFormStopsAtTheFirstWideOrNulUnit) {
  unsigned char narrow[kMaxNarrowPasswordBytes];
  const QString latin = QString::fromUtf16(u"\u0001A\u00FF\u0100B");
  ASSERT_EQ(NarrowPassword(Utf16Units(latin), narrow), 3u);
  EXPECT_EQ(narrow[0], 0x01);
  EXPECT_EQ(narrow[1], 'A');
  EXPECT_EQ(narrow[2], 0xFF);
  // The length is given because a string built from the bare literal would already end at the NUL,
  // and the case would test nothing.
  const std::u16string withNul(u"ab\0cd", 5);
  EXPECT_EQ(NarrowPassword(withNul, narrow), 2u);
  // A leading surrogate is above U+00FF, so nothing is kept, not even the x after the pair.
  EXPECT_EQ(NarrowPassword(u"\xD83D\xDE00x", narrow), 0u);
}

TEST(PasswordCode, Utf8FormAgreesWithTheDialog) {
  unsigned char narrow[kMaxNarrowPasswordBytes];
  // The two bytes decode to one: C3 gives 3 and A9 gives 0x29, and 3 * 64 + 0x29 = 0xE9. Three
  // characters therefore give a count of 3, although the input has four bytes.
  EXPECT_EQ(NarrowPasswordUtf8("a\xC3\xA9z", narrow), 3u);  // é
  EXPECT_EQ(narrow[1], 0xE9);
  EXPECT_EQ(NarrowPasswordUtf8("a\xC2\x80z", narrow), 3u);  // U+0080
  EXPECT_EQ(narrow[1], 0x80);
  // What the dialog would see as U+FFFD or a unit above U+00FF ends the text.
  EXPECT_EQ(NarrowPasswordUtf8("ab\xC4\x80z", narrow), 2u);      // U+0100
  // Malformed input ends the text instead of being skipped: the z after the bad byte is dropped as
  // well, and the two letters before it remain.
  EXPECT_EQ(NarrowPasswordUtf8("ab\xFFz", narrow), 2u);          // not UTF-8
  // A sequence cut off by the end of the text adds nothing, not even its first byte.
  EXPECT_EQ(NarrowPasswordUtf8("ab\xC3", narrow), 2u);           // cut sequence
  // C0 A1 would decode to 0x21, an ordinary "!", but a form longer than needed is not valid UTF-8
  // and must not be taken as that character.
  EXPECT_EQ(NarrowPasswordUtf8("ab\xC0\xA1z", narrow), 2u);      // overlong "!"
  EXPECT_EQ(NarrowPasswordUtf8("ab\xE4\xB8\xADz", narrow), 2u);  // 中
  EXPECT_EQ(NarrowPasswordUtf8(std::string_view("ab\0c", 4), narrow), 2u);
}

// The text is plain decimal without leading zeros or a sign, from one digit up to the ten digits
// of the largest 32-bit value.
TEST(PasswordCode, ArchivePasswordIsTheDecimalText) {
  const struct {
    std::uint32_t code;
    const char* text;
  } cases[] = {{0u, "0"}, {7u, "7"}, {867122598u, "867122598"}, {4294967295u, "4294967295"}};
  for (const auto& c : cases) {
    char buffer[kArchivePasswordBufferBytes];
    // Filling with a letter first proves that the formatter clears the rest of the buffer itself.
    // The loop below then expects zero in every byte after the digits, not just in the first.
    std::memset(buffer, 'x', sizeof buffer);
    const std::size_t length = FormatArchivePassword(c.code, buffer);
    EXPECT_EQ(std::string(buffer, length), c.text);
    for (std::size_t i = length; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0) << i;
  }
}

}  // namespace
