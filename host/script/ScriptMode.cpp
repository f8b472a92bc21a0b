/*
 * Runs a script from a file or standard input and returns the exit code, writing the JSON lines
 * straight to a descriptor. ReserveStandardOutputForScript moves the real standard output aside
 * and points descriptor 1 at standard error, so other prints cannot mix with the JSON.
 * InterruptScript only records the first signal; the runner polls it and ends the script.
 */
#include "host/script/ScriptMode.h"

#include "host/script/ScriptReader.h"
#include "host/script/ScriptRunner.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zel {

namespace {

constexpr int kExitUnreadable = 2;

int g_jsonOutput = STDOUT_FILENO;
int g_interruptSignal = 0;

void WriteLine(const QByteArray& line) {
  QByteArray bytes = line;
  bytes += '\n';
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  // write() may take only part of the bytes, so the loop goes on with the rest.
  while (left > 0) {
    const ssize_t written = ::write(g_jsonOutput, data, static_cast<size_t>(left));
    if (written <= 0) return;
    data += written;
    left -= written;
  }
}

}  // namespace

void ReserveStandardOutputForScript() {
  // Text still buffered in stdio would otherwise come out after the switch, on standard error.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  if (saved < 0) return;
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(saved);
    return;
  }
  // Set only once both calls have worked; until then the JSON lines go to descriptor 1.
  g_jsonOutput = saved;
}

void InterruptScript(int signalNumber) {
  if (g_interruptSignal == 0) g_interruptSignal = signalNumber;
}

int ScriptInterruptSignal() { return g_interruptSignal; }

int RunScriptMode(const QString& scriptPathOrDash, HostSession& session) {
  const bool fromStdin = scriptPathOrDash == QLatin1String("-");
  const int descriptor = fromStdin
                             ? STDIN_FILENO
                             : ::open(QFile::encodeName(scriptPathOrDash).constData(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    std::fprintf(stderr, "zelburn-host: cannot read the script %s: %s\n", qUtf8Printable(scriptPathOrDash),
                 std::strerror(errno));
    return kExitUnreadable;
  }
  ScriptReader reader(descriptor);
  ScriptRunner runner(session, &WriteLine);
  QString error;
  const int code = runner.Run(reader, &error);
  // The reader does not own the descriptor, so one opened here is closed here.
  if (!fromStdin) ::close(descriptor);
  if (code == kExitUnreadable) {
    std::fprintf(stderr, "zelburn-host: cannot read the script %s: %s\n", qUtf8Printable(scriptPathOrDash),
                 qUtf8Printable(error));
  }
  return code;
}

}  // namespace zel
