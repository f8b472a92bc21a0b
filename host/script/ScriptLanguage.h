#pragma once
// The text of a host script: one command a line, words separated by blanks, "#" starts a comment
// outside quotes. A word in double quotes may hold blanks and these escapes: \" \\ \n \t, \xHH
// (one byte, so a path that is not valid UTF-8 can be written) and \uHHHH (one UTF-16 unit,
// written as UTF-8).

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <optional>
#include <vector>

namespace zel {

struct ScriptCommand {
  int line = 0;                  // 1-based line of the script
  QString name;                  // the first word
  std::vector<QByteArray> args;  // the other words, as bytes
  QString error;                 // set when the line could not be read

  // An argument as text (UTF-8 decoded).
  QString Text(std::size_t index) const;
};

// The command of script line `number` (without its line end); nullopt for a blank or comment
// line. A line with an unterminated quote or a bad escape gives a command with `error` set.
std::optional<ScriptCommand> ParseScriptLine(const QByteArray& line, int number);

// The words of one line, or nullopt with `error`.
std::optional<std::vector<QByteArray>> SplitScriptLine(const QByteArray& line, QString* error);

}  // namespace zel
