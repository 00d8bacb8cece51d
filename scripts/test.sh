#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: a plain build
# (RelWithDebInfo, in build/) and one under AddressSanitizer and
# UndefinedBehaviorSanitizer (libraries at -O1, in build-sanitize/), which
# also replays the seed corpora and the once-failing inputs of the fuzz
# targets. QF_SKIP_SANITIZE=1 runs only the plain build, QF_SKIP_PLAIN=1
# only the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ ccache libgtest-dev libssl-dev zlib1g-dev
          nlohmann-json3-dev librust-blake3-dev gzip rcs b3sum openssl coreutils
          unicode-data python3)
"$(dirname "$0")/install-packages.sh" "${packages[@]}"

jobs=$(nproc 2>/dev/null || echo 2)

run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

if [ "${QF_SKIP_PLAIN:-0}" != 1 ]; then
  run_build build
fi
if [ "${QF_SKIP_SANITIZE:-0}" != 1 ]; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_build build-sanitize -DQF_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
fi
echo "All tests passed."
