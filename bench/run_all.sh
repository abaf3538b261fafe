#!/usr/bin/env bash
# Runs every benchmark at its small size, one after the other, and fails when
# one of them fails (a missing tool, a script error, or a bench's own check
# such as "the sweep found fewer files than the peer"). The small run checks
# that the benchmarks work; their figures mean nothing at that size.
# The build folder is configured with the benchmark programs (KX_BENCH=ON),
# keeping its other settings, and the programs the scripts run are built.
#   bench/run_all.sh [SMALL] [BUILD_DIR]   (defaults: SMALL, build)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size=${1:-SMALL}
build=${2:-$root/build}
[ "$size" = SMALL ] || { echo "usage: bench/run_all.sh [SMALL] [BUILD_DIR]" >&2; exit 2; }
case $build in /*) ;; *) build=$PWD/$build ;; esac

cmake -S "$root" -B "$build" -DKX_BENCH=ON >/dev/null || exit 1
cmake --build "$build" -j "${KX_BENCH_JOBS:-$(nproc)}" --target kestrix-scan kx-ntfs-fixture kx_testsupport \
  ios-engine-bench ios-details-bench kx-thumb-bench kx-export-bench kestrix-raw-window-bench \
  kx-partition-search-bench lostfile-window-bench kx-make-sample-backup >/dev/null || { echo "bench: build failed" >&2; exit 1; }

# A sanitizer build's leak report at exit is not a benchmark failure.
export ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen MTOOLS_SKIP_CHECK=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{fat,fatdel,ext2,export,carve,damaged,bombs,rawwin,lost,partition,ios,details,outfolders,logs}

# name | command at its small size. The lost-partition and search-page
# benchmarks build a fixed 260 MiB sparse disk, small already; the gapped
# layout (bench/lost/gapped_vs_testdisk.sh, a 4 GiB disk, minutes) is left out.
b=$root/bench
benches=(
  "fat/sweep_vs_fls|bash $b/fat/sweep_vs_fls.sh $build $work/fat 100"
  "fat/deleted_folders_vs_fls|bash $b/fat/deleted_folders_vs_fls.sh $build $work/fatdel 150 2000 2000"
  "ntfs/sweep_vs_fls|bash $b/ntfs/sweep_vs_fls.sh $build 400"
  "ntfs/extension_names_vs_fls|bash $b/ntfs/extension_names_vs_fls.sh $build 200"
  "ext2/sweep_vs_lsdel|bash $b/ext2/sweep_vs_lsdel.sh $build $work/ext2 100"
  "format/ntfs_format_vs_cat|bash $b/format/ntfs_format_vs_cat.sh $build 64"
  "raw/carve_vs_photorec|bash $b/raw/carve_vs_photorec.sh $build $work/carve 64"
  "raw/carve_damaged|bash $b/raw/carve_damaged.sh $build $work/damaged 64"
  "raw/carve_bombs|bash $b/raw/carve_bombs.sh $build $work/bombs 128 32"
  "raw/window_vs_engine|bash $b/raw/window_vs_engine.sh $build $work/rawwin 128"
  "lost/lost_vs_testdisk|bash $b/lost/lost_vs_testdisk.sh $build $work/lost"
  "partition/search_page|bash $b/partition/search_page.sh $build $work/partition"
  "resume/reopen_vs_scan|bash $b/resume/reopen_vs_scan.sh $build 400"
  "lostfile/window_vs_sweep|bash $b/lostfile/window_vs_sweep.sh $build 400"
  "lostfile/sweep_out_folders|bash $b/lostfile/sweep_out_folders.sh $build 300 $work/outfolders"
  "kit/thumb_viewer|bash $b/kit/thumb_viewer.sh $build 2000"
  "export/export_vs_csv|bash $b/export/export_vs_csv.sh $build 2000 $work/export"
  "ios/engines_vs_sqlite3|bash $b/ios/engines_vs_sqlite3.sh $build $work/ios 2000"
  "ios/details_page|bash $b/ios/details_page.sh $build $work/details 2000"
  "mutation/run|bash $b/mutation/run.sh --build $build --count 2 --fs fat16 --jobs 2"
)

passed=0 failed=0
for entry in "${benches[@]}"; do
  name=${entry%%|*} cmd=${entry#*|}
  log=$work/logs/${name//\//_}.log
  start=$(date +%s)
  if timeout -k 10 900 bash -c "$cmd" >"$log" 2>&1; then
    echo "PASS $name ($(( $(date +%s) - start )) s)"
    passed=$((passed + 1))
  else
    echo "FAIL $name (exit $?):"
    tail -15 "$log" | sed 's/^/    /'
    failed=$((failed + 1))
  fi
done
echo "bench: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
