#pragma once
// Policy payloads as the host's options and control commands spell them.

#include <QByteArray>
#include <QString>

#include <optional>

namespace zel {

// "burnForbidden,secureBurn,reserved,closeDisc": four signed 32-bit decimal integers, giving the
// 16-byte little-endian payload. Null with `error` set otherwise.
std::optional<QByteArray> ParsePolicyList(const QString& text, QString* error);

// Hexadecimal digits, two per byte, any length (empty gives an empty payload).
std::optional<QByteArray> ParsePolicyHex(const QString& text, QString* error);

}  // namespace zel
