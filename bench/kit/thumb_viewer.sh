#!/usr/bin/env bash
# Benchmark (not a test): the paged thumbnail viewer holding 100,000 item
# records: time and heap per record to add them, time to reach the last page,
# and the cells alive (at most 100 whatever the total). Build without the
# sanitizers for meaningful figures.
#   bench/kit/thumb_viewer.sh [BUILD_DIR] [COUNT]
set -euo pipefail
build=${1:-build}
count=${2:-100000}
prog="$build/bin/kx-thumb-bench"
[ -x "$prog" ] || { echo "no $prog (cmake --build $build --target kx-thumb-bench)" >&2; exit 1; }
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
/usr/bin/time -f "peak RSS           %M KiB, wall %e s" "$prog" "$count"
