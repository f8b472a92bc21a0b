#pragma once
// The host's script (automation) mode: instead of waiting for the user, the host runs the script
// against the shown plug-in window and exits with the script's result.

#include "host/HostSession.h"

#include <QString>

// Runs the script at `scriptPathOrDash` ("-" reads standard input) with the host's event loop
// available; returns the host's exit code (0 when every step passed).
int RunScriptMode(const QString& scriptPathOrDash, HostSession& session);
