/*
 * Cuts one line of script text into words and makes a command of them, the first word being the
 * name and the rest the arguments. Words stay raw bytes until the name or Text() decodes them as
 * UTF-8, so an argument can carry bytes that are not valid UTF-8. A line that cannot be split
 * still yields a command, with its error set, so the caller can report it under its line number.
 * No state is kept between lines.
 */
#include "host/script/ScriptLanguage.h"

namespace zel {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `count` hexadecimal digits at `at`; -1 when they are not all there.
long HexDigits(const QByteArray& line, qsizetype at, int count) {
  // Checked first because QByteArray::at() must not be given an index past the end. Digits are
  // never negative, so -1 cannot be mistaken for a value.
  if (at + count > line.size()) return -1;
  long value = 0;
  for (int i = 0; i < count; ++i) {
    const int digit = HexValue(line.at(at + i));
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

QString ScriptCommand::Text(std::size_t index) const {
  return index < args.size() ? QString::fromUtf8(args[index]) : QString();
}

std::optional<std::vector<QByteArray>> SplitScriptLine(const QByteArray& line, QString* error) {
  std::vector<QByteArray> words;
  qsizetype i = 0;
  const qsizetype n = line.size();
  while (i < n) {
    while (i < n && IsBlank(line.at(i))) ++i;
    // A "#" counts only where a word would start: `a #b` gives the word a, while `a#b` is one
    // word.
    if (i >= n || line.at(i) == '#') break;
    QByteArray word;
    if (line.at(i) != '"') {
      while (i < n && !IsBlank(line.at(i))) word += line.at(i++);
      words.push_back(word);
      continue;
    }
    ++i;
    bool closed = false;
    while (i < n) {
      const char c = line.at(i++);
      if (c == '"') {
        closed = true;
        break;
      }
      if (c != '\\') {
        word += c;
        continue;
      }
      // A backslash as the last byte leaves `closed` false, so the line is reported as missing its
      // closing quote.
      if (i >= n) break;
      const char e = line.at(i++);
      switch (e) {
        case '"':
        case '\\':
          word += e;
          break;
        case 'n':
          word += '\n';
          break;
        case 't':
          word += '\t';
          break;
        case 'x': {
          const long value = HexDigits(line, i, 2);
          if (value < 0) {
            *error = QStringLiteral("\\x needs two hexadecimal digits");
            return std::nullopt;
          }
          // The byte goes in undecoded: \x41 is 4 * 16 + 1 = 65, the letter A, and \xC3\xA9
          // together decode later to one character.
          word += static_cast<char>(value);
          i += 2;
          break;
        }
        case 'u': {
          const long value = HexDigits(line, i, 4);
          if (value < 0) {
            *error = QStringLiteral("\\u needs four hexadecimal digits");
            return std::nullopt;
          }
          word += QString(QChar(static_cast<char16_t>(value))).toUtf8();
          i += 4;
          break;
        }
        default:
          *error = QStringLiteral("unknown escape \\%1").arg(QLatin1Char(e));
          return std::nullopt;
      }
    }
    if (!closed) {
      *error = QStringLiteral("missing closing quote");
      return std::nullopt;
    }
    // `"a"b` is refused and `"a" b` gives two words. `""` passes and adds an empty word, so an
    // argument can be present and empty.
    if (i < n && !IsBlank(line.at(i))) {
      *error = QStringLiteral("a quoted word must be followed by a blank");
      return std::nullopt;
    }
    words.push_back(word);
  }
  return words;
}

std::optional<ScriptCommand> ParseScriptLine(const QByteArray& line, int number) {
  ScriptCommand command;
  command.line = number;
  QString error;
  const auto words = SplitScriptLine(line, &error);
  if (!words) {
    // The line was not split, so the name is a best effort for the report: `open "abc` gives the
    // name open along with the error.
    command.name = QString::fromUtf8(line.trimmed().split(' ').value(0));
    command.error = error;
    return command;
  }
  // Has to come before front() and begin() + 1, which are undefined on an empty vector.
  if (words->empty()) return std::nullopt;
  command.name = QString::fromUtf8(words->front());
  command.args.assign(words->begin() + 1, words->end());
  return command;
}

}  // namespace zel
