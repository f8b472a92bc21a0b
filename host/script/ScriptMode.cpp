#include "host/script/ScriptMode.h"

#include "host/script/ScriptLanguage.h"
#include "host/script/ScriptRunner.h"

#include <QFile>

#include <unistd.h>
#include <cstdio>

namespace {

int g_jsonOutput = STDOUT_FILENO;

void WriteLine(const QByteArray& line) {
  QByteArray bytes = line;
  bytes += '\n';
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(g_jsonOutput, data, static_cast<size_t>(left));
    if (written <= 0) return;
    data += written;
    left -= written;
  }
}

}  // namespace

void ReserveStandardOutputForScript() {
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  if (saved < 0) return;
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(saved);
    return;
  }
  g_jsonOutput = saved;
}

int RunScriptMode(const QString& scriptPathOrDash, HostSession& session) {
  QFile script;
  const bool fromStdin = scriptPathOrDash == QLatin1String("-");
  const bool opened = fromStdin ? script.open(stdin, QIODevice::ReadOnly) : [&] {
    script.setFileName(scriptPathOrDash);
    return script.open(QIODevice::ReadOnly);
  }();
  if (!opened) {
    std::fprintf(stderr, "zelburn-host: cannot read the script %s: %s\n", qUtf8Printable(scriptPathOrDash),
                 qUtf8Printable(script.errorString()));
    return 2;
  }
  const QByteArray text = script.readAll();
  ScriptRunner runner(session, &WriteLine);
  return runner.Run(ParseScript(text));
}
