#!/usr/bin/env python3
"""Builds the Debian package from a build tree, unpacks it into a throwaway
root (dpkg -x) and uses the program there as an installed one:

  package_test.py --build BUILD_DIR

- the package declares what a fresh machine needs and holds the installed
  layout;
- make-site makes a demo site folder with the installed demo maker;
- the installed mvreport runs a demo report through the installed engine;
- the installed mvscheduler, given the site with --dir, answers --next,
  starts headless on it with the engine from lib/mvscheduler beside it, and
  stops in order on SIGTERM;
- systemd-analyze verify accepts the units (their ExecStart pointed at the
  unpacked program).
"""
import argparse
import os
import re
import select
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

failures = []


def check(ok, what):
    print(("ok      " if ok else "FAILED  ") + what)
    if not ok:
        failures.append(what)
    return ok


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=300, **kw)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    work = tempfile.mkdtemp(prefix="mvpackage-")
    try:
        test(build, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        return 1
    return 0


def test(build, work):
    out = os.path.join(work, "pkg")
    r = run(["cpack", "-G", "DEB", "-B", out], cwd=build)
    debs = [f for f in os.listdir(out) if f.endswith(".deb")] if os.path.isdir(out) else []
    if not check(r.returncode == 0 and len(debs) == 1, "cpack builds one package"):
        print(r.stdout, r.stderr)
        return
    deb = os.path.join(out, debs[0])

    info = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
    for need in ("python3", "libqt6widgets6", "libodbc2", "libcairo2", "libxlsxwriter4"):
        check(need in info, f"Depends names {need}")
    listing = run(["dpkg-deb", "-c", deb]).stdout
    for path in ("./usr/bin/mvscheduler", "./usr/bin/mvreport", "./usr/lib/mvscheduler/librpeng32.so",
                 "./usr/include/mvscheduler/rpeng.h", "./usr/share/mvscheduler/help/index.html",
                 "./usr/share/mvscheduler/demo/make-site", "./usr/share/mvscheduler/demo/reports/daily_summary.xml",
                 "./usr/lib/systemd/system/mvscheduler@.service", "./usr/share/doc/mvscheduler/copyright",
                 "./usr/share/man/man1/mvscheduler.1.gz"):
        check(re.search(r"\s" + re.escape(path) + r"$", listing, re.M) is not None, f"package holds {path}")

    root = os.path.join(work, "root")
    check(run(["dpkg", "-x", deb, root]).returncode == 0, "dpkg -x unpacks it")
    usr = os.path.join(root, "usr")
    site = os.path.join(work, "site")
    r = run([os.path.join(usr, "share/mvscheduler/demo/make-site"), site])
    if not check(r.returncode == 0 and os.path.isfile(os.path.join(site, "MVVidUduzadev.MVF")),
                 "make-site makes a demo site folder"):
        print(r.stdout, r.stderr)
        return
    env = dict(os.environ, ODBCSYSINI=site, ODBCINI=os.path.join(site, "odbc.ini"))
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("MV_RPENG_LIBRARY", None)
    env["MV_REGISTRY_FILE"] = os.path.join(work, "no-registry")

    pdf = os.path.join(work, "inventory.pdf")
    r = run([os.path.join(usr, "bin/mvreport"), "run", os.path.join(site, "reports/station_inventory.xml"),
             "--dsn", "MVDEMO", "--param", "StartTime=2026-01-01 00:00:00", "--param", "EndTime=2026-01-02 00:00:00",
             "--format", "pdf", "--out", pdf], env=env)
    if not check(r.returncode == 0 and os.path.exists(pdf) and os.path.getsize(pdf) > 1000,
                 "the installed mvreport makes a PDF through the installed engine"):
        print(r.stdout, r.stderr)

    program = os.path.join(usr, "bin/mvscheduler")
    r = run([program, "--next", "--count", "1", "--dir", site], env=env)
    if not check(r.returncode == 0 and re.search(r"^1\t", r.stdout, re.M) is not None, "--next --dir reads the site's schedule"):
        print(r.stdout, r.stderr)
    r = run([program, "--dir", os.path.join(work, "nowhere"), "--next"], env=env)
    check(r.returncode == 2 and "does not exist" in r.stderr, "a missing site folder is refused with exit 2")

    # A one-shot run, as a timer fires it: the hourly group's owed periods.
    r = run([program, "--dir", site, "--run-due", "--group", "1"], env=env)
    pdfs = os.listdir(os.path.join(site, "output", "pdf"))
    if not check(r.returncode == 0 and len(pdfs) >= 3 and re.search(r"^\d+ delivered, 0 failed$", r.stderr, re.M),
                 f"--run-due --group 1 makes the owed hourly PDFs ({len(pdfs)}) and exits 0"):
        print(r.stdout, r.stderr)

    # The crontab line of the help, as cron would run it (no shell: the
    # line holds none of its features), on this site: nothing owed now.
    page = os.path.join(usr, "share/mvscheduler/help/service.html")
    line = re.search(r'<pre id="crontab">([^<]*)</pre>', open(page).read())
    if check(line is not None, "the help has a crontab line"):
        fields = shlex.split(line.group(1))
        command = [program if f == "/usr/bin/mvscheduler" else site if f.startswith("/var/lib/mvscheduler/") else f
                   for f in fields[6:]]
        r = run(command, env=env)
        check(fields[5] == "mvscheduler" and r.returncode == 0 and "0 failed" in r.stderr,
              f"its command runs as written: {' '.join(fields[5:])}")

    # The service manager's end of the notify protocol.
    sock_path = os.path.join(work, "notify")
    manager = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    manager.bind(sock_path)
    service_env = dict(env, NOTIFY_SOCKET=sock_path, WATCHDOG_USEC="2000000")
    p = subprocess.Popen([program, "--dir", site], env=service_env,
                         stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "scheduler.log"), "w"))
    messages = []

    def wait_for(word, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if any(word in m for m in messages):
                return True
            ready, _, _ = select.select([manager], [], [], 0.5)
            if ready:
                messages.append(manager.recv(4096).decode())
        return any(word in m for m in messages)

    try:
        check(wait_for("READY=1", 60), "the installed scheduler tells the service manager it is ready")
        check(wait_for("WATCHDOG=1", 10), "its run timer feeds the watchdog")
        r = run([program, "--dir", site, "--run-due"], env=env)
        check(r.returncode == 4, f"a one-shot run while the service runs makes nothing and exits 4 ({r.returncode})")
        engine = os.path.join(usr, "lib/mvscheduler/librpeng32.so")
        with open(f"/proc/{p.pid}/maps") as m:
            check(engine in m.read(), "it opened the engine from lib/mvscheduler")
        p.send_signal(signal.SIGTERM)
        check(wait_for("STOPPING=1", 30), "SIGTERM: it says it is stopping")
        rc = p.wait(timeout=60)
        check(rc == 0, f"and stops in order (exit {rc})")
    finally:
        manager.close()
        if p.poll() is None:
            p.kill()
            p.wait()
    check(os.path.isfile(os.path.join(site, "MVLedger.db")), "its period ledger is in the site folder")

    analyze = shutil.which("systemd-analyze")
    if check(analyze is not None, "systemd-analyze is installed"):
        units = os.path.join(work, "units")
        os.makedirs(units)
        system = os.path.join(usr, "lib/systemd/system")
        for name, instance in (("mvscheduler@.service", "mvscheduler@demo.service"),
                               ("mvscheduler-run-due@.service", "mvscheduler-run-due@demo.service"),
                               ("mvscheduler-run-due@.timer", "mvscheduler-run-due@demo.timer")):
            with open(os.path.join(system, name)) as f:
                text = f.read().replace("/usr/bin/mvscheduler", program)
            with open(os.path.join(units, instance), "w") as f:
                f.write(text)
        names = sorted(os.path.join(units, n) for n in os.listdir(units))
        r = run([analyze, "verify", "--man=no", *names], cwd=units)
        check(r.returncode == 0 and r.stderr.strip() == "", "systemd-analyze verify accepts the units: " +
              (r.stderr.strip() or "no complaint"))


if __name__ == "__main__":
    sys.exit(main())
