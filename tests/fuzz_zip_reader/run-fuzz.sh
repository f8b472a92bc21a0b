#!/bin/sh
# Runs the ZIP reader's fuzz target for ZEL_FUZZ_SECONDS seconds (default 60) on a fresh corpus
# grown from the seeds: archives of our own writer and of Python's zipfile, and crafted ones.
#   run-fuzz.sh FUZZER SEED_MAKER SOURCE_FOLDER WORK_FOLDER
set -eu
fuzzer=$1
seed_maker=$2
source=$3
work=$4
seconds=${ZEL_FUZZ_SECONDS:-60}
rm -rf "$work/seeds" "$work/corpus"
mkdir -p "$work/seeds" "$work/corpus" "$work/crashes"
QT_QPA_PLATFORM=offscreen "$seed_maker" "$work/seeds"
python3 "$source/make_seeds.py" "$work/seeds"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=262144 -print_final_stats=1 \
  -artifact_prefix="$work/crashes/" "$work/corpus" "$work/seeds"
