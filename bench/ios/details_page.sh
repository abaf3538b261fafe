#!/bin/bash
# Backup details page benchmark: the sample backup with an sms.db of MESSAGES
# messages (200,000 by default); the page opens on it, counts every category,
# then shows the messages. Prints the time to counts and to a filled table, the longest GUI
# stall and memory. Goal: no stall over 200 ms, memory proportional to records.
#   bench/ios/details_page.sh BUILD_DIR [WORK_DIR] [MESSAGES]
set -euo pipefail
BUILD=${1:?build directory}
WORK=${2:-$(mktemp -d)}
MESSAGES=${3:-${KX_BENCH_MESSAGES:-200000}}
SMS=3d0d7e5fb2ce288813306e4d4636395e047a3d28
backup="$WORK/backup"
rm -rf "$backup"
"$BUILD/bin/kx-make-sample-backup" "$backup"
rm -f "$backup/$SMS"
echo "making an sms.db of $MESSAGES messages in $backup"
sqlite3 "$backup/$SMS" <<SQL
create table message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, text TEXT,
  flags INTEGER, recipients BLOB);
with recursive n(i) as (select 1 union all select i + 1 from n where i < $MESSAGES)
insert into message (address, date, text, flags)
  select '+86 138 ' || printf('%08d', i % 5000), 1300000000 + i * 60,
         'message number ' || i || ' with some text in it', 2 + (i % 2) from n;
SQL
echo "sqlite3 count: $(sqlite3 -readonly "$backup/$SMS" 'select count(*) from message')"
QT_QPA_PLATFORM=offscreen KESTRIX_DISKS= ASAN_OPTIONS=detect_leaks=0 "$BUILD/bin/ios-details-bench" "$backup"
