#!/bin/sh
# Starts the development host with the plug-in window: scripts/run-host.sh BUILD_DIR [host options]
# Without a display it runs the demonstration of scripts/demo.sh instead.
set -eu
BUILD=${1:?usage: scripts/run-host.sh BUILD_DIR [host options]}
shift
HOST="$BUILD/stage/zelburn-host"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  # Nobody could see the window: show what it does instead.
  exec "$(dirname "$0")/demo.sh" "$BUILD"
fi
# One virtual blank DVD+R (medium under $XDG_DATA_HOME) when the machine has no drive.
exec "$HOST" --default-recorder "$@"
