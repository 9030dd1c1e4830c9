#!/usr/bin/env bash
# CSV import and sequential data set reading, in rows per second, against sqlite3's own .import of
# the same file and a full scan of the imported table. Usage: bench/csv_import_bench.sh [BUILD_DIR] [ROWS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rows=${2:-1000000}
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

now() { date +%s.%N; }
rate() { awk -v n="$rows" -v t="$1" 'BEGIN { printf "%.0f", n / t }'; }
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

runs=5
voq_import=() voq_read=() sql_import=() sql_read=()
for ((k = 0; k < runs; k++)); do
  rm -rf "$work/lib" "$work/sq.db"
  t0=$(now); "$voqhost" "B=$work/lib" -e "import $work/data.csv B.DATA" >/dev/null; t1=$(now)
  "$voqhost" "B=$work/lib" -e "count B.DATA" >/dev/null; t2=$(now)
  sqlite3 "$work/sq.db" -cmd ".mode csv" ".import $work/data.csv data" >/dev/null; t3=$(now)
  sqlite3 "$work/sq.db" "SELECT * FROM data" >/dev/null; t4=$(now)
  voq_import+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  voq_read+=("$(awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }')")
  sql_import+=("$(awk -v a="$t2" -v b="$t3" 'BEGIN { print b - a }')")
  sql_read+=("$(awk -v a="$t3" -v b="$t4" 'BEGIN { print b - a }')")
done
vi=$(printf '%s\n' "${voq_import[@]}" | median)
vr=$(printf '%s\n' "${voq_read[@]}" | median)
si=$(printf '%s\n' "${sql_import[@]}" | median)
sr=$(printf '%s\n' "${sql_read[@]}" | median)
echo "rows: $rows, median of $runs runs"
printf "%-28s %12s rows/s   sqlite3: %12s rows/s   ratio %.2f\n" "CSV import" "$(rate "$vi")" "$(rate "$si")" \
  "$(awk -v a="$si" -v b="$vi" 'BEGIN { print a / b }')"
printf "%-28s %12s rows/s   sqlite3: %12s rows/s   ratio %.2f\n" "sequential read (all rows)" "$(rate "$vr")" \
  "$(rate "$sr")" "$(awk -v a="$sr" -v b="$vr" 'BEGIN { print a / b }')"
