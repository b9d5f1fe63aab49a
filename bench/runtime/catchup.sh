#!/usr/bin/env bash
# What a catch-up costs per period, side by side with a shell loop:
#   ours:  a month of hourly CSV reports (720 periods) caught up by the
#          scheduler (bench_runtime_catchup: job thread, schedule saved after
#          every period, the period ledger written as it goes)
#   peer:  the same 720 queries run by `sqlite3 -csv`, one process each,
#          in a shell loop writing one file per hour
# on the demo database of 31 days (20 stations x 4 sensors, 15-minute readings).
#
#   bench/runtime/catchup.sh [BUILD_DIR] [--runs N] [--periods N]
# BUILD_DIR defaults to build/normal. Prints the medians and ours/peer.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build/normal
runs=3
periods=720
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --periods) periods=$2; shift 2 ;;
    *) build=$1; shift ;;
  esac
done
work=${TMPDIR:-/tmp}/mv-catchup
end=2024-03-31
mkdir -p "$work"
if [[ ! -f $work/demo/mvdemo.db ]]; then
  "$root/scripts/make-demo" "$work/demo" --end "$end" --days 31 >/dev/null
fi
export ODBCSYSINI=$work/demo ODBCINI=$work/demo/odbc.ini
cmake --build "$build" --target bench_runtime_catchup >/dev/null
bin=$build/bench/runtime/bench_runtime_catchup

# The hourly report's own query, one hour per process.
peer() {
  local out=$work/peer
  rm -rf "$out" && mkdir -p "$out"
  python3 - "$end" "$periods" >"$work/hours.txt" <<'PY'
import datetime as dt, sys
end = dt.datetime.strptime(sys.argv[1], "%Y-%m-%d") + dt.timedelta(days=1)
n = int(sys.argv[2])
for i in range(n, 0, -1):
    a = end - dt.timedelta(hours=i + 1)
    print(a.strftime("%Y-%m-%d %H:%M:%S"), (a + dt.timedelta(hours=1)).strftime("%Y-%m-%d %H:%M:%S"), sep="|")
PY
  while IFS='|' read -r a b; do
    sqlite3 -csv -header "$work/demo/mvdemo.db" \
      "SELECT STATION_ID, SENSORNAME, READING_TIME, VALUE, QUALITY FROM MV_DATA1
       WHERE READING_TIME >= '$a' AND READING_TIME < '$b' AND SUBSTR(READING_TIME, 15, 5) = '00:00'
       ORDER BY STATION_ID, SENSORNAME, READING_TIME" >"$out/h ${a//[: -]/}.csv"
  done <"$work/hours.txt"
}

seconds() { # command... : wall seconds of one run
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

ours_t=() bare_t=() peer_t=()
for ((r = 0; r < runs; r++)); do
  ours_t+=("$(seconds "$bin" --periods "$periods" --end "$end" --out "$work/ours")")
  bare_t+=("$(seconds "$bin" --periods "$periods" --end "$end" --out "$work/bare" --ledger 0)")
  peer_t+=("$(seconds peer)")
done
o=$(printf '%s\n' "${ours_t[@]}" | median)
b=$(printf '%s\n' "${bare_t[@]}" | median)
p=$(printf '%s\n' "${peer_t[@]}" | median)
"$bin" --periods "$periods" --end "$end" --out "$work/ours" | tail -1
printf 'catch-up of %d hourly CSV periods: ours %.2f s (without the ledger %.2f s), sqlite3 -csv loop %.2f s\n' \
  "$periods" "$o" "$b" "$p"
printf 'ours/peer %.2f (goal < 1); the ledger per period %.2f ms = %.1f %% of a period without it (goal < 2 %%)\n' \
  "$(echo "$o / $p" | bc -l)" "$(echo "($o - $b) * 1000 / $periods" | bc -l)" "$(echo "($o - $b) * 100 / $b" | bc -l)"
