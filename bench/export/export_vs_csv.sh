#!/usr/bin/env bash
# Benchmark (not a test): exports ROWS generated messages (default 200,000)
# to .xls and .xml with kx-export-bench, and writes the same rows as CSV with
# Python's csv module; prints wall time and peak memory of each and the
# ratios against CSV (goal: at most 3x). Also checks that xlrd opens the .xls.
#   bench/export/export_vs_csv.sh [BUILD_DIR] [ROWS] [WORK_DIR]
set -euo pipefail
build=${1:-build}
rows=${2:-200000}
work=${3:-$(mktemp -d)}
mkdir -p "$work"
bench="$build/bin/kx-export-bench"
[ -x "$bench" ] || { echo "no $bench" >&2; exit 1; }

measure() {  # label, command...: prints "label seconds peak_kB"
  local label=$1; shift
  /usr/bin/time -f "$label %e %M" -o "$work/time.$label" "$@"
  cat "$work/time.$label"
}

cat > "$work/csv_rows.py" <<'PY'
import csv, sys
rows, out = int(sys.argv[1]), sys.argv[2]
with open(out, "w", newline="", encoding="utf-8") as f:
    w = csv.writer(f)
    w.writerow(["Name", "PhoneNumber", "Datetime", "Type", "Contents"])
    for i in range(rows):
        w.writerow(["Contact %d" % (i % 997), "1380000%05d" % (i % 100000),
                    "2012-%02d-%02d %02d:%02d:%02d" % (i % 12 + 1, i % 28 + 1, i % 24, i % 60, (i * 7) % 60),
                    "Send" if i % 2 else "Receive", "Message number %d \u4f60\u597d caf\u00e9" % i])
PY

results=$( {
  measure csv /usr/bin/python3 "$work/csv_rows.py" "$rows" "$work/out.csv"
  measure xls "$bench" xls "$rows" "$work/out.xls"
  measure xml "$bench" xml "$rows" "$work/out.xml"
} )
echo "$results"
/usr/bin/python3 - "$work/out.xls" "$rows" <<'PY'
import sys, xlrd
b = xlrd.open_workbook(sys.argv[1])
n = sum(s.nrows - 1 for s in b.sheets())
print("xlrd: %d sheets, %d records" % (b.nsheets, n))
assert n == int(sys.argv[2])
PY
echo "$results" | awk '
  $1 == "csv" { ct = $2; cm = $3 }
  $1 != "csv" { t[$1] = $2; m[$1] = $3 }
  END { for (k in t) printf "%s: %.2fx the time, %.2fx the peak memory of CSV\n", k, t[k] / (ct > 0 ? ct : 0.01), m[k] / cm }'
