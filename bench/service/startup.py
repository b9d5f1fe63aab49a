#!/usr/bin/env python3
"""Start-up of the installed service: from starting the program to its
readiness notice (READY=1, sent after the schedule is read, the engine
opened and the first due check made), with a site of 999 groups and a
catalog of 1,000 reports. Goal: under one second.

    bench/service/startup.py [BUILD_DIR] [--runs 5] [--groups 999] [--reports 1000]

The package is built from BUILD_DIR (default build/normal, built already)
and unpacked into a scratch root; the program runs from there with --dir on
the scratch site, as mvscheduler@.service runs it, with a notify socket of
this script's own. No database: the connection is not measured.
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def hexed(text):
    return (text + "\r\n").encode().hex().upper()


def write_site(d, groups, reports):
    with open(os.path.join(d, "MVReports.MVF"), "w") as cat:
        cat.write("[Reports Category]\n" + "".join(f"C{c}=Category {c}\n" for c in range(10)))
        cat.write("[CategoryType]\n" + "".join(f"C{c}=0\n" for c in range(10)))
        cat.write("[CategoryIndex]\n" + "".join(f"C{c}={c + 1}\n" for c in range(10)))
        cat.write("[Reports Settings]\n" + "".join(f"R{r}=1\n" for r in range(1, reports + 1)))
        for c in range(10):
            cat.write(f"[C{c}]\n" + "".join(f"R{r}=1\n" for r in range(1 + c, reports + 1, 10)))
        for r in range(1, reports + 1):
            cat.write(f"[R{r}]\nReport Type=0\nReport Title=Report number {r}\nReport File Name=reports/r{r}.xml\n"
                      "Report Enabled=1\nReport Prompt=0\nReport Time Range=1\nReport Time Range Style=0\n"
                      "Report Filter=0\nReport Site Lists=1\nReport Sensor Lists=1\nReport Special Type=0\n"
                      f"Report Category=C{r % 10}\n")
    with open(os.path.join(d, "MVRptUsr.MVF"), "w") as f:
        f.write("[Reports Category]\n[Reports Settings]\n")
    stations = hexed("FTC01") + hexed("LOV01") + hexed("GRE01")
    # Every group enabled and due tomorrow, so that nothing runs while measured.
    with open(os.path.join(d, "MVVidUduzadev.MVF"), "w") as s:
        s.write("[VidUduzadevr]\nLogDetail=1\nListViewStyle=0\nGroupNames=" +
                ",".join(f"RptSchGroup:{g}" for g in range(1, groups + 1)) + "\nLogMessage=0\n\n")
        for g in range(1, groups + 1):
            s.write(f"[RptSchGroup:{g}]\nRGIndex={g}\nEnabled=1\nReportKey=R{(g - 1) % reports + 1}\n"
                    f"BaseTime=0{g % 10}:{10 + g % 50}:00\nIntType={g % 7}\nInterval=00:15:00\nIntervalDays=0\n"
                    f"StartFrom=Tomorrow\nOutput=2\nOutputDir={d}out\nOutputName=g{g} yyyymmdd hhmi\n"
                    f"OutputFormat={g % 6}\nTimeFrom=Yesterday\nTimeTo=Today\nStations={stations}\n"
                    f"Sensors={hexed('RAIN')}\nOtherParams=\nSpecialParams={hexed('pReportTime')}\n\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="build/normal")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--groups", type=int, default=999)
    ap.add_argument("--reports", type=int, default=1000)
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="mv-bench-service-")
    try:
        out = os.path.join(work, "pkg")
        subprocess.run(["cpack", "-G", "DEB", "-B", out], cwd=a.build, check=True, stdout=subprocess.DEVNULL)
        deb = next(os.path.join(out, f) for f in os.listdir(out) if f.endswith(".deb"))
        root = os.path.join(work, "root")
        subprocess.run(["dpkg", "-x", deb, root], check=True)
        program = os.path.join(root, "usr/bin/mvscheduler")
        site = os.path.join(work, "site") + "/"
        os.makedirs(site + "out")
        write_site(site, a.groups, a.reports)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "MV_RPENG_LIBRARY")}
        env["MV_REGISTRY_FILE"] = os.path.join(work, "none.reg")
        times = []
        for run in range(a.runs):
            path = os.path.join(work, f"notify{run}")
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            sock.bind(path)
            sock.settimeout(30)
            started = time.monotonic()
            p = subprocess.Popen([program, "--dir", site], env=dict(env, NOTIFY_SOCKET=path),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                while b"READY=1" not in sock.recv(4096):
                    pass
                times.append(time.monotonic() - started)
            finally:
                p.terminate()
                p.wait(timeout=60)
                sock.close()
        med, worst = statistics.median(times), max(times)
        print(f"installed service, {a.groups} groups, {a.reports} reports: start to ready (first due check) "
              f"median {med * 1000:.0f} ms, worst {worst * 1000:.0f} ms over {a.runs} runs "
              f"(goal < 1000 ms) {'ok' if worst < 1.0 else 'MISSED'}")
        return 0 if worst < 1.0 else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
