#pragma once
// The host's script (automation) mode: instead of waiting for the user, the host runs the script
// against the shown plug-in window and exits with the script's result. The language is described
// in README.md ("Script mode").

#include "host/HostSession.h"

#include <QString>

namespace zel {

// Keeps standard output for the script's JSON lines: from this call on, everything else the
// process prints (the host's own lines, the plug-in's run-log copy) goes to standard error. Call
// it before the plug-in is loaded.
void ReserveStandardOutputForScript();

// Runs the script at `scriptPathOrDash` ("-" reads standard input) with the host's event loop
// available, each command as soon as its line has been read; returns the host's exit code: 0 when
// every command succeeded, 1 when one failed, 2 when the script cannot be read to its end (it
// cannot be opened, reading fails, or a line is longer than kMaxScriptLineBytes), 128 + N after
// InterruptScript(N).
int RunScriptMode(const QString& scriptPathOrDash, HostSession& session);

// Ends the running script early because the host received `signalNumber` (SIGINT, SIGTERM); GUI
// thread. The command running returns at once and fails, a running burn is stopped as the stop
// command stops it (cancel, then wait until its worker has ended), the rest of the script is not
// run, and RunScriptMode returns 128 + `signalNumber`. Later calls change nothing.
void InterruptScript(int signalNumber);
// The signal InterruptScript was called with; 0 before.
int ScriptInterruptSignal();

}  // namespace zel
