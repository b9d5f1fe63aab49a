#!/usr/bin/env bash
# Kills the real program at random moments and counts what it made twice:
#   bench/runtime/kill-loop.sh [KILLS] [DIR]
# KILLS (default 500) runs of the built mvscheduler, headless on the demo
# database in DIR (default: a new folder under /tmp), each SIGKILLed at a
# random moment 1 to 4 s after its start and started again. The schedule has
# 20 groups of one-minute periods owing two days, their run grids a few
# seconds apart so that one is due at once after every start; each has an
# after-run program that appends a line to DIR/afterrun.log.
#
# Counted after every kill, from the output files (a file whose inode changed
# was written again) and the period ledger (DIR/MVLedger.db, read after the
# kill, before the next start):
#   repeats after the ledger row  a period whose row said "delivered" when the
#                                 program was killed, and was written again (goal 0)
#   repeats in the window         the row had no delivery: the kill fell between the
#                                 file's rename into place and RecordDelivered
#   kills that fell in the window a running row whose file that life wrote
#   after-run runs / marks        lines in afterrun.log against periods whose
#                                 after-run programs the ledger marked started
# The window's width is estimated as (kills in the window / kills) x (running
# time per delivered period), kills falling uniformly in time (4 jobs at once:
# each job spends 4 x that per period, and any of the 4 may be in its window).
# Needs build/normal built (mvscheduler, rpeng32); BUILD=... names another.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
kills=${1:-500}
dir=${2:-$(mktemp -d /tmp/mv-kill-loop.XXXXXX)}
build=${BUILD:-$src/build/normal}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

"$src/scripts/make-demo" "$dir" >/dev/null
python3 "$src/scripts/demo/demo_files.py" "$dir" --reset >/dev/null
cp "$build/src/ui/mvscheduler" "$dir/mvscheduler"
cp "$(find "$build/rpengine" -maxdepth 2 -name librpeng32.so -print -quit)" "$dir/librpeng32.so"
rm -f "$dir/MVLedger.db" "$dir/MVLedger.db-wal" "$dir/MVLedger.db-shm" "$dir/afterrun.log"
rm -rf "$dir/output/kill"
mkdir -p "$dir/output/kill"

exec python3 - "$dir" "$kills" <<'PY'
import datetime as dt, os, random, signal, sqlite3, subprocess, sys, time

folder, kills = sys.argv[1], int(sys.argv[2])
out = os.path.join(folder, "output", "kill")
log = os.path.join(folder, "afterrun.log")
groups = 20

def hexlist(lines):
    return "".join(l.encode().hex().upper() + "0D0A" for l in lines)

now = dt.datetime.now()
start = (now - dt.timedelta(days=2)).replace(second=0, microsecond=0)
lines = ["[Database Settings]", "ODBC Data Source=MVDEMO", "ODBC Username=", "ODBC Password=", "",
         "[VidUduzadevr]", "LogDetail=0", "ListViewStyle=0",
         "GroupNames=" + ",".join(f"RptSchGroup:{i}" for i in range(1, groups + 1)), "LogMessage=0", "MaxJobs=4", ""]
for i in range(1, groups + 1):
    lines += [f"[RptSchGroup:{i}]", f"RGIndex={i}", "Enabled=1", "ReportKey=HourlyReadings",
              f"BaseTime=00:00:{(i * 3) % 60:02d}", "IntType=6", "Interval=00:01:00", "IntervalDays=0",
              "StartFrom=" + start.strftime("%m/%d/%Y %H:%M:%S"), "BeforeRun=",
              f"AfterRun=/bin/sh -c 'echo {i} >> {log}'", "Output=2", "Printer=", f"OutputDir={out}",
              f"OutputName=g{i:02d} yyyy-mm-dd hhmi", "OutputPrefix=", "OutputSuffix=", "OutputFormat=4",
              "TimeFrom=Last Hour", "TimeTo=This Hour", "AbsTimeFrom=", "AbsTimeTo=", "Filter=",
              "Stations=" + hexlist(["FTC01"]), "Sensors=", "OtherParams=", "SpecialParams=" + hexlist(["pReportTime"]), ""]
