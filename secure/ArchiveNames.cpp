/*
 * Settles how names enter the archive. A native file name becomes text through NativeNameText,
 * while an entry name is checked, given "/" separators and encoded as UTF-8, or refused with a
 * reason. The stored bytes are matched against a list of extensions to choose between storing and
 * deflating.
 */
#include "secure/ArchiveNames.h"

#include "core/NativeNameText.h"
#include "secure/ZipFormat.h"

#include <QStringTokenizer>

#include <algorithm>
#include <array>

namespace zel {

namespace {

const std::array<QLatin1String, 8> kStoredExtensions = {
    QLatin1String(".Z"),   QLatin1String(".zip"), QLatin1String(".zoo"), QLatin1String(".arc"),
    QLatin1String(".lzh"), QLatin1String(".arj"), QLatin1String(".gz"),  QLatin1String(".tgz"),
};

ZipResult Refused(const QString& text) { return ZipResult{ZipStatus::InvalidName, text}; }

}  // namespace

QString ArchiveNameOfNative(const QByteArray& nativeName) {
  return NativeNameText(nativeName, nativename::kArchiveEscapes);
}

namespace zipwrite {

ZipResult StoredEntryName(const QString& input, bool folder, QByteArray* encoded) {
  // Built only for a refusal: every file of a package passes here.
  const auto quoted = [&] { return QStringLiteral("entry name \"%1\"").arg(input); };
  if (input.isEmpty()) return Refused(QStringLiteral("the entry name is empty"));
  if (!QStringView(input).isValidUtf16())
    return Refused(quoted() + QStringLiteral(" holds an unpaired surrogate"));
  if (input.contains(QChar(0))) return Refused(quoted() + QStringLiteral(" holds a NUL character"));
  QString name = input;
  // Done before the checks below, so "\a" and "a\..\b" are refused just like "/a" and "a/../b".
  name.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (name.startsWith(QLatin1Char('/')))
    return Refused(quoted() + QStringLiteral(" starts with a separator"));
  // Whole components are compared: "a/../b" is refused, "a..b" passes.
  for (QStringView component : QStringView(name).tokenize(QLatin1Char('/'))) {
    if (component == QLatin1String(".."))
      return Refused(quoted() + QStringLiteral(" holds a \"..\" component"));
  }
  if (folder) {
    if (!name.endsWith(QLatin1Char('/'))) name += QLatin1Char('/');
  } else if (name.endsWith(QLatin1Char('/'))) {
    return Refused(quoted() + QStringLiteral(" of a file ends with a separator"));
  }
  *encoded = name.toUtf8();
  // The limit counts bytes, not characters. By now `*encoded` is already filled, so callers must
  // look at the result before using it.
  if (encoded->size() > zipfmt::kMaxNameBytes)
    return Refused(quoted().left(40) +
                   QStringLiteral("… is longer than %1 bytes in UTF-8").arg(zipfmt::kMaxNameBytes));
  return {};
}

bool IsStoredName(const QByteArray& utf8Name) {
  const QString name = QString::fromUtf8(utf8Name);
  // Only the part from the last dot counts: "a.tar.gz" is tested as ".gz" and matches, "a.zip/b"
  // as ".zip/b" and does not.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  const QStringView tail = QStringView(name).mid(dot);
  return std::any_of(kStoredExtensions.begin(), kStoredExtensions.end(),
                     [&](QLatin1String ext) { return tail.compare(ext, Qt::CaseInsensitive) == 0; });
}

}  // namespace zipwrite

}  // namespace zel
