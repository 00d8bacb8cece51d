#!/usr/bin/env bash
# The demo script's help and its refusal of what it does not know: both
# answer at once, building and running nothing. A stub cmake first on the
# search path records any build the script would start.
#
#   demo_test.sh PATH-TO-demo.sh
set -uo pipefail
demo=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/qf-demo-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/cmake" <<STUB
#!/bin/sh
echo "cmake \$*" >>"$work/cmake-called"
exit 3
STUB
chmod +x "$work/bin/cmake"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# args, the status wanted (0, or "nonzero"), and a text the output must hold
# (stdout for a status 0, stderr else).
check() {
  local want=$1 text=$2; shift 2
  rm -f "$work/cmake-called"
  local status=0
  PATH="$work/bin:$PATH" QF_BUILD_DIR="$work/build" \
    bash "$demo" "$@" >"$work/out" 2>"$work/err" || status=$?
  local shown=$work/out
  if [ "$want" = 0 ]; then
    [ "$status" = 0 ] || fail "demo.sh $*: status $status, wanted 0"
    [ -s "$work/err" ] && fail "demo.sh $*: wrote to stderr: $(cat "$work/err")"
  else
    shown=$work/err
    [ "$status" != 0 ] || fail "demo.sh $*: status 0, wanted an error"
    [ -s "$work/out" ] && fail "demo.sh $*: wrote to stdout: $(cat "$work/out")"
  fi
  grep -qF -- "$text" "$shown" || fail "demo.sh $*: no '$text' in: $(cat "$shown")"
  [ -e "$work/cmake-called" ] && fail "demo.sh $*: started a build: $(cat "$work/cmake-called")"
  [ -e "$work/build" ] && fail "demo.sh $*: made the build folder"
}

check 0 "Usage: scripts/demo.sh" --help
check 0 "Usage: scripts/demo.sh" -h
check 0 "QF_BUILD_DIR" --help
check nonzero "unknown option or argument '--bogus'" --bogus
check nonzero "unknown option or argument 'left'" left

if [ "$failures" != 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "demo.sh: help and unknown options answered without a build"
