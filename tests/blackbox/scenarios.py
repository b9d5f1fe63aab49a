#!/usr/bin/env python3
"""The real program, headless, under a shifted clock, against a PostgreSQL of
its own: what an operator's station network does to it in a bad week.

    scenarios.py NAME --build BUILD [--keep]

NAME is one of:
  outage     the database stops for ten minutes in the middle of a catch-up
  forward    the clock jumps 2 days 50 minutes ahead, then is set right
  back       the clock goes back 3 hours
  late-data  readings arrive late for one group and never for another
  failover   two instances on one site; the active one is killed in a catch-up
  partition  two instances on one site; their ledger's server stops in a catch-up

Each scenario builds a program folder in a new folder under /tmp (kept with
--keep, or when it fails), starts a throwaway PostgreSQL cluster there with
the demo data (readings up to 03/07/2024 23:45), runs BUILD's mvscheduler
under libfaketime (Debian faketime) and counts, from the output folder
(watched every 20 ms: a file written again gets a new inode) and the period
ledger, the periods owed, delivered, duplicated and lost, and the notices the
failure-notice program received. It prints one line of figures and exits 1
when a goal is missed (duplicated or lost must be 0).

The clock runs 60 times faster than the real one where the scenario waits
for minutes to pass (outage, late data; the monotonic clock runs with it, as
on a machine whose time is right) and at the real rate, with the monotonic
clock untouched, where the wall clock jumps (forward, back), because a jump
is the wall clock leaving the monotonic one. The scenarios of two instances
(failover, partition) share one clock at the real rate (Clock's `shared`).
"""

import argparse
import datetime as dt
import glob
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SRC, "scripts", "demo"))
import demo_files  # noqa: E402  (the demo catalog)

DEMO_END = "2024-03-07"
START_FROM = "%m/%d/%Y %H:%M:%S"
EPOCH = dt.datetime(1899, 12, 30)


