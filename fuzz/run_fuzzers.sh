#!/usr/bin/env bash
# Runs every fuzz target of BUILD_DIR for SECONDS on its seeds, as many at once
# as there are cores, and prints one plain summary line "fuzz: N passed, M failed".
# A crash, sanitizer report, leak, timeout (60 s per input: CI runs loaded) or memory blow-up
# fails its target; the input that did it is kept in BUILD_DIR/fuzz/artifacts.
# Usage: fuzz/run_fuzzers.sh BUILD_DIR [SECONDS] [TARGET...]
set -uo pipefail
build=${1:?usage: run_fuzzers.sh BUILD_DIR [SECONDS] [TARGET...]}
seconds=${2:-20}
shift $(( $# >= 2 ? 2 : 1 ))
bin=$(cd "$build/fuzz" && pwd)
seeds=$bin/seeds
jobs=${KX_FUZZ_JOBS:-$(nproc)}

if [ $# -gt 0 ]; then
    targets=("$@")
else
    mapfile -t targets < <(cd "$bin" && ls -1 | grep -E '^[a-z0-9]+_[a-z0-9_]+$' | while read -r t; do
        [ -x "$bin/$t" ] && [ -f "$bin/$t" ] && [ "$t" != kx_fuzz_seeds ] && echo "$t"; done)
fi
if [ ${#targets[@]} -eq 0 ]; then
    echo "fuzz: no targets in $bin"
    echo "fuzz: 0 passed, 1 failed"
    exit 1
fi

one() {
    local t=$1 bin=$2 seeds=$3 seconds=$4
    local corpus=$bin/corpus/$t artifacts=$bin/artifacts/$t log=$bin/logs/$t.log
    mkdir -p "$corpus" "$artifacts" "$bin/logs" "$seeds/$t"
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$bin/$t" "$corpus" "$seeds/$t" \
        -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1
    local rc=$?
    if [ $rc -eq 0 ]; then
        echo "PASS $t $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs"
    else
        echo "FAIL $t (exit $rc, log $log)"
        grep -m1 -E 'ERROR: |runtime error|ALARM|out-of-memory|leak' "$log" | sed 's/^/    /'
        ls "$artifacts" | sed 's/^/    artifact: /'
    fi
}
export -f one

results=$(printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'one "$@"' _ {} "$bin" "$seeds" "$seconds")
echo "$results"
passed=$(grep -c '^PASS' <<<"$results" || true)
failed=$(grep -c '^FAIL' <<<"$results" || true)
if [ -n "${KX_FUZZ_STARTED:-}" ]; then
    echo "fuzz stage took $(( $(date +%s) - KX_FUZZ_STARTED )) s"
fi
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
