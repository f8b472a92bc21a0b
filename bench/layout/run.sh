#!/bin/sh
# Runs the layout benchmarks from a build folder (default: $ZEL_BUILD, else build/ at the top of the repository).
# Usage: bench/layout/run.sh [build-dir] [--files N] [--runs R]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${ZEL_BUILD:-$here/../../build}
case ${1:-} in
  --* | "") ;;
  *) build=$1; shift ;;
esac
cmake --build "$build" --target bench_layout >/dev/null
exec "$build/bench/layout/bench_layout" "$@"
