#!/usr/bin/env bash
# Installs what is missing, builds Kestrix and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_TESTS=OFF
cmake --build build -j "$(nproc)"
program=build/Kestrix.app/Contents/MacOS/Kestrix
if [ ! -x "$program" ]; then
  echo "Built the libraries and tools in build/ (the program itself is not part of this build yet)."
  echo "Try: build/bin/kestrix-scan --disks IMAGE devices"
  exit 0
fi
exec "$program" "$@"
