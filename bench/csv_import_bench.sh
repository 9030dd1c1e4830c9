#!/usr/bin/env bash
# CSV import and sequential data set reading, in rows per second, against sqlite3's own .import of
# the same file and a full scan of the imported table. Usage: bench/csv_import_bench.sh [BUILD_DIR] [ROWS] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rows=${2:-1000000}
runs=${3:-5}
voqhost=$build/bin/voqhost
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Deterministic data: an id, two class texts, two numbers (one with missing values).
awk -v n="$rows" 'BEGIN {
  print "ID,REGION,PRODUCT,AMOUNT,UNITS"
  split("North South East West", r, " ")
  srand(42)
  for (i = 1; i <= n; i++) {
    units = (i % 13 == 0) ? "" : int(rand() * 100)
    printf "%d,%s,P%04d,%.2f,%s\n", i, r[i % 4 + 1], i % 5000, rand() * 10000 - 2000, units
  }
}' > "$work/data.csv"

# Each step's wall and CPU seconds (user + system) through GNU time, appended to the named list.
timed() {
  local list=$1; shift
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null
  read -r wall user sys < <(tail -1 "$work/time")
  eval "$list+=(\"$wall $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')\")"
}
rate() { awk -v n="$rows" -v t="$1" 'BEGIN { printf "%.0f", n / t }'; }
# The median of column $1 of the lines on stdin.
median() { awk -v c="$1" '{ print $c }' | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

voq_import=() voq_read=() sql_import=() sql_read=()
for ((k = 0; k < runs; k++)); do
  rm -rf "$work/lib" "$work/sq.db"
  mkdir "$work/lib"
  timed voq_import "$voqhost" "B=$work/lib" -e "import $work/data.csv B.DATA"
  timed voq_read "$voqhost" "B=$work/lib" -e "count B.DATA"
  timed sql_import sqlite3 "$work/sq.db" -cmd ".mode csv" ".import $work/data.csv data"
  timed sql_read sqlite3 "$work/sq.db" "SELECT * FROM data"
done
echo "rows: $rows, median of $runs runs (voqhost and sqlite3 alternating), load average $(cut -d' ' -f1-3 /proc/loadavg)"
report() {
  local what=$1 ours=$2 theirs=$3
  local ow oc sw sc
  ow=$(printf '%s\n' "${!ours}" | median 1) oc=$(printf '%s\n' "${!ours}" | median 2)
  sw=$(printf '%s\n' "${!theirs}" | median 1) sc=$(printf '%s\n' "${!theirs}" | median 2)
  printf "%-28s %12s rows/s   sqlite3: %12s rows/s   ratio %.2f\n" "$what" "$(rate "$ow")" "$(rate "$sw")" \
    "$(awk -v a="$sw" -v b="$ow" 'BEGIN { print a / b }')"
  echo "$what: ours $ow s wall, $oc s CPU; sqlite3 $sw s wall, $sc s CPU"
}
report "CSV import" 'voq_import[@]' 'sql_import[@]'
report "sequential read (all rows)" 'voq_read[@]' 'sql_read[@]'
