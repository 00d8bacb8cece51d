#!/usr/bin/env bash
# Makes two small server roots from the journal text in scripts/demo/, merges
# them with each merge type and shows the progress, the main tables of every
# result and the summary changelist's map file.
#
#   ./scripts/demo.sh            # builds what is missing into build/ first
#   QF_BUILD_DIR=dir ./scripts/demo.sh
#   ./scripts/demo.sh -h         # says what it does; builds nothing
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: scripts/demo.sh [-h|--help]

Makes two small server roots from the journal texts in scripts/demo/
(left.jnl, right.jnl), merges them with each merge type (quillfuse -y -t
merge, append and offset) into temporary folders, and shows the progress,
the main tables of each root and output (qf-root2jnl), the summary
changelist's map file (zcat) and "rejects.jnl" when it holds rows. The
temporary folders are removed at the end.

Builds quillfuse, qf-jnl2root and qf-root2jnl first when they are missing
(cmake with Ninja into the build folder).

Options:
  -h, --help    print this and exit, building and running nothing

Environment:
  QF_BUILD_DIR  the build folder (default: build)
  TMPDIR        where the temporary folders go (default: /tmp)
USAGE
}

for arg in "$@"; do
  case $arg in
    -h | --help) usage; exit 0 ;;
  esac
done
if [ $# -gt 0 ]; then
  echo "scripts/demo.sh: unknown option or argument '$1' (try --help)" >&2
  exit 2
fi

cd "$(dirname "$0")/.."

build=${QF_BUILD_DIR:-build}
if [ ! -x "$build/tool/quillfuse" ] || [ ! -x "$build/tests/qf-jnl2root" ] ||
   [ ! -x "$build/tests/qf-root2jnl" ]; then
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" \
    --target quillfuse qf-jnl2root qf-root2jnl >/dev/null
fi
quillfuse=$build/tool/quillfuse
jnl2root=$build/tests/qf-jnl2root
root2jnl=$build/tests/qf-root2jnl

work=$(mktemp -d "${TMPDIR:-/tmp}/quillfuse-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir "$work/left" "$work/right"
"$jnl2root" "$work/left" scripts/demo/left.jnl
"$jnl2root" "$work/right" scripts/demo/right.jnl

# The tables a person looks at first, in table-list order.
main_tables='@db\.(counters|upgrades|depot|trigger|change|desc|rev|revcx|job|fix|protect)@'

show() {
  echo "== $1"
  "$root2jnl" "$2" | grep -E "^@pv@ [0-9]+ $main_tables"
}

show "left root" "$work/left"
show "right root" "$work/right"

for type in merge append offset; do
  out=$work/out-$type
  mkdir "$out"
  echo
  echo "== quillfuse -y -t $type"
  # A failure is reported on standard output and echoed to standard error;
  # the echo is kept for an unexpected one.
  status=0
  "$quillfuse" -y -t "$type" "$work/left" "$work/right" "$out" \
    2>"$work/stderr" || status=$?
  if [ "$status" != 0 ]; then
    cat "$work/stderr" >&2
    echo "quillfuse failed with status $status" >&2
    exit 1
  fi
  show "output of -t $type" "$out"
  for map in "$out"/depot/quillfuse/map.txt,d/*.gz; do
    echo "== zcat ${map#"$out"/}"
    zcat "$map"
  done
  if [ -s "$out/rejects.jnl" ]; then
    echo "== rejects.jnl"
    cat "$out/rejects.jnl"
  fi
done
