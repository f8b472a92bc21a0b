#!/bin/sh
# Starts the development host with the plug-in window: scripts/run-host.sh BUILD_DIR [host options]
# Without a display the host runs on Qt's offscreen platform and saves a picture of its window.
set -eu
BUILD=${1:?usage: scripts/run-host.sh BUILD_DIR [host options]}
shift
HOST="$BUILD/stage/zelburn-host"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  echo "run-host: no display; running offscreen, picture in $BUILD/zelburn-host.png; stop with Ctrl+C" >&2
  exec "$HOST" --screenshot "$BUILD/zelburn-host.png" "$@"
fi
exec "$HOST" "$@"
