/*
 * Lets Qt callers use the nativename functions: each wrapper passes a view over the caller's own
 * buffer with its explicit length, then copies the answer into a Qt type.
 */
#pragma once
// core/NativeName.h for Qt's strings.

#include "core/NativeName.h"

#include <QByteArray>
#include <QString>

#include <string_view>

namespace zel {

inline QString NativeNameText(const QByteArray& bytes, const nativename::Escapes& extra = {}) {
  return QString::fromStdU16String(
      nativename::TextOfName(std::string_view(bytes.constData(), std::size_t(bytes.size())), extra));
}

inline QString EscapeNameText(const QString& text, const nativename::Escapes& extra) {
  return QString::fromStdU16String(nativename::EscapeFurther(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size())), extra));
}

inline QByteArray NativeNameOfText(const QString& text) {
  // Both utf16() and size() count 16-bit units, so a character outside the BMP counts as two.
  const std::string bytes = nativename::NameOfText(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size())));
  return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

}  // namespace zel