def log(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition, seconds, must=True):
    """Polls `condition` until it holds; a bounded wait on a real process.
    Past the bound: an error, or False when the caller counts what it got."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    if must:
        raise AssertionError(f"timed out after {seconds} s waiting for {what}")
    log(f"gave up after {seconds} s waiting for {what}")
    return False


class Postgres:
    """A throwaway cluster in `folder`, trusting local connections."""

    def __init__(self, folder):
        self.dir = folder
        self.data = os.path.join(folder, "data")
        self.port = free_port()
        self.bin = sorted(glob.glob("/usr/lib/postgresql/*/bin"))[-1]
        self.root = os.geteuid() == 0
        os.makedirs(self.dir, exist_ok=True)
        if self.root:
            shutil.chown(self.dir, "postgres", "postgres")
        os.chmod(self.dir, 0o700)
        self.run("initdb", "-D", self.data, "-A", "trust", "-U", "postgres", "-E", "UTF8",
                 "--locale=C.UTF-8", "--no-sync")

    def run(self, program, *args, check=True):
        cmd = [os.path.join(self.bin, program), *args]
        if self.root:
            cmd = ["runuser", "-u", "postgres", "--", *cmd]
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd="/tmp", text=True)
        if check and r.returncode != 0:
            raise AssertionError(f"{program} failed (exit {r.returncode}): {r.stderr.strip()}")
        return r

    def start(self):
        self.run("pg_ctl", "-D", self.data, "-l", os.path.join(self.dir, "server.log"), "-w", "-t", "60",
                 "-o", f"-c listen_addresses=127.0.0.1 -p {self.port} -k {self.dir} -c fsync=off",
                 "start")

    def stop(self, mode="fast"):
        """mode "immediate": the server ends its sessions without a word, as a crash does."""
        self.run("pg_ctl", "-D", self.data, "-m", mode, "-w", "stop", check=False)

    def psql_args(self, db):
        return ["psql", "-X", "-q", "-h", "127.0.0.1", "-p", str(self.port), "-U", "postgres", "-d", db,
                "-v", "ON_ERROR_STOP=1"]

    def psql(self, sql=None, file=None, db="mvdemo"):
        args = self.psql_args(db) + (["-c", sql] if sql else ["-f", file])
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)

    def query(self, sql, db="mvdemo"):
        """The rows of `sql`, each a tuple of texts."""
        r = subprocess.run(self.psql_args(db) + ["-A", "-t", "-F", "\t", "-c", sql], check=True,
                           capture_output=True, text=True)
        return [tuple(line.split("\t")) for line in r.stdout.splitlines()]


class Clock:
    """libfaketime's clock, set through its time-stamp file while the program runs.

    A start time ("@...") starts each process's clock there when the process
    starts, so that processes started apart disagree; `shared` writes an
    offset from the real time instead (the real rate only), which every
    process reads alike, as machines kept right by NTP do."""

    def __init__(self, folder, start, rate, fake_monotonic, shared=False):
        assert not shared or (rate == 1 and not fake_monotonic)
        self.file = os.path.join(folder, "faketime")
        self.rate = rate
        self.fake_monotonic = fake_monotonic
        self.shared = shared
        self.set(start)

    def set(self, when):
        if self.shared:
            offset = round(time.mktime(when.timetuple()) - time.time())
            spec = f"{offset:+d}"
            when = dt.datetime.fromtimestamp(time.time() + offset)
        else:
            spec = when.strftime("@%Y-%m-%d %H:%M:%S") + (f" x{self.rate}" if self.rate != 1 else "")
        self.anchor = (when, time.monotonic())
        with open(self.file + ".tmp", "w") as f:
            f.write(spec + "\n")
        os.replace(self.file + ".tmp", self.file)

    def now(self):
        when, real = self.anchor
        return when + dt.timedelta(seconds=(time.monotonic() - real) * self.rate)

    def wait_until(self, when, bound):
        wait_for(f"the clock to reach {when}", lambda: self.now() >= when, bound)

    def env(self):
        lib = glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1")
        if not lib:
            raise SystemExit("libfaketime is missing: apt-get install faketime")
        e = {"LD_PRELOAD": lib[0], "FAKETIME_TIMESTAMP_FILE": self.file, "FAKETIME_NO_CACHE": "1"}
        if not self.fake_monotonic:
            e["FAKETIME_DONT_FAKE_MONOTONIC"] = "1"
        return e


class Watch:
    """Every write of every file under `folder`: name -> inodes seen."""

    def __init__(self, folder):
        self.folder = folder
        self.seen = {}

    def poll(self):
        for root, _, names in os.walk(self.folder):
            for name in names:
                if name.startswith("."):
                    continue  # the engine's temporaries
                path = os.path.join(root, name)
                try:
                    st = os.stat(path)
                except FileNotFoundError:
                    continue
                self.seen.setdefault(path, set()).add((st.st_ino, st.st_mtime_ns))

    def files(self, prefix=""):
        return {p: w for p, w in self.seen.items() if os.path.basename(p).startswith(prefix)}


class Program:
    """The program running headless on one site folder (--dir), its status
    lines going to status.log there. poll() times each line (real, monotonic
    seconds) when it first reads it."""

    def __init__(self, site, folder, name=""):
        self.site, self.dir, self.name = site, folder, name
        self.proc = None
        self.lines = []  # (seconds, text)
        self.read = 0    # bytes of status.log timed

    def start(self, clock):
        self.stderr = open(os.path.join(self.dir, "status.log"), "a")
        self.proc = subprocess.Popen([os.path.join(self.site.dir, "mvscheduler"), "--dir", self.dir], cwd=self.dir,
                                     env=self.site.env(clock), stdin=subprocess.DEVNULL, stdout=self.stderr,
                                     stderr=self.stderr)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def kill(self):
        """SIGKILL: no goodbye to the ledger's server; the session ends with the process."""
        self.proc.kill()
        self.proc.wait()
        self.proc = None

    def status(self):
        with open(os.path.join(self.dir, "status.log"), errors="replace") as f:
            return f.read()

    def poll(self):
        """Times the lines written since the last poll; raises when the program ended unasked."""
        if not os.path.exists(os.path.join(self.dir, "status.log")):
            return
        with open(os.path.join(self.dir, "status.log"), "rb") as f:
            f.seek(self.read)
            data = f.read()
        whole = data[:data.rfind(b"\n") + 1]
        self.read += len(whole)
        now = time.monotonic()
        self.lines += [(now, line) for line in whole.decode(errors="replace").splitlines()]
        if self.proc and self.proc.poll() is not None:
            raise AssertionError(f"the program ended (exit {self.proc.returncode}); see {self.dir}/status.log")

    def said(self, text, after=0.0):
        """When a line holding `text` was first read after `after`; None before it is."""
        return next((t for t, line in self.lines if t > after and text in line), None)


