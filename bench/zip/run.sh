#!/bin/sh
# Packing benchmark: the archive writer against Info-ZIP's "zip -r -8 -P" on the same generated
# folder (about 1.5 GB: 60 % text-like, 40 % incompressible, 20,000 small files in nested folders
# plus a few large ones), with a password, measured side by side in one run: rounds alternate zip
# and our packer at each core count (taskset). Prints the median time with its minimum and
# maximum, throughput, the speed-up over zip, the archive sizes and the peak memory of each.
#
# usage: bench/zip/run.sh [PARENT_FOLDER]      (default /tmp; the data set is kept there for reuse)
# env:   ZEL_BUILD        build folder holding bench/zip/ (default: <repo>/build)
#        ZEL_BENCH_BYTES  size of the data set (default 1.5e9; e.g. 1.5e8 for a quick check)
#        ZEL_BENCH_CORES  core counts for our packer (default "1 2 4 8 <all>", capped at nproc)
#        ZEL_BENCH_ROUNDS rounds (default 3)
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${ZEL_BUILD:-$ROOT/build}
PACK=$BUILD/bench/zip/zel_zip_pack
MAKE_DATA=$BUILD/bench/zip/zel_zip_bench_data
PARENT=${1:-/tmp}
BYTES=${ZEL_BENCH_BYTES:-1.5e9}
SEED=1
ALL=$(nproc)
CORES=${ZEL_BENCH_CORES:-"1 2 4 8 $ALL"}
ROUNDS=${ZEL_BENCH_ROUNDS:-3}

for tool in "$PACK" "$MAKE_DATA"; do
  if [ ! -x "$tool" ]; then
    echo "run.sh: $tool is missing; build with: cmake --build $BUILD --target zel_zip_pack zel_zip_bench_data" >&2
    exit 2
  fi
done
for tool in zip taskset /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is not installed" >&2; exit 2; }
done

WORK=$PARENT/zel-zip-bench-$BYTES-$SEED
if [ ! -f "$WORK/complete" ]; then
  echo "generating the data set in $WORK/data ..."
  rm -rf "$WORK"
  mkdir -p "$WORK"
  "$MAKE_DATA" "$WORK/data" "$BYTES" "$SEED"
  touch "$WORK/complete"
fi
cd "$WORK"
rm -f ./*.zip ./*.time ./*.runs
INPUT=$(find data -type f -printf '%s\n' | awk '{s += $1} END {printf "%d", s}')
FILES=$(find data -type f | wc -l)
# Both packers read from the page cache.
find data -type f -exec cat {} + >/dev/null
# A throw-away password for this run.
PW=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')

seconds() {  # "Elapsed (wall clock) time (h:mm:ss or m:ss): 1:02.35" -> 62.35
  sed -n 's/.*Elapsed (wall clock) time.*: //p' "$1" |
    awk -F: '{ if (NF == 3) print $1 * 3600 + $2 * 60 + $3; else print $1 * 60 + $2 }'
}
rss_mib() {
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$1" | awk '{printf "%.1f", $1 / 1024}'
}

echo "input: $FILES files, $INPUT bytes; $ROUNDS rounds, zip and ours alternating"
# Core counts, capped at the machine's and without repeats.
COUNTS=""
LAST=""
for n in $CORES; do
  [ "$n" -gt "$ALL" ] && n=$ALL
  [ "$n" = "$LAST" ] && continue
  LAST=$n
  COUNTS="$COUNTS $n"
done

# Each round: zip, then ours at each core count. Every run appends "seconds peak-MiB bytes" to its
# tool's list.
for round in $(seq "$ROUNDS"); do
  rm -f zip.zip
  /usr/bin/time -v -o zip.time zip -q -r -8 -P "$PW" zip.zip data
  echo "$(seconds zip.time) $(rss_mib zip.time) $(stat -c %s zip.zip)" >>zip.runs
  line="round $round: zip $(seconds zip.time) s"
  for n in $COUNTS; do
    rm -f "ours-$n.zip"
    /usr/bin/time -v -o "ours-$n.time" taskset -c "0-$((n - 1))" "$PACK" --threads "$n" --password "$PW" \
      "ours-$n.zip" data >/dev/null
    echo "$(seconds "ours-$n.time") $(rss_mib "ours-$n.time") $(stat -c %s "ours-$n.zip")" >>"ours-$n.runs"
    line="$line, ours/$n $(seconds "ours-$n.time") s"
  done
  echo "$line"
done

# "median min max peak bytes" of a list of runs.
summary() {
  sort -n "$1" | awk '{ s[NR] = $1; if ($2 > peak) peak = $2; bytes = $3 }
    END { printf "%s %s %s %s %s", s[int((NR + 1) / 2)], s[1], s[NR], peak, bytes }'
}

set -- $(summary zip.runs)
ZIP_S=$1 ZIP_SIZE=$5
printf '%-22s %6s %9s %15s %9s %8s %14s %9s %9s\n' tool cores median min-max MB/s speed-up archive-bytes vs-zip peak-MiB
printf '%-22s %6s %9.2f %15s %9.1f %8s %14d %9s %9s\n' "zip -r -8 -P" 1 "$1" "$2-$3" \
  "$(echo "$INPUT $1" | awk '{print $1 / $2 / 1e6}')" "1.00" "$5" "+0.000%" "$4"
for n in $COUNTS; do
  set -- $(summary "ours-$n.runs")
  printf '%-22s %6s %9.2f %15s %9.1f %8.2f %14d %+8.3f%% %9s\n' "zel_zip_pack" "$n" "$1" "$2-$3" \
    "$(echo "$INPUT $1" | awk '{print $1 / $2 / 1e6}')" "$(echo "$ZIP_S $1" | awk '{print $1 / $2}')" "$5" \
    "$(echo "$5 $ZIP_SIZE" | awk '{print ($1 - $2) * 100 / $2}')" "$4"
done
rm -f ./*.runs
