#!/usr/bin/env bash
# Builds and runs the engine benchmark (bench/, target qf_bench) against the
# peer engines, installing their Debian packages when missing. The peers are
# benchmark-only: nothing else links them. Arguments go to qf_bench, e.g.
#   ./scripts/bench.sh --rows 1000000
#   ./scripts/bench.sh --callgrind
# With "diff", "checkout", "checkin" or "chunkmap" first, a librarian
# benchmark (bench/librarian) runs instead: the diff runner against GNU diff,
# the RCS checkout or check-in against GNU co or ci, or the chunk map against
# b3sum; the other arguments go to it:
#   ./scripts/bench.sh diff --lines 200000
#   ./scripts/bench.sh checkout --revisions 1000
#   ./scripts/bench.sh checkin --revisions 200
#   ./scripts/bench.sh chunkmap --mb 256
set -euo pipefail
cd "$(dirname "$0")/.."

"$(dirname "$0")/install-packages.sh" cmake ninja-build g++ libssl-dev \
  zlib1g-dev nlohmann-json3-dev librust-blake3-dev libgtest-dev \
  libdb5.3-dev liblmdb-dev libsqlite3-dev valgrind diffutils rcs b3sum

dir=${QF_BENCH_BUILD:-build-bench}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQF_BENCH=ON >/dev/null
case "${1:-}" in
  diff|checkout|checkin|chunkmap)
    target=qf_bench_$1
    shift
    cmake --build "$dir" --target "$target" -j "$(nproc 2>/dev/null || echo 2)"
    exec "$dir/bench/librarian/$target" "$@"
    ;;
esac
cmake --build "$dir" --target qf_bench -j "$(nproc 2>/dev/null || echo 2)"
exec "$dir/bench/qf_bench" "$@"
