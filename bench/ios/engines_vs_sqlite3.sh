#!/bin/bash
# Backup engine benchmark: an address book of 50,000 people (two values each)
# and an sms.db of 200,000 messages in each layout, under their hashed names in
# one folder; each engine's run against sqlite3 running the same query, in the
# same run, warm page cache. Prints both wall times, both CPU times (user and
# system), their ratios and peak memory. On a loaded machine the CPU ratio is
# the steadier one.
# MESSAGES sets the size (the address book holds a quarter as many people).
#   bench/ios/engines_vs_sqlite3.sh BUILD_DIR [WORK_DIR] [MESSAGES]
set -euo pipefail
BUILD=${1:?build directory}
WORK=${2:-$(mktemp -d)}
BENCH="$BUILD/bin/ios-engine-bench"
AB=31bb7ba8914766d4ba40d6dfb6113c8b614be442
SMS=3d0d7e5fb2ce288813306e4d4636395e047a3d28
MESSAGES=${3:-${KX_BENCH_MESSAGES:-200000}}
PEOPLE=${KX_BENCH_PEOPLE:-$((MESSAGES / 4))}
export TZ=UTC

mkdir -p "$WORK/old" "$WORK/new"
echo "making an address book of $PEOPLE people and sms.db files of $MESSAGES messages in $WORK"
for dir in "$WORK/old" "$WORK/new"; do
  rm -f "$dir/$AB" "$dir/$SMS"
  sqlite3 "$dir/$AB" <<SQL
create table ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT);
create table ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, identifier INTEGER,
  label INTEGER, value TEXT);
with recursive n(i) as (select 1 union all select i + 1 from n where i < $PEOPLE)
insert into ABPerson (ROWID, First, Last) select i, 'First' || i, 'Last' || i from n;
insert into ABMultiValue (record_id, property, identifier, label, value)
  select ROWID, 3, 0, 1, '+86 138-' || printf('%08d', ROWID) from ABPerson;
insert into ABMultiValue (record_id, property, identifier, label, value)
  select ROWID, 4, 1, 3, 'person' || ROWID || '@example.com' from ABPerson;
SQL
done
sqlite3 "$WORK/old/$SMS" <<SQL
create table message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, text TEXT,
  flags INTEGER, recipients BLOB);
with recursive n(i) as (select 1 union all select i + 1 from n where i < $MESSAGES)
insert into message (address, date, text, flags)
  select '+86 138 ' || printf('%08d', i % $PEOPLE), 1300000000 + i * 60,
         'message number ' || i || ' with some text in it', 2 + (i % 2) from n;
SQL
sqlite3 "$WORK/new/$SMS" <<SQL
create table handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL, service TEXT NOT NULL);
create table message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text TEXT, handle_id INTEGER,
  date INTEGER, is_delivered INTEGER, is_from_me INTEGER);
with recursive n(i) as (select 1 union all select i + 1 from n where i < 5000)
insert into handle (ROWID, id, service) select i, '+8613' || printf('%09d', i), 'SMS' from n;
with recursive n(i) as (select 1 union all select i + 1 from n where i < $MESSAGES)
insert into message (guid, text, handle_id, date, is_delivered, is_from_me)
  select 'g' || i, 'message number ' || i || ' with some text in it', 1 + i % 5000, 300000000 + i * 60, 1, i % 2
  from n;
SQL

CONTACT_SQL="select record_id,replace(replace(value,' ',''),'-','') as value,label,First,Last from ABMultiValue,ABPerson where ABMultiValue.record_id = ABPerson.ROWID"
OLD_SQL="select datetime(date,'unixepoch','localtime') as datetime,replace(replace(address,' ',''),'-','') as address,text,flags,recipients from message"
NEW_SQL="select message.handle_id, datetime((case when abs(date) > 100000000000 then date / 1000000000 else date end) + 978307200,'unixepoch','localtime') as datetime,replace(replace(id,' ',''),'-','') as address,text,is_delivered as flags,is_from_me from message left join handle on message.handle_id = handle.ROWID"

# peer NAME DB SQL...: the sqlite3 program over the same queries; prints ms,
# CPU ms and peak KiB.
peer() {
  local name=$1 db=$2
  shift 2
  local start end rss user sys
  start=$(date +%s%N)
  /usr/bin/time -f "%M %U %S" -o "$WORK/peer.rss" sqlite3 -readonly "file:$db?immutable=1" "$@" >/dev/null
  end=$(date +%s%N)
  read -r rss user sys <"$WORK/peer.rss"
  echo "$name ms=$(( (end - start) / 1000000 )) cpu_ms=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%d", (u + s) * 1000 }') maxrss_kb=$rss"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

run() {
  local label=$1 engine=$2 db=$3
  shift 3
  local ours theirs oms tms ocpu tcpu
  ours=$("$BENCH" "$engine" "$db")
  theirs=$(peer sqlite3 "$db" "$@")
  oms=$(sed -n 's/.* ms=\([0-9]*\).*/\1/p' <<<"$ours")
  tms=$(sed -n 's/.* ms=\([0-9]*\).*/\1/p' <<<"$theirs")
  ocpu=$(sed -n 's/.* cpu_ms=\([0-9]*\).*/\1/p' <<<"$ours")
  tcpu=$(sed -n 's/.* cpu_ms=\([0-9]*\).*/\1/p' <<<"$theirs")
  echo "$label: $ours"
  echo "$label: $theirs"
  echo "$label: ratio $(ratio "$oms" "$tms") cpu ratio $(ratio "$ocpu" "$tcpu")"
}

# The contact engine runs one query; the message engines also read the address
# book (and the handle pass), so their peer runs those queries too.
run "address book ($PEOPLE people)" contacts "$WORK/old/$AB" "$CONTACT_SQL"
run "messages, older layout ($MESSAGES)" messages "$WORK/old/$SMS" "$OLD_SQL" \
  "attach 'file:$WORK/old/$AB?immutable=1' as ab" "select count(*) from (${CONTACT_SQL/ABMultiValue,ABPerson/ab.ABMultiValue,ab.ABPerson})"
run "messages, newer layout ($MESSAGES)" messages "$WORK/new/$SMS" "$NEW_SQL" "$NEW_SQL" \
  "attach 'file:$WORK/new/$AB?immutable=1' as ab" "select count(*) from (${CONTACT_SQL/ABMultiValue,ABPerson/ab.ABMultiValue,ab.ABPerson})"
