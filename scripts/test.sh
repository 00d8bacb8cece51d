#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: a plain build
# with g++ (RelWithDebInfo, in build/), and one with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer (libraries at -O1, in
# build-sanitize/) that also builds the libFuzzer targets of fuzz/, replays
# their seed corpora and once-failing inputs through libFuzzer and fuzzes
# each target for a few seconds. So both compilers build the whole tree.
# QF_SKIP_SANITIZE=1 runs only the plain build, QF_SKIP_PLAIN=1 only the
# sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

# clang's runtime libraries hold libFuzzer and the sanitizers; llvm the
# symbolizer that makes their reports readable; lld links both builds.
packages=(cmake ninja-build g++ clang libclang-rt-14-dev llvm lld ccache
          libgtest-dev libssl-dev zlib1g-dev nlohmann-json3-dev
          librust-blake3-dev gzip rcs b3sum openssl coreutils unicode-data
          python3)
"$(dirname "$0")/install-packages.sh" "${packages[@]}"

jobs=$(nproc 2>/dev/null || echo 2)

# Where a cold CI run spends its time, on two cores: compiling (the
# libraries' standard headers above all), linking some sixty programs, and
# the sanitized tests, whose every process pays the sanitizers' start and
# leak check. So: lld links (half the time of the system linker on these
# programs), and the plain build's libraries carry line tables only, as the
# tests and the sanitizer build do (backtraces keep files and lines).
run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

# An install into a fresh prefix holds the program and nothing else, and the
# installed program answers -V (the banner) and -h as the built one does.
check_install() {
  local dir=$1 prefix status=0
  prefix=$(mktemp -d)
  check_install_into "$dir" "$prefix" || status=$?
  rm -rf "$prefix"
  return "$status"
}

check_install_into() {
  local dir=$1 prefix=$2 found option want got
  cmake --install "$dir" --prefix "$prefix" >/dev/null
  found=$(cd "$prefix" && find . -mindepth 1 ! -type d | sort)
  if [ "$found" != "./bin/quillfuse" ]; then
    echo "install check: expected only bin/quillfuse under the prefix, found:" >&2
    echo "${found:-(nothing)}" >&2
    return 1
  fi
  for option in -V -h; do
    want=$("$dir/tool/quillfuse" "$option" 2>&1; echo "exit $?")
    got=$("$prefix/bin/quillfuse" "$option" 2>&1; echo "exit $?")
    if [ "$got" != "$want" ]; then
      echo "install check: installed quillfuse $option differs from the built one" >&2
      diff <(echo "$want") <(echo "$got") >&2 || true
      return 1
    fi
    if [ "$option" = -V ] && [[ "$got" != *"Rev. "*"exit 0" ]]; then
      echo "install check: installed quillfuse -V printed no banner:" >&2
      echo "$got" >&2
      return 1
    fi
  done
  echo "Install check passed: only bin/quillfuse, -V and -h as built."
}

if [ "${QF_SKIP_PLAIN:-0}" != 1 ]; then
  run_build build -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
  check_install build
fi
if [ "${QF_SKIP_SANITIZE:-0}" != 1 ]; then
  # A folder configured with another compiler (g++ made this one before)
  # starts afresh: CMake keeps the compiler of its first configure.
  if [ -f build-sanitize/CMakeCache.txt ] &&
     ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' build-sanitize/CMakeCache.txt; then
    rm -rf build-sanitize/CMakeCache.txt build-sanitize/CMakeFiles
  fi
  # Its programs are linked as fixed-address executables: the loader's
  # relocation of a position-independent one took a third of each sanitized
  # process's start, and the suite starts thousands of them.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_build build-sanitize -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ -DQF_SANITIZE=ON -DQF_FUZZ=ON \
      -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -no-pie"
fi
echo "All tests passed."
