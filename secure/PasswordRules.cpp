#include "secure/PasswordRules.h"

#include <QChar>

namespace zel {

PasswordClass ClassifyPasswordUnit(char16_t unit) {
  const QChar ch(unit);
  if (ch.isLetter()) return PasswordClass::Letter;
  if (ch.isDigit()) return PasswordClass::Digit;
  return PasswordClass::Special;
}

PasswordVerdict CheckPassword(QStringView password, QStringView confirmation) {
  if (password.isEmpty() || confirmation.isEmpty()) return PasswordVerdict::Missing;
  if (password != confirmation) return PasswordVerdict::Mismatch;
  for (const QChar ch : password)
    if (ch.unicode() > kMaxPasswordCharacter) return PasswordVerdict::NotLatin1;
  if (password.size() < kMinPasswordLength) return PasswordVerdict::TooShort;
  bool letter = false;
  bool digit = false;
  bool special = false;
  for (const QChar ch : password) {
    switch (ClassifyPasswordUnit(ch.unicode())) {
      case PasswordClass::Letter:
        letter = true;
        break;
      case PasswordClass::Digit:
        digit = true;
        break;
      case PasswordClass::Special:
        special = true;
        break;
    }
  }
  return letter && digit && special ? PasswordVerdict::Accepted : PasswordVerdict::TooSimple;
}

QString PasswordVerdictText(PasswordVerdict verdict) {
  switch (verdict) {
    case PasswordVerdict::Accepted:
      return {};
    case PasswordVerdict::Missing:
      return QStringLiteral("你还未输入密码");
    case PasswordVerdict::Mismatch:
      return QStringLiteral("两次输入密码不匹配");
    case PasswordVerdict::NotLatin1:
      return QStringLiteral("密码只能包含英文字母、数字和英文符号");
    case PasswordVerdict::TooShort:
      return QStringLiteral("输入密码长度不足，至少10位");
    case PasswordVerdict::TooSimple:
      return QStringLiteral("输入密码不满足密码复杂度，数字、字母和特殊字符");
  }
  return {};
}

QString PasswordBoxCaption() { return QStringLiteral("提示"); }

}  // namespace zel