schedule = os.path.join(folder, "MVVidUduzadev.MVF")
with open(schedule, "w") as f:
    f.write("\n".join(lines))
os.chmod(schedule, 0o600)

env = dict(os.environ, ODBCSYSINI=folder, ODBCINI=os.path.join(folder, "odbc.ini"))
env.pop("DISPLAY", None); env.pop("WAYLAND_DISPLAY", None); env.pop("MV_RPENG_LIBRARY", None)

def files():
    return {e.path: e.inode() for e in os.scandir(out) if e.is_file() and not e.name.startswith(".")}

def file_of(number, period_start):
    """The output file of a group's period (days since 12/30/1899, local time)."""
    t = dt.datetime(1899, 12, 30) + dt.timedelta(days=period_start)
    t = (t + dt.timedelta(milliseconds=500)).replace(microsecond=0)
    return os.path.join(out, f"g{number:02d} " + t.strftime("%Y-%m-%d %H%M") + ".CSV")

def ledger():
    path = os.path.join(folder, "MVLedger.db")
    if not os.path.exists(path):
        return {}, {}
    db = sqlite3.connect(path)
    try:
        states, paths = {}, {}
        for gid, ps, num, state, attempts, outp, arun in db.execute(
                "SELECT GroupId, PeriodStart, GroupNumber, State, Attempts, OutputPath, AfterRunStarted FROM Periods"):
            states[(gid, ps)] = (state, attempts, arun, num)
            if outp:
                paths[outp] = (gid, ps)
        return states, paths
    finally:
        db.close()

random.seed(int(os.environ.get("SEED", "1")))
prev_files, (prev_states, _) = files(), ledger()
after_row = window = in_window = 0
running_time = 0.0
stderr = open(os.path.join(folder, "kill-loop.stderr"), "w")
t0 = time.time()
for k in range(1, kills + 1):
    p = subprocess.Popen([os.path.join(folder, "mvscheduler")], cwd=folder, env=env,
                         stdout=subprocess.DEVNULL, stderr=stderr)
    life = random.uniform(1.0, 4.0)
    time.sleep(life)
    p.send_signal(signal.SIGKILL)
    p.wait()
    running_time += life
    cur_files = files()
    states, paths = ledger()
    for path, inode in cur_files.items():
        if path in prev_files and prev_files[path] != inode:
            key = paths.get(path)
            before = prev_states.get(key, ("none",))[0] if key else "none"
            if before == "delivered":
                after_row += 1
                print(f"kill {k}: {os.path.basename(path)} written again although delivered", flush=True)
            else:
                # The row had no delivery when the program was killed: the
                # file had been renamed into place before RecordDelivered.
                window += 1
    # Kills that fell in the window: a running row whose file this life wrote.
    for (gid, ps), (state, _, _, num) in states.items():
        path = file_of(num, ps)
        if state == "running" and path in cur_files and prev_files.get(path) != cur_files[path]:
            in_window += 1
    prev_files, prev_states = cur_files, states
    if k % 50 == 0 or k == kills:
        delivered = sum(1 for s in states.values() if s[0] == "delivered")
        marks = sum(1 for s in states.values() if s[2])
        runs = sum(1 for _ in open(log)) if os.path.exists(log) else 0
        multi = sum(1 for s in states.values() if s[0] == "delivered" and s[1] > 1)
        per_period = running_time / delivered if delivered else float("nan")
        print(f"kills {k}: periods delivered {delivered}, written again after the ledger row {after_row}, "
              f"in the window {window} (kills that fell in it: {in_window}); delivered rows with more than one "
              f"attempt {multi}; after-run runs {runs} / marked {marks} (more runs than marks: "
              f"{max(0, runs - marks)}); {per_period * 1000:.1f} ms of running time per period, window about "
              f"{in_window / k * per_period * 1000:.2f} ms; {time.time() - t0:.0f} s", flush=True)
PY