class Site:
    """A program folder with the demo catalog, a PostgreSQL data source and a schedule."""

    def __init__(self, build, keep):
        self.dir = tempfile.mkdtemp(prefix="mv-blackbox-", dir="/tmp")
        os.chmod(self.dir, 0o755)  # the cluster below runs as the postgres user
        self.keep = keep
        self.out = os.path.join(self.dir, "output")
        os.makedirs(self.out)
        shutil.copy(os.path.join(build, "src", "ui", "mvscheduler"), self.dir)
        shutil.copy(glob.glob(os.path.join(build, "rpengine", "**", "librpeng32.so"), recursive=True)[0], self.dir)
        shutil.copytree(os.path.join(SRC, "rpengine", "demo"), os.path.join(self.dir, "reports"))
        with open(os.path.join(self.dir, "MVReports.MVF"), "w") as f:
            f.write(demo_files.catalog())
        with open(os.path.join(self.dir, "MVRptUsr.MVF"), "w") as f:
            f.write("")
        self.pg = Postgres(os.path.join(self.dir, "pg"))
        self.pg.start()
        script = os.path.join(self.dir, "pg-load.sql")
        subprocess.run([os.path.join(SRC, "scripts", "make-demo"), os.path.join(self.dir, "sqlite"), "--end",
                        DEMO_END, "--pg-script", script], check=True, stdout=subprocess.DEVNULL)
        self.pg.psql("CREATE ROLE mvdemo LOGIN", db="postgres")
        self.pg.psql("CREATE DATABASE mvdemo OWNER mvdemo", db="postgres")
        self.pg.psql(file=script)
        self.pg.psql("GRANT SELECT, INSERT, DELETE ON ALL TABLES IN SCHEMA public TO mvdemo")
        driver = glob.glob("/usr/lib/*/odbc/psqlodbcw.so")[0]
        with open(os.path.join(self.dir, "odbcinst.ini"), "w") as f:
            f.write(f"[PostgreSQL Unicode]\nDriver={driver}\n")
        with open(os.path.join(self.dir, "odbc.ini"), "w") as f:
            f.write(f"[MVBB]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort={self.pg.port}\n"
                    "Database=mvdemo\nUsername=mvdemo\nSSLmode=disable\n")
        # The failure-notice program: one line per notice, its arguments.
        self.notices = os.path.join(self.dir, "notices.log")
        self.notifier = os.path.join(self.dir, "notice.sh")
        with open(self.notifier, "w") as f:
            # The error text may hold line ends: one line per notice from the
            # arguments that cannot (kind, group, first failed period, periods owed).
            f.write('#!/bin/sh\nprintf "%s|%s|%s|%s|\\n" "$1" "$2" "$4" "$6" >> "$(dirname "$0")/notices.log"\n')
        os.chmod(self.notifier, 0o755)
        self.program = Program(self, self.dir)
        self.programs = [self.program]  # this folder's and those of instance()

    def schedule(self, groups, extra_main=()):
        names = ",".join(f"RptSchGroup:{g['number']}" for g in groups)
        lines = ["[Database Settings]", "ODBC Data Source=MVBB", "ODBC Username=mvdemo", "ODBC Password=", "",
                 "[VidUduzadevr]", "LogDetail=2", "ListViewStyle=0", f"GroupNames={names}", "LogMessage=0",
                 "MaxJobs=4", f"NotifyProgram={self.notifier}", *extra_main, ""]
        for g in groups:
            folder = os.path.join(self.out, g["name"])
            os.makedirs(folder, exist_ok=True)
            lines += [f"[RptSchGroup:{g['number']}]", f"RGIndex={g['number']}", "Enabled=1",
                      f"ReportKey={g.get('report', 'HourlyReadings')}", f"BaseTime={g['base']}",
                      f"IntType={g['int_type']}", f"Interval={g['interval']}", "IntervalDays=0",
                      "StartFrom=" + g["start"].strftime(START_FROM), "BeforeRun=", "AfterRun=", "Output=2",
                      "Printer=", f"OutputDir={folder}", f"OutputName={g['name']} yyyy-mm-dd hhmi", "OutputPrefix=",
                      "OutputSuffix=", "OutputFormat=4", f"TimeFrom={g['from']}", f"TimeTo={g['to']}",
                      "AbsTimeFrom=", "AbsTimeTo=", "Filter=",
                      "Stations=" + demo_files.hex_list(g.get("stations", ["FTC01"])), "Sensors=", "OtherParams=",
                      "SpecialParams=" + demo_files.hex_list(["pReportTime"]), f"GroupId=bb-{g['name']}",
                      *g.get("extra", []), ""]
        path = os.path.join(self.dir, "MVVidUduzadev.MVF")
        with open(path, "w") as f:
            f.write("\n".join(lines))
        os.chmod(path, 0o600)

    def env(self, clock):
        env = dict(os.environ, ODBCSYSINI=self.dir, ODBCINI=os.path.join(self.dir, "odbc.ini"), **clock.env())
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "MV_RPENG_LIBRARY"):
            env.pop(name, None)
        return env

    def start(self, clock):
        self.program.start(clock)

    def instance(self, name, groups, extra_main):
        """Another instance of the program on this site: a copy of the site
        folder in DIR/name (catalogs, reports, a schedule of `groups` with
        `extra_main`), run with --dir on it. The program, the servers, the
        output folder and the notice log are the site's."""
        self.schedule(groups, extra_main)
        folder = os.path.join(self.dir, name)
        shutil.copytree(os.path.join(self.dir, "reports"), os.path.join(folder, "reports"))
        for f in ("MVReports.MVF", "MVRptUsr.MVF", "MVVidUduzadev.MVF"):
            shutil.copy2(os.path.join(self.dir, f), folder)
        program = Program(self, folder, name)
        self.programs.append(program)
        return program

    def command(self, clock, *args):
        """The program's command line (--ledger, --confirm-clock ...) under the same clock."""
        return subprocess.run([os.path.join(self.dir, "mvscheduler"), *args], cwd=self.dir, env=self.env(clock),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)

    def stop(self):
        for program in self.programs:
            program.stop()

    def status(self):
        return self.program.status()

    def ledger(self, sql, args=()):
        path = os.path.join(self.dir, "MVLedger.db")
        with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
            return db.execute(sql, args).fetchall()

    def notices_sent(self):
        if not os.path.exists(self.notices):
            return []
        with open(self.notices) as f:
            return [line.rstrip("\n").split("|")[:-1] for line in f if line.strip()]

    def close(self, failed):
        self.stop()
        self.pg.stop()
        if self.keep or failed:
            log(f"kept: {self.dir}")
        else:
            shutil.rmtree(self.dir, ignore_errors=True)


