#!/usr/bin/env bash
# A short libFuzzer run of one target, as CI makes it: the target must fuzz
# for the whole time asked and end with status 0. A run that ends early
# (a signal taken as an interrupt, a finding, an exit) fails, with the end
# of libFuzzer's output.
#
#   shortrun.sh TARGET-BINARY SECONDS TIMEOUT SEED-DIR...
#
# TIMEOUT is libFuzzer's per-input limit; its timer fires every TIMEOUT/2+1
# seconds, so SECONDS above that shows that the timer's signal reaches it.
# New inputs go to a temporary folder, never into the seed folders.
set -uo pipefail
binary=$1 seconds=$2 timeout=$3
shift 3
work=$(mktemp -d "${TMPDIR:-/tmp}/qf-fuzzrun-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/findings"
seeds=()
for dir in "$@"; do [ -d "$dir" ] && seeds+=("$dir"); done

start=$(date +%s%N)
status=0
"$binary" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2560 \
  -print_final_stats=1 -artifact_prefix="$work/findings/" \
  "$work/corpus" "${seeds[@]}" >"$work/log" 2>&1 || status=$?
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)

if [ "$status" != 0 ] || [ "$elapsed_ms" -lt $((seconds * 1000)) ]; then
  echo "${binary##*/}: ended after ${elapsed_ms} ms with status $status;" \
       "asked for ${seconds} s (timeout ${timeout} s)" >&2
  tail -n 30 "$work/log" >&2
  exit 1
fi
echo "${binary##*/}: ${execs:-?} inputs in ${elapsed_ms} ms, status 0"
