/*
 * Reads script lines from a descriptor without blocking and hands out one command at a time.
 * Next() looks for a line end in buffer_, calls Fill() when there is none, and skips lines that
 * parse to nothing. Bytes behind a line end stay in buffer_, so commands may be pending while the
 * descriptor has nothing to read: ask Next() until it says Waiting before waiting on the
 * descriptor.
 */
#include "host/script/ScriptReader.h"

#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace zel {

namespace {

constexpr qsizetype kReadChunkBytes = 64 * 1024;

}  // namespace

ScriptReader::ScriptReader(int descriptor) : descriptor_(descriptor) {}

ScriptReader::Status ScriptReader::Next(ScriptCommand* command, QString* error) {
  for (;;) {
    const qsizetype end = buffer_.indexOf('\n', scanned_);
    // The next search then covers only the bytes Fill() appends, not the whole partial line again.
    if (end < 0) scanned_ = buffer_.size();
    const qsizetype length = end >= 0 ? end : buffer_.size();
    // Tested on unfinished lines too, before more is read, so buffer_ never grows beyond the limit
    // plus one chunk.
    if (length > kMaxScriptLineBytes) {
      *error = QStringLiteral("line %1 is longer than %2 bytes").arg(line_ + 1).arg(kMaxScriptLineBytes);
      return Status::Failed;
    }
    if (end < 0 && !ended_) {
      bool failed = false;
      if (Fill(error, &failed)) continue;
      return failed ? Status::Failed : Status::Waiting;
    }
    if (end < 0 && buffer_.isEmpty()) return Status::End;
    // A whole line, or the last one without its line end.
    const QByteArray line = buffer_.left(length);
    buffer_.remove(0, end >= 0 ? end + 1 : length);
    scanned_ = 0;
    ++line_;
    if (auto parsed = ParseScriptLine(line, line_)) {
      *command = std::move(*parsed);
      return Status::Command;
    }
  }
}

bool ScriptReader::Fill(QString* error, bool* failed) {
  pollfd ready{descriptor_, POLLIN, 0};
  int polled = 0;
  do {
    polled = ::poll(&ready, 1, 0);
  } while (polled < 0 && errno == EINTR);
  if (polled == 0) return false;
  const qsizetype old = buffer_.size();
  buffer_.resize(old + kReadChunkBytes);
  ssize_t got = 0;
  do {
    got = ::read(descriptor_, buffer_.data() + old, static_cast<size_t>(kReadChunkBytes));
  } while (got < 0 && errno == EINTR);
  buffer_.resize(old + (got > 0 ? got : 0));
  if (got > 0) return true;
  if (got == 0) {
    // Returning true makes Next() look again, now handing out a last line that has no line end.
    ended_ = true;
    return true;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
  *error = QString::fromLocal8Bit(std::strerror(errno));
  *failed = true;
  return false;
}

}  // namespace zel
