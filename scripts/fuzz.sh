#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang and libFuzzer (under
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs one target, or
# all of them one after the other, for SECONDS each (default 60), starting
# from the seed corpus and the inputs that once failed.
#
#   scripts/fuzz.sh [TARGET|all] [SECONDS]
#   scripts/fuzz.sh list
#
# New inputs that reach new code are kept in build-fuzz/corpus/<target>
# (outside the repository). A finding is minimised and reported with its
# reproducer; put the reproducer into fuzz/regressions/<target>/ with the
# fix, so that CI replays it for ever. Exits non-zero when a target found
# something.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-all}
seconds=${2:-60}
build=${QF_FUZZ_BUILD:-build-fuzz}

targets=()
for f in fuzz/*_fuzz.cc; do
  t=${f#fuzz/}
  targets+=("${t%_fuzz.cc}")
done
if [ "$target" = list ]; then
  printf '%s\n' "${targets[@]}"
  exit 0
fi
if [ "$target" != all ]; then
  found=0
  for t in "${targets[@]}"; do [ "$t" = "$target" ] && found=1; done
  if [ $found = 0 ]; then
    echo "unknown target '$target'; the targets are: ${targets[*]}" >&2
    exit 2
  fi
  targets=("$target")
fi
case $seconds in
  '' | *[!0-9]*) echo "SECONDS must be a whole number, not '$seconds'" >&2; exit 2 ;;
esac

# libFuzzer ships with clang's runtime libraries; the symbolizer makes the
# reports readable.
"$(dirname "$0")/install-packages.sh" cmake ninja-build clang libclang-rt-14-dev \
  llvm libgtest-dev libssl-dev zlib1g-dev nlohmann-json3-dev librust-blake3-dev

jobs=${QF_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQF_SANITIZE=ON -DQF_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/qf-fuzz-}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
summary=()
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  findings=$build/findings/$t
  mkdir -p "$corpus" "$findings"
  seeds=(fuzz/corpus/"$t")
  [ -d fuzz/regressions/"$t" ] && seeds+=(fuzz/regressions/"$t")
  log=$build/findings/$t.log
  echo "== $t: ${seconds}s"
  status=0
  "$build/fuzz/qf-fuzz-$t" -max_total_time="$seconds" -timeout=30 \
    -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "${seeds[@]}" >"$log" 2>&1 ||
    status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ $status -eq 0 ]; then
    summary+=("$t: ${execs:-?} execs in ${seconds}s, nothing found")
  else
    summary+=("$t: stopped by a finding after ${execs:-?} execs")
    failed+=("$t")
    grep -E '^(==[0-9]+==ERROR|SUMMARY|[a-z]+: )|ERROR: libFuzzer' "$log" | head -5 || true
    for crash in "$findings"/crash-* "$findings"/timeout-* "$findings"/leak-* \
                 "$findings"/oom-*; do
      [ -f "$crash" ] || continue
      case $crash in *.min | *.log) continue ;; esac
      # A hang or an exhausted memory is kept as found: every try of a
      # minimiser would take as long.
      case ${crash##*/} in
        crash-* | leak-*)
          timeout 300 "$build/fuzz/qf-fuzz-$t" -minimize_crash=1 \
            -max_total_time=60 -timeout=30 -exact_artifact_path="$crash.min" \
            "$crash" >"$crash.min.log" 2>&1 || true ;;
      esac
      [ -f "$crash.min" ] || cp "$crash" "$crash.min"
      echo "   reproducer: $crash.min ($(stat -c %s "$crash.min") bytes)"
      echo "   replay it:  $build/fuzz/qf-fuzz-$t $crash.min"
    done
    echo "   full report: $log"
  fi
done

echo
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "findings in: ${failed[*]}" >&2
  exit 1
fi
echo "No findings."
