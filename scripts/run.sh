#!/usr/bin/env bash
# Installs what is missing, builds Kestrix and starts it. When no disk of this
# machine can be opened (the usual case without root) and KESTRIX_DISKS is not
# set, it first makes a small sample disk image with deleted files and starts
# the program on it, so a recovery can be tried at once. When no iTunes backup
# root is set (KESTRIX_BACKUP_ROOT) and the home folder has none, it makes a
# sample backup for the iPhone Backups page.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_TESTS=OFF
cmake --build build -j "$(nproc)"
program=build/Kestrix.app/Contents/MacOS/Kestrix
if [ ! -x "$program" ]; then
  echo "The build did not produce $program." >&2
  exit 1
fi

readable_disk() {
  local dev name
  for dev in /sys/block/*; do
    name=$(basename "$dev")
    case "$name" in loop* | ram* | zram* | dm-* | md* | sr*) continue ;; esac
    if [ -r "/dev/$name" ] && head -c 512 "/dev/$name" >/dev/null 2>&1; then
      return 0
    fi
  done
  return 1
}

if [ -z "${KESTRIX_DISKS+set}" ] && ! readable_disk; then
  sample=build/sample/sample-disk.img
  bash scripts/make-sample-disk.sh "$sample" build
  echo "No disk of this machine can be opened; starting on the sample disk $sample."
  export KESTRIX_DISKS="$PWD/$sample"
fi
backup_home="$HOME/Library/Application Support/MobileSync/Backup"
if [ -z "${KESTRIX_BACKUP_ROOT+set}" ] && [ ! -d "$backup_home" ]; then
  bash scripts/make-sample-backup.sh build/sample/backups build
  echo "No iTunes backup in this home folder; the iPhone Backups page lists the sample backup in build/sample/backups."
  export KESTRIX_BACKUP_ROOT="$PWD/build/sample/backups"
fi
exec "$program" "$@"
