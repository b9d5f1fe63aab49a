#!/usr/bin/env python3
"""What a second instance sharing the work gives: a catch-up of 1,000 short
periods (10 groups x 100 hourly periods of the demo's hourly readings of one
station, to CSV) on a site whose ledger is on PostgreSQL, made by 1 instance
and by 2 with ShareWork=1 (MaxJobs=4 each). Measured: the real seconds from
the run that owes them all until the ledger counts every period delivered;
median of each, and 2-vs-1. Every run also counts from the output folder
the files written twice and the periods never delivered: both must be 0
(exit 1 otherwise).

    bench/cluster/throughput.py [BUILD_DIR] [--runs 3] [--groups 10] [--periods 100]

BUILD_DIR (default build/normal) must hold a built mvscheduler. Each run
gets a new site from tests/blackbox/scenarios.py (a throwaway PostgreSQL
with the demo data and a ledger database), the clock shifted (libfaketime,
one clock for every instance, at the real rate) to 5 s before the run that
owes every period; the runs of 1 and of 2 instances alternate, so that a
machine growing busier weighs on both. The output folder is looked at
every 0.1 s, so two writes of one file closer together than that count
once.
"""
import argparse
import datetime as dt
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "blackbox"))
from scenarios import HOUR, Clock, Site, Watch, figures, log  # noqa: E402


def delivered(site):
    """The ledger's count of delivered periods; 0 before the program made its table."""
    try:
        return int(site.pg.query("SELECT count(*) FROM periods WHERE state = 'delivered'", db="mvledger")[0][0])
    except subprocess.CalledProcessError:
        return 0


def run(build, instances, groups, periods):
    """One catch-up; returns its seconds and the files written twice, the periods lost and the files
    for periods not owed (the run's folder is kept when one is not 0)."""
    site = Site(build, keep=False)
    failed = True
    try:
        first = dt.datetime(2024, 3, 2)
        last = first + (periods - 1) * HOUR
        # The run at base time 00:01 after the last period's start makes it and every one before; the
        # programs start 5 s before it, and the time runs from it.
        run_at = last + dt.timedelta(minutes=1)
        clock = Clock(site.dir, run_at - dt.timedelta(seconds=5), 1, fake_monotonic=False, shared=True)
        site.pg.psql("CREATE DATABASE mvledger", db="postgres")
        server = f"host=127.0.0.1 port={site.pg.port} dbname=mvledger user=postgres"
        names = [f"g{n:02d}" for n in range(1, groups + 1)]
        group_list = [{"number": n, "name": name, "base": "00:01:00", "int_type": 0, "interval": "01:00:00",
                       "start": first, "from": "Last Hour", "to": "This Hour"} for n, name in enumerate(names, 1)]
        programs = [site.instance(f"I{i}", group_list, [f"LedgerServer={server}", "ShareWork=1", f"InstanceName=I{i}"])
                    for i in range(1, instances + 1)]
        watch = Watch(site.out)
        total = groups * periods
        for p in programs:
            p.start(clock)
        clock.wait_until(run_at, 10)
        began = time.monotonic()
        while delivered(site) < total:
            watch.poll()
            for p in programs:
                p.poll()
            if time.monotonic() - began > 1800:
                raise AssertionError(f"not all {total} delivered after 30 minutes; see {site.dir}")
            time.sleep(0.1)
        seconds = time.monotonic() - began
        # A little longer: a period made a second time would show.
        settled = time.monotonic()
        while time.monotonic() - settled < 3:
            watch.poll()
            time.sleep(0.1)
        site.stop()
        owed = [first + k * HOUR for k in range(periods)]
        counts = [figures(site, watch, name, owed)[0] for name in names]
        bad = {k: sum(f[k] for f in counts) for k in ("duplicated", "lost", "unexpected")}
        failed = any(bad.values())
        return seconds, bad
    finally:
        site.close(failed)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build", "normal"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--groups", type=int, default=10)
    ap.add_argument("--periods", type=int, default=100)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    times = {1: [], 2: []}
    ok = True
    for r in range(a.runs):
        for n in (1, 2):
            seconds, bad = run(build, n, a.groups, a.periods)
            times[n].append(seconds)
            log(f"run {r + 1}, {n} instance(s): {a.groups * a.periods} periods in {seconds:.2f} s, "
                + ", ".join(f"{k} {v}" for k, v in bad.items()))
            ok = ok and not any(bad.values())
    one, two = statistics.median(times[1]), statistics.median(times[2])
    print(f"command: {' '.join(sys.argv)}")
    print(f"1 instance: median {one:.2f} s of {[round(t, 2) for t in times[1]]}")
    print(f"2 instances, ShareWork=1: median {two:.2f} s of {[round(t, 2) for t in times[2]]}")
    print(f"2 vs 1: {two / one:.2f} of the time ({one / two:.2f} times the throughput); "
          f"duplicated and lost: {'0 in every run' if ok else 'NOT 0, see above'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
