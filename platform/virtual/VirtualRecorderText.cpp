// The text form of a virtual recorder's settings, as the host's options and script mode give it.

#include "platform/virtual/VirtualRecorders.h"

#include <limits>
#include <set>

namespace zel {

namespace {

// Returns false so that callers can report and leave in a single statement. The message is dropped
// when `error` is null.
bool Fail(QString* error, const QString& text) {
  if (error != nullptr) *error = text;
  return false;
}

// Splits at `separator` where it is not escaped; escapes stay in the parts.
QStringList SplitUnescaped(const QString& text, QChar separator, int maxParts) {
  // With a comma as separator, name=a\,b,type=CD-R gives name=a\,b and type=CD-R. A maxParts of 0
  // or less means no limit; otherwise the last part keeps any further separators.
  QStringList parts;
  QString current;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    // The escaped character is copied together with its backslash and skipped, so it cannot act as
    // a separator. A backslash at the very end is kept as it is, for Unescape to reject.
    if (c == QLatin1Char('\\') && i + 1 < text.size()) {
      current += c;
      current += text.at(++i);
    } else if (c == separator && (maxParts <= 0 || parts.size() + 1 < maxParts)) {
      parts.append(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // Added even when empty, so the result has at least one part and a trailing comma shows up as an
  // empty item.
  parts.append(current);
  return parts;
}

// Runs after the splitting, since it removes the marks the splitting depends on. Only comma,
// equals sign and backslash may be escaped, so a Windows-style path such as C:\x fails unless its
// backslash is doubled.
bool Unescape(const QString& text, QString* out) {
  out->clear();
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c != QLatin1Char('\\')) {
      *out += c;
      continue;
    }
    if (i + 1 >= text.size()) return false;
    const QChar next = text.at(++i);
    if (next != QLatin1Char(',') && next != QLatin1Char('=') && next != QLatin1Char('\\')) {
      return false;
    }
    *out += next;
  }
  return true;
}

// Both bounds are included. Text with anything but one number fails, and `value` is left untouched
// on failure.
bool ParseNumber(const QString& text, std::int64_t min, std::int64_t max, std::int64_t* value) {
  bool ok = false;
  const qlonglong number = text.trimmed().toLongLong(&ok);
  if (!ok || number < min || number > max) return false;
  *value = number;
  return true;
}

// Accepts at most one base state and each mark once, in any order: blank+closed and
// damaged+damaged both fail. With damaged alone, s->state stays unset and writeProtected becomes
// false.
bool ParseState(const QString& text, VirtualRecorderSettings* s) {
  bool damaged = false, writeProtected = false, sawBase = false;
  for (const QString& raw : text.split(QLatin1Char('+'))) {
    const QString token = raw.trimmed().toLower();
    std::optional<VirtualMediumState> base;
    if (token == QLatin1String("none"))
      base = VirtualMediumState::kNoMedium;
    else if (token == QLatin1String("blank"))
      base = VirtualMediumState::kBlank;
    else if (token == QLatin1String("appendable"))
      base = VirtualMediumState::kAppendable;
    else if (token == QLatin1String("closed"))
      base = VirtualMediumState::kClosed;
    if (base) {
      if (sawBase) return false;
      sawBase = true;
      s->state = base;
    } else if (token == QLatin1String("damaged") && !damaged) {
      damaged = true;
    } else if (token == QLatin1String("write-protected") && !writeProtected) {
      writeProtected = true;
    } else {
      return false;
    }
  }
  // Both marks are written even when absent, so naming a state also clears the marks it does not
  // mention.
  s->damaged = damaged;
  s->writeProtected = writeProtected;
  return true;
}

}  // namespace

// Collects the whole description first and applies it in one call at the end, so an error in a
// late item leaves the recorders unchanged.
bool ConfigureVirtualRecorderFromText(const QString& description, QString* error) {
  QString name;
  VirtualRecorderSettings s;
  std::set<QString> seen;
  for (const QString& part : SplitUnescaped(description, QLatin1Char(','), 0)) {
    if (part.trimmed().isEmpty()) return Fail(error, QStringLiteral("empty item in \"%1\"").arg(description));
    // Split only at the first plain equals sign, so product=A=B gives the value A=B.
    const QStringList pair = SplitUnescaped(part, QLatin1Char('='), 2);
    const QString key = pair.at(0).trimmed().toLower();
    if (pair.size() != 2) return Fail(error, QStringLiteral("\"%1\" has no value").arg(part.trimmed()));
    QString value;
    if (!Unescape(pair.at(1), &value))
      return Fail(error, QStringLiteral("bad escape in the value of %1").arg(key));
    // Keys are lowered before this test, so Type and type count as the same key.
    if (!seen.insert(key).second) return Fail(error, QStringLiteral("%1 is given twice").arg(key));
    const auto bad = [&] { return Fail(error, QStringLiteral("bad value \"%1\" for %2").arg(value, key)); };
    std::int64_t number = 0;
    if (key == QLatin1String("name")) {
      name = value.trimmed();
    } else if (key == QLatin1String("type")) {
      s.mediaType = VirtualMediaTypeFromToken(value.trimmed());
      if (!s.mediaType) return bad();
    } else if (key == QLatin1String("state")) {
      if (!ParseState(value, &s)) return bad();
    } else if (key == QLatin1String("capacity")) {
      if (!ParseNumber(value, 1, std::numeric_limits<std::int32_t>::max(), &number)) return bad();
      s.capacitySectors = number;
    } else if (key == QLatin1String("speed")) {
      if (!ParseNumber(value, 0, std::numeric_limits<std::int32_t>::max(), &number)) return bad();
      s.writeSpeed = number;
    } else if (key == QLatin1String("file")) {
      // Blanks are trimmed only for the test. The path itself is kept as given, because spaces can
      // belong to a file name.
      if (value.trimmed().isEmpty()) return bad();
      s.mediumFile = value;
    } else if (key == QLatin1String("product")) {
      s.product = value;
    } else if (key == QLatin1String("tray")) {
      const QString mode = value.trimmed().toLower();
      if (mode != QLatin1String("auto") && mode != QLatin1String("manual")) return bad();
      s.trayClosesAfterEject = mode == QLatin1String("auto");
    } else {
      return Fail(error, QStringLiteral("unknown key \"%1\"").arg(key));
    }
  }
  // The name may stand anywhere in the description, so it can be checked only after the last item.
  if (name.isEmpty()) return Fail(error, QStringLiteral("no name in \"%1\"").arg(description));
  // Keys that were not given are still unset in s, so a change leaves those settings alone and a
  // new recorder gets its defaults.
  if (FindVirtualRecorder(name)) return ChangeVirtualRecorder(name, s, error);
  return AddVirtualRecorder(name, s, error);
}

}  // namespace zel
