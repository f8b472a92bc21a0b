#pragma once
// The rules a package password must meet before the password dialog accepts it, checked in this
// order: both texts given, the two texts equal (code unit for code unit), no character above
// U+00FF (the password code takes one byte per character and stops at the first wider one, so
// such a password would open with others), at least ten UTF-16 code units, and at least one
// letter, one decimal digit and one special character. Each code unit is classified on its own:
// a letter by Unicode's letter categories (Latin of either case, with or without accents), else a
// digit by the decimal-digit category, else a special character (punctuation, symbols, spaces,
// controls).
// There is no upper length limit and no other rule.
//
// No widgets here: the dialog shows the texts, tests check the table without one.

#include <QString>
#include <QStringView>

#include <string_view>

namespace zel {

inline constexpr qsizetype kMinPasswordLength = 10;
inline constexpr char16_t kMaxPasswordCharacter = 0x00FF;

enum class PasswordClass { Letter, Digit, Special };

PasswordClass ClassifyPasswordUnit(char16_t unit);

enum class PasswordVerdict {
  Accepted,
  Missing,    // either text is empty
  Mismatch,   // the texts differ
  NotLatin1,  // a character above U+00FF
  TooShort,   // fewer than kMinPasswordLength code units
  TooSimple,  // a class is missing
};

PasswordVerdict CheckPassword(QStringView password, QStringView confirmation);

// The message box text of a refusal; empty for Accepted.
QString PasswordVerdictText(PasswordVerdict verdict);

// The caption of those boxes.
QString PasswordBoxCaption();

// The code units of a text, as the password code takes them.
inline std::u16string_view Utf16Units(QStringView text) {
  return std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                             static_cast<std::size_t>(text.size()));
}

}  // namespace zel
