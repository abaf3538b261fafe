#!/usr/bin/env bash
# Makes a small sample iTunes backup to try the iPhone backup pages on: call
# history, contacts, messages, notes, Safari, calendar and reminders
# databases, a few camera-roll pictures, message attachments and a voice memo,
# with the file index and the description plists a backup has.
#
#   bash scripts/make-sample-backup.sh BACKUP_ROOT [BUILD_DIR [VARIANT]]
#
# The backup is written to BACKUP_ROOT/<folder of the backup>; the program
# finds it when KESTRIX_BACKUP_ROOT names BACKUP_ROOT. BUILD_DIR (default
# build) supplies bin/kx-make-sample-backup; without it (a build without
# tests) the tool is compiled into BUILD_DIR/sample. An existing backup is kept.
# VARIANT (one of the names the tool lists) makes a damaged or odd backup
# instead, in a folder of its own named after it.
set -euo pipefail
cd "$(dirname "$0")/.."

root=${1:?usage: make-sample-backup.sh BACKUP_ROOT [BUILD_DIR]}
build=${2:-build}
variant=${3:-}
backup="$root/3f2c9a1b7d5e4c6a8b0e1f2d3c4b5a69788766554"
made="$backup/Manifest.mbdb"
if [ -n "$variant" ]; then
  # A variant may empty the manifest: the description tells it was made.
  backup="$root/sample-$variant"
  made="$backup/Info.plist"
fi
if [ -s "$made" ]; then
  exit 0
fi

tool="$build/bin/kx-make-sample-backup"
if [ ! -x "$tool" ]; then
  tool="$build/sample/kx-make-sample-backup"
  if [ ! -x "$tool" ]; then
    mkdir -p "$build/sample"
    # shellcheck disable=SC2046
    c++ -std=c++17 -O1 -fPIC -o "$tool" -Iapp/ios/tests/support \
      app/ios/tests/support/tools/make_sample_backup.cpp app/ios/tests/support/ios_backup_fixture.cpp \
      $(pkg-config --cflags --libs Qt5Gui Qt5Core sqlite3 libplist-2.0)
  fi
fi
rm -rf "$backup"
"$tool" "$backup" ${variant:+"$variant"}
