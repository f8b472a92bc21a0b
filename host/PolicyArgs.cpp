/*
 * Turns policy text into payload bytes, accepting only an exact spelling; bad input sets the error
 * text and returns no value, while an empty hex string is a valid empty payload.
 */
#include "host/PolicyArgs.h"

#include <QStringList>

#include <cstdint>

namespace zel {

std::optional<QByteArray> ParsePolicyList(const QString& text, QString* error) {
  const QStringList parts = text.split(QLatin1Char(','));
  QByteArray payload;
  bool valid = parts.size() == 4;
  for (const QString& part : parts) {
    if (!valid) break;
    bool ok = false;
    const qlonglong value = part.toLongLong(&ok);
    // toLongLong accepts surrounding spaces, so these are refused here; 2147483648 parses but
    // fails the range.
    valid = ok && !part.isEmpty() && !part.front().isSpace() && !part.back().isSpace() &&
            value >= INT32_MIN && value <= INT32_MAX;
    const auto bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
    // Lowest byte first: 1 is stored as 01 00 00 00, -1 as FF FF FF FF.
    for (int shift = 0; shift < 32; shift += 8) payload.append(static_cast<char>((bits >> shift) & 0xFF));
  }
  if (!valid) {
    *error = QStringLiteral(
                 "a policy is four comma-separated 32-bit integers "
                 "burnForbidden,secureBurn,reserved,closeDisc, not \"%1\"")
                 .arg(text);
    return std::nullopt;
  }
  return payload;
}

std::optional<QByteArray> ParsePolicyHex(const QString& text, QString* error) {
  bool valid = text.size() % 2 == 0;
  for (QChar c : text) {
    valid = valid && ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                      (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')));
  }
  if (!valid) {
    *error = QStringLiteral("a raw policy is an even number of hexadecimal digits, not \"%1\"").arg(text);
    return std::nullopt;
  }
  // fromHex skips characters that aren't hex digits, hence the check above.
  return QByteArray::fromHex(text.toLatin1());
}

}  // namespace zel