def period_file(site, group, start):
    return os.path.join(site.out, group, f"{group} {start.strftime('%Y-%m-%d %H%M')}.CSV")


def figures(site, watch, group, owed, notices=None):
    """owed: the period starts the group owed by the end; returns the figures and the goals missed."""
    files = watch.files(group)
    expected = {period_file(site, group, p) for p in owed}
    delivered = [p for p in expected if p in files]
    duplicated = sorted(p for p, writes in files.items() if len({ino for ino, _ in writes}) > 1)
    lost = sorted(expected - set(files))
    unexpected = sorted(set(files) - expected)
    f = {"group": group, "owed": len(owed), "delivered": len(delivered), "duplicated": len(duplicated),
         "lost": len(lost), "unexpected": len(unexpected)}
    if notices is not None:
        f["notices"] = notices
    misses = []
    if duplicated:
        misses.append(f"{group}: written more than once: {duplicated}")
    if lost:
        misses.append(f"{group}: never delivered: {lost}")
    if unexpected:
        misses.append(f"{group}: files for periods not owed: {unexpected}")
    return f, misses


def run_until(site, watch, clock, condition, bound, must=True, what="the scenario's condition"):
    """Watches the output folder until `condition()` holds (bounded, real seconds)."""
    def step():
        watch.poll()
        for program in site.programs:
            program.poll()
        return condition()
    return wait_for(what, step, bound, must)


