#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# CI provides the real images; there their absence is a failure, not a skip.
if [ "${CI:-}" = true ] && [ ! -d ../shared/realdata ]; then
    echo "CI=true but the real data folder ../shared/realdata is missing" >&2
    exit 1
fi
jobs=$(nproc)
# Warnings in our own code stop the build (KX_WERROR=OFF lets one through
# while it is being mended).
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_SANITIZE=ON -DKX_TESTS=ON \
      -DKX_WERROR="${KX_WERROR:-ON}"
cmake --build build-test -j "$jobs"
export QT_QPA_PLATFORM=offscreen
# The per-test timeouts only guard against hangs; no test times its work.
ctest --test-dir build-test --output-on-failure -j "$jobs" --timeout 600

# Every benchmark at its small size: they still build, run and pass their own
# checks (seconds; the figures come from full-size runs).
bash bench/run_all.sh SMALL build-test

# Fuzz stage: every parser's libFuzzer target (clang, address and
# undefined-behaviour sanitizers) built in its own tree, seeded from the
# fixture tools and the real damaged images, and run for a short time box
# each, as many at once as there are cores. A crash, sanitizer report, leak or
# hang fails the run; the last line reads "fuzz: N passed, M failed".
fuzz_start=$(date +%s)
if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null; then
    echo "fuzz stage needs clang and clang++ (scripts/deps.sh installs them)" >&2
    echo "fuzz: 0 passed, 1 failed"
    exit 1
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_FUZZ=ON -DKX_TESTS=OFF
cmake --build build-fuzz -j "$jobs" --target kx_fuzz_all
bash fuzz/make_seeds.sh build-fuzz
fuzz_rc=0
KX_FUZZ_STARTED=$fuzz_start bash fuzz/run_fuzzers.sh build-fuzz "${KX_FUZZ_SECONDS:-20}" || fuzz_rc=$?
exit "$fuzz_rc"
