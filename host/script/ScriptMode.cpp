#include "host/script/ScriptMode.h"

#include <cstdio>

int RunScriptMode(const QString& scriptPathOrDash, HostSession&) {
  std::fprintf(stderr, "zelburn-host: script mode is not part of this build (script %s)\n",
               qUtf8Printable(scriptPathOrDash));
  return 2;
}