def owed_by(first, period, end):
    """The periods a group owes at `end`: its run grid fires one minute after
    each period boundary (base time 00:01:00), and each run makes every
    period that has started by then."""
    day = end.replace(hour=0, minute=0, second=0, microsecond=0)
    grid = day + dt.timedelta(minutes=1) + ((end - day - dt.timedelta(minutes=1)) // period) * period
    out, p = [], first
    while p <= grid:
        out.append(p)
        p += period
    return out


HOUR = dt.timedelta(hours=1)
TEN_MINUTES = dt.timedelta(minutes=10)
MINUTE = dt.timedelta(minutes=1)


def scenario_outage(site):
    """Hourly CSV periods owed since midnight; the database stops for ten
    minutes after the fourth is delivered. Goal: one failure notice, retries,
    every period delivered once after it is back, one "recovered"."""
    # Started a little before the grid point, so that start-up is over when it comes.
    start = dt.datetime(2024, 3, 6, 11, 58, 0)
    clock = Clock(site.dir, start, 60, fake_monotonic=True)
    first = dt.datetime(2024, 3, 6, 0, 0)
    site.schedule([{"number": 1, "name": "hourly", "base": "00:01:00", "int_type": 0, "interval": "01:00:00",
                    "start": dt.datetime(2024, 3, 6, 0, 0), "from": "Last Hour", "to": "This Hour"}])
    watch = Watch(site.out)
    site.start(clock)
    run_until(site, watch, clock, lambda: len(watch.files("hourly")) >= 4, 120)
    site.pg.stop()
    down_at = clock.now()
    log(f"database stopped at {down_at} with {len(watch.files('hourly'))} periods delivered")
    run_until(site, watch, clock, lambda: clock.now() >= down_at + dt.timedelta(minutes=10), 60)
    site.pg.start()
    log(f"database back at {clock.now()}")
    run_until(site, watch, clock, lambda: all(period_file(site, "hourly", p) in watch.files("hourly")
                                              for p in owed_by(first, HOUR, clock.now()))
              and len(site.notices_sent()) >= 2, 180, must=False)
    # A little longer: nothing more may come of it.
    end = clock.now() + dt.timedelta(minutes=3)
    run_until(site, watch, clock, lambda: clock.now() >= end, 60)
    owed = owed_by(first, HOUR, clock.now())
    site.stop()
    notices = site.notices_sent()
    f, misses = figures(site, watch, "hourly", owed, len(notices))
    kinds = [n[0] for n in notices]
    if kinds != ["failed", "recovered"]:
        misses.append(f"notices: expected one 'failed' then one 'recovered', got {notices}")
    attempts = site.ledger("SELECT MAX(Attempts) FROM Periods WHERE GroupId = 'bb-hourly'")[0][0]
    f["most attempts of a period"] = attempts
    if attempts < 2:
        misses.append("no period was tried again")
    return [f], misses


def catch_up(site, first, period):
    """A group of `period` periods ("1" or "10" minutes, output name "tenx")
    owing those since `first`, started at 12:00:45 on a clock at the real
    rate whose monotonic reading is the real one (a jump of the wall clock
    shows); returns once it caught up at 12:01."""
    clock = Clock(site.dir, dt.datetime(2024, 3, 6, 12, 0, 45), 1, fake_monotonic=False)
    site.schedule([{"number": 1, "name": "tenx", "base": "00:01:00", "int_type": 6,
                    "interval": f"00:{period.seconds // 60:02d}:00", "start": first, "from": "Last Hour",
                    "to": "Now"}])
    watch = Watch(site.out)
    site.start(clock)
    caught_up = owed_by(first, period, dt.datetime(2024, 3, 6, 12, 1))
    run_until(site, watch, clock, lambda: all(period_file(site, "tenx", p) in watch.files() for p in caught_up), 90)
    return clock, watch, caught_up


def scenario_forward(site):
    """One-minute periods; the clock jumps 2 days 50 minutes ahead, where no
    data exist yet, and is set right 8 seconds later. Goal: nothing made for
    the future, nothing lost, every owed period delivered once."""
    first = dt.datetime(2024, 3, 6, 11, 57)
    clock, watch, caught_up = catch_up(site, first, MINUTE)
    jump = dt.timedelta(days=2, minutes=50)
    right = clock.now()
    clock.set(right + jump)
    log(f"clock set to {clock.now()}")
    held = time.monotonic()
    run_until(site, watch, clock, lambda: time.monotonic() - held > 8, 30)
    made_while_ahead = sorted(set(watch.files("tenx")) - {period_file(site, "tenx", p)
                                                          for p in owed_by(first, MINUTE, right)})
    status = site.status()
    clock.set(right + dt.timedelta(seconds=time.monotonic() - held + 1))
    log(f"clock set right: {clock.now()}")
    # A minute and more of the right time: its periods come, each once.
    right_again = clock.now()
    checked = {}

    def all_owed_there():
        checked["at"] = clock.now()
        return checked["at"] > right_again + dt.timedelta(seconds=75) and all(
            period_file(site, "tenx", p) in watch.files() for p in owed_by(first, MINUTE, checked["at"]))
    run_until(site, watch, clock, all_owed_there, 150, must=False)
    owed = owed_by(first, MINUTE, checked["at"])
    site.stop()
    f, misses = figures(site, watch, "tenx", owed)
    f["made while the clock was ahead"] = len(made_while_ahead)
    if made_while_ahead:
        misses.append(f"made for periods whose data could not exist: {made_while_ahead}")
    if "clock" not in status.lower() or "jump" not in status.lower():
        misses.append("no status message about the clock jump")
    return [f], misses


def scenario_back(site):
    """Ten-minute periods; after they caught up the clock goes back 3 hours.
    Goal: nothing made twice."""
    clock, watch, owed = catch_up(site, dt.datetime(2024, 3, 6, 11, 0), TEN_MINUTES)
    clock.set(clock.now() - dt.timedelta(hours=3))
    log(f"clock set back to {clock.now()}")
    back = time.monotonic()
    run_until(site, watch, clock, lambda: time.monotonic() - back > 20, 40)
    site.stop()
    # Started again while the clock is still behind: nothing twice either.
    site.start(clock)
    again = time.monotonic()
    run_until(site, watch, clock, lambda: time.monotonic() - again > 10, 30)
    site.stop()
    f, misses = figures(site, watch, "tenx", owed)
    if "back" not in site.status().lower():
        misses.append("no status message about the clock going back")
    return [f], misses


def scenario_late_data(site):
    """Two hourly groups that wait for their data, at most one hour after a
    period's end. A period labelled 12:00 reports 11:00 to 12:00. FTC01's
    readings from 11:00 on arrive at 12:10; LOV01's never do. Goal: the 11:00
    periods delivered at once; FTC01's 12:00 period held, then delivered once,
    complete; LOV01's delivered once at its deadline (13:00), marked
    incomplete; nothing made twice."""
    start = dt.datetime(2024, 3, 6, 11, 59, 0)
    site.pg.psql("CREATE TABLE late AS SELECT * FROM mv_data1 WHERE station_id = 'FTC01' "
                 "AND reading_time >= '2024-03-06 11:00:00'")
    site.pg.psql("DELETE FROM mv_data1 WHERE station_id IN ('FTC01', 'LOV01') "
                 "AND reading_time >= '2024-03-06 11:00:00'")
    clock = Clock(site.dir, start, 60, fake_monotonic=True)
    first = dt.datetime(2024, 3, 6, 11, 0)
    wait = ["WaitForData=1", "DataDeadline=1"]
    site.schedule([
        {"number": 1, "name": "late", "base": "00:01:00", "int_type": 0, "interval": "01:00:00", "start": first,
         "from": "Last Hour", "to": "This Hour", "stations": ["FTC01"], "extra": wait},
        {"number": 2, "name": "never", "base": "00:01:00", "int_type": 0, "interval": "01:00:00", "start": first,
         "from": "Last Hour", "to": "This Hour", "stations": ["LOV01"], "extra": wait},
    ])
    watch = Watch(site.out)
    site.start(clock)
    p12 = dt.datetime(2024, 3, 6, 12, 0)
    run_until(site, watch, clock, lambda: clock.now() >= dt.datetime(2024, 3, 6, 12, 10), 90)
    early = {g: sorted(p for p in watch.files(g) if p == period_file(site, g, p12)) for g in ("late", "never")}
    site.pg.psql("INSERT INTO mv_data1 SELECT * FROM late")
    log(f"FTC01's readings arrived at {clock.now()}")
    run_until(site, watch, clock, lambda: period_file(site, "late", p12) in watch.files()
              and period_file(site, "never", p12) in watch.files(), 150, must=False)
    # Until 13:20: the 13:00 period of "late" is made at 13:01, that of "never" waits until 14:00.
    run_until(site, watch, clock, lambda: clock.now() >= dt.datetime(2024, 3, 6, 13, 20), 60)
    end = clock.now()
    site.stop()
    out, misses = [], []
    owed = {"late": owed_by(first, HOUR, end), "never": [first, p12]}
    for g in ("late", "never"):
        f, m = figures(site, watch, g, owed[g])
        f["delivered before its data"] = len(early[g])
        if early[g]:
            m.append(f"{g}: the 12:00 period was delivered before 12:10: {early[g]}")
        out.append(f)
        misses += m
    key = (p12 - EPOCH).total_seconds() / 86400
    rows = dict(site.ledger("SELECT GroupId, State FROM Periods WHERE abs(PeriodStart - ?) < 1e-6", (key,)))
    for group, state in (("bb-late", "delivered"), ("bb-never", "incomplete")):
        if rows.get(group) != state:
            misses.append(f"{group}: the ledger says {rows.get(group)!r} of the 12:00 period, not {state!r}")
    return out, misses


# Several instances on one site: A and B, each with its copy of the site
# folder, keep the ledger in a database of the site's PostgreSQL and write
# to one output folder, so that a period made by both is a file written twice.
ACTIVE, STANDBY, UNREACHABLE = "is now active", "stands by", "cannot reach the ledger server"
# Both instances read one clock at the real rate: a faster one starts at
# each process's start (Clock), and instances whose clocks disagree by
# seconds take a file written by the other for older than its attempt. So
# the poll (StandbyPollSeconds, on the program's clock) is 5 real seconds:
# long beside one poll on this machine (milliseconds) and the program's
# tick (a second) that paces it, short for a test.
POLL = 5                          # StandbyPollSeconds
POLL_REAL = POLL                  # one poll interval, real seconds
CUT_AFTER = 10                    # files delivered before the cut, of 2 x 32 owed
SERVER_DOWN = 3 * POLL_REAL       # partition: real seconds the server is away


def last_role(program):
    """What the last of its role lines says ("no role" before one)."""
    role = "no role"
    for _, line in program.lines:
        role = next((r for r in (ACTIVE, STANDBY, UNREACHABLE) if r in line), role)
    return role


def cut_kill(site, watch, clock, a, b):
    """SIGKILL of the active instance; returns when it happened and what goes on."""
    a.kill()
    log(f"A killed at {clock.now()}")
    return time.monotonic(), [b], []


def cut_server(site, watch, clock, a, b):
    """The server stops at once (no goodbye to its sessions) and comes back
    SERVER_DOWN seconds later; both instances must have said they cannot reach it."""
    down = time.monotonic()
    site.pg.stop("immediate")
    log(f"server stopped at {clock.now()}")
    run_until(site, watch, clock, lambda: time.monotonic() - down >= SERVER_DOWN, SERVER_DOWN + 30)
    misses = [f"{p.name} never said it {UNREACHABLE} while it was stopped"
              for p in (a, b) if not p.said(UNREACHABLE, after=down)]
    site.pg.start()
    log(f"server back at {clock.now()}")
    return time.monotonic(), [a, b], misses


# name: the cut, what its moment is called, and the most poll intervals from
# it until one instance is active (None: reported, no goal)
CLUSTER_CUTS = {"failover": (cut_kill, "kill", 2), "partition": (cut_server, "server back", None)}


def scenario_cluster(site, name):
    """Two groups of one-minute CSV periods owe 32 each at the 05:01 run. A
    starts and becomes active, then B, which stands by; after CUT_AFTER
    files the cut comes in the middle of the catch-up (CLUSTER_CUTS). An
    instance that becomes active catches up at its groups' next run (within
    a minute); the run goes on until every owed period is
    there, and three poll intervals more. Goal: each period written once
    (duplicated 0, lost 0), the ledger's deliveries (by instance) as many as
    owed, exactly one instance active at the end, and within the scenario's
    poll intervals of the cut."""
    cut, moment, most_polls = CLUSTER_CUTS[name]
    first = dt.datetime(2024, 3, 7, 4, 30)
    clock = Clock(site.dir, dt.datetime(2024, 3, 7, 5, 0, 50), 1, fake_monotonic=False, shared=True)
    site.pg.psql("CREATE DATABASE mvledger", db="postgres")
    server = f"host=127.0.0.1 port={site.pg.port} dbname=mvledger user=postgres"
    groups = [{"number": n, "name": f"site{n}", "base": "00:01:00", "int_type": 6, "interval": "00:01:00",
               "start": first, "from": "Last Hour", "to": "Now"} for n in (1, 2)]
    a, b = (site.instance(n, groups, [f"LedgerServer={server}", f"StandbyPollSeconds={POLL}", f"InstanceName={n}"])
            for n in "AB")
    watch = Watch(site.out)

    def owed():
        return {g["name"]: owed_by(first, MINUTE, clock.now()) for g in groups}

    def missing():
        return sum(period_file(site, g, p) not in watch.seen for g, ps in owed().items() for p in ps)

    a.start(clock)
    run_until(site, watch, clock, lambda: a.said(ACTIVE), 60, what=f"A to say it {ACTIVE}")
    b.start(clock)
    run_until(site, watch, clock, lambda: b.said(STANDBY), 60, what=f"B to say it {STANDBY}")
    run_until(site, watch, clock, lambda: len(watch.files("site")) >= CUT_AFTER, 120,
              what=f"{CUT_AFTER} periods delivered")
    before = len(watch.files("site"))
    left = missing()
    mark, alive, misses = cut(site, watch, clock, a, b)
    caught_up = {}

    def settled():
        """Every owed period there for three poll intervals, and no run of
        the grid (each minute) within 15 s either side, so that what is
        owed now is what is owed when the programs stop."""
        if missing():
            return False
        caught_up.setdefault("at", time.monotonic())
        grid_age = (clock.now() - first) % MINUTE
        return (time.monotonic() - caught_up["at"] >= 3 * POLL_REAL
                and dt.timedelta(seconds=15) <= grid_age <= dt.timedelta(seconds=45))
    run_until(site, watch, clock, settled, 300, must=False, what="every owed period delivered")
    roles = {p.name: last_role(p) for p in alive}
    ended = owed()
    site.stop()

    f = {"owed": sum(map(len, ended.values())), "delivered before the cut": before, "owed then": before + left,
         f"caught up after the {moment} s": round(caught_up["at"] - mark, 1) if caught_up else "never"}
    for g, periods in ended.items():
        fg, m = figures(site, watch, g, periods)
        misses += m
        for k in ("delivered", "duplicated", "lost", "unexpected"):
            f[k] = f.get(k, 0) + fg[k]
    try:
        by = dict(site.pg.query("SELECT deliveredby, count(*) FROM periods WHERE state = 'delivered' "
                                "GROUP BY deliveredby", db="mvledger"))
    except subprocess.CalledProcessError:
        by = {}
        misses.append("the ledger's table of periods cannot be read (see the psql error above)")
    for n in "AB":
        f[f"delivered by {n}"] = int(by.pop(n, 0))
    if by:
        misses.append(f"the ledger names other instances as deliverers: {by}")
    if f["delivered by A"] + f["delivered by B"] != f["owed"]:
        misses.append(f"the ledger counts {f['delivered by A'] + f['delivered by B']} periods delivered "
                      f"of {f['owed']} owed")
    if not left:
        misses.append("the catch-up was over before the cut: owe more periods")
    active = [n for n, r in roles.items() if r == ACTIVE]
    f["ended active"] = ",".join(active) or "none"
    if len(active) != 1:
        misses.append(f"not exactly one instance active at the end: {roles}")
    else:
        took = next(p for p in alive if p.name == active[0]).said(ACTIVE, after=mark)
        took = None if took is None else took - mark
        f[f"active after the {moment} s"] = "never" if took is None else round(took, 2)
        f["poll intervals"] = "never" if took is None else round(took / POLL_REAL, 2)
        if most_polls is not None and (took is None or took >= most_polls * POLL_REAL):
            misses.append(f"{active[0]} was not active within {most_polls} poll intervals "
                          f"({most_polls * POLL_REAL} s) of the {moment}")
    return [f], misses


SCENARIOS = {"outage": scenario_outage, "forward": scenario_forward, "back": scenario_back,
             "late-data": scenario_late_data,
             **{name: lambda site, name=name: scenario_cluster(site, name) for name in CLUSTER_CUTS}}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("name", choices=sorted(SCENARIOS))
    ap.add_argument("--build", required=True)
    ap.add_argument("--keep", action="store_true")
    a = ap.parse_args()
    site = Site(os.path.abspath(a.build), a.keep)
    failed = True
    try:
        figs, misses = SCENARIOS[a.name](site)
        for f in figs:
            print(f"{a.name}: " + ", ".join(f"{k} {v}" for k, v in f.items()), flush=True)
        for m in misses:
            print(f"{a.name}: MISSED: {m}", flush=True)
        failed = bool(misses)
    finally:
        site.close(failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
