#pragma once
// Reads a host script one line at a time while it runs, so each command starts as soon as its line
// has arrived: a script typed at a terminal or written into a pipe runs as it comes. One line may
// hold at most kMaxScriptLineBytes bytes; a longer one (or a file without line ends, such as
// /dev/zero) ends the script with an error instead of filling the memory.

#include "host/script/ScriptLanguage.h"

#include <QByteArray>
#include <QString>

namespace zel {

inline constexpr qsizetype kMaxScriptLineBytes = 1 << 20;

class ScriptReader {
 public:
  enum class Status {
    Command,  // `command` holds the next command
    Waiting,  // no whole line yet: wait until Descriptor() is readable, then ask again
    End,      // the script has ended
    Failed,   // reading failed or a line is too long: `error` says why
  };

  // Reads from `descriptor` (owned by the caller), which may be a file, a pipe or a terminal.
  explicit ScriptReader(int descriptor);

  // The next command, skipping blank and comment lines; never blocks.
  Status Next(ScriptCommand* command, QString* error);
  int Descriptor() const { return descriptor_; }

 private:
  // Reads what is there without blocking; false when nothing could be read yet.
  bool Fill(QString* error, bool* failed);

  int descriptor_;
  QByteArray buffer_;
  qsizetype scanned_ = 0;  // no line end before this offset of buffer_
  int line_ = 0;
  bool ended_ = false;
};

}  // namespace zel
