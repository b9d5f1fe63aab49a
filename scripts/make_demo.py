#!/usr/bin/env python3
"""Writes the demo station-network database.

    make_demo.py DIR [--bench] [--end YYYY-MM-DD] [--days N] [--stations N]
    make_demo.py [DIR] --pg-script FILE|- [...]   (also a psql script of the same data)

DIR receives mvdemo.db (SQLite), odbcinst.ini and odbc.ini defining the data
source "MVDEMO", and reports/ with the demo report definitions when the source
tree has them. The same options always give the same data: every random
number comes from generators seeded with fixed values.

Sizes: default 20 stations x 4 sensors, 15-minute readings for 14 days;
--bench 200 stations x 5 sensors for 30 days (2.88 million readings).
The readings end with the whole day given by --end (default: today), so that
reports of "yesterday" always find data.
"""

import argparse
import datetime as dt
import glob
from itertools import repeat
import math
import os
import random
import shutil
import sqlite3
import sys

SEED = 20240229

# Quality codes of MV_DATA1 / MV_PPDATA1.
Q_GOOD, Q_ESTIMATED, Q_SUSPECT, Q_MISSING = 0, 1, 2, 9

SENSORS = ["RAIN", "STAGE", "AIRTEMP", "BATTERY", "RELHUM"]

BASINS = ["Upper Cedar", "Lower Cedar", "Willow Creek", "Big Sandy",
          "Red Fork", "Clearwater", "Pine River", "Stony Brook"]
DISTRICTS = ["North District", "Central District", "South District",
             "East District", "West District"]
# (state, county, city, three-letter code for station identifiers)
PLACES = [
    ("Colorado", "Larimer", "Fort Collins", "FTC"),
    ("Colorado", "Larimer", "Loveland", "LOV"),
    ("Colorado", "Weld", "Greeley", "GRE"),
    ("Colorado", "Boulder", "Longmont", "LGM"),
    ("Colorado", "Boulder", "Lyons", "LYO"),
    ("Nebraska", "Lancaster", "Lincoln", "LNK"),
    ("Nebraska", "Hall", "Grand Island", "GRI"),
    ("Nebraska", "Buffalo", "Kearney", "KRN"),
    ("Kansas", "Riley", "Manhattan", "MHK"),
    ("Kansas", "Saline", "Salina", "SLN"),
    ("Kansas", "Shawnee", "Topeka", "TOP"),
    ("Kansas", "Sedgwick", "Wichita", "ICT"),
    ("Oklahoma", "Kay", "Ponca City", "PNC"),
    ("Oklahoma", "Payne", "Stillwater", "SWO"),
]
COUNTRY = "USA"

SCHEMA = [
    """CREATE TABLE MV_SITES (
  STATION_ID VARCHAR(16) NOT NULL PRIMARY KEY,
  REPORTING_TIME VARCHAR(8),
  REPORTING_INTERVAL INTEGER,
  BASIN VARCHAR(40),
  DISTRICT VARCHAR(40),
  CITY VARCHAR(40),
  COUNTRY VARCHAR(40),
  STATE VARCHAR(40),
  COUNTY VARCHAR(40),
  PRIMARY_CHANNEL INTEGER,
  RANDOM_CHANNEL INTEGER)""",
    """CREATE TABLE MV_SITESENSORS (
  STE_STATION_ID VARCHAR(16) NOT NULL,
  SENSORNAME VARCHAR(32) NOT NULL,
  PRIMARY KEY (STE_STATION_ID, SENSORNAME))""",
]


def readings_ddl(table, time_type):
    return (f"CREATE TABLE {table} (\n"
            "  STATION_ID VARCHAR(16) NOT NULL,\n"
            "  SENSORNAME VARCHAR(32) NOT NULL,\n"
            f"  READING_TIME {time_type} NOT NULL,\n"
            "  VALUE DOUBLE PRECISION,\n"
            "  QUALITY INTEGER NOT NULL)")


# Reports select by station and time. A query over all stations for a time
# range uses the same index through a skip-scan (ANALYZE makes SQLite see it).
INDEXES = [
    "CREATE INDEX MV_DATA1_STATION_TIME ON MV_DATA1 (STATION_ID, READING_TIME)",
    "CREATE INDEX MV_PPDATA1_STATION_TIME ON MV_PPDATA1 (STATION_ID, READING_TIME)",
]


class Station:
    __slots__ = ("id", "basin", "district", "city", "county", "state",
                 "primary", "random", "reporting_time", "interval", "sensors",
                 "temp_mean", "rain_scale", "base_stage", "battery_fade",
                 "outage")


def make_stations(count, sensor_count):
    rng = random.Random(SEED)
    stations = []
    per_code = {}
    for i in range(count):
        state, county, city, code = PLACES[i % len(PLACES)]
        per_code[code] = per_code.get(code, 0) + 1
        s = Station()
        s.id = f"{code}{per_code[code]:02d}"
        s.basin = BASINS[(i * 3 + i // len(PLACES)) % len(BASINS)]
        s.district = DISTRICTS[i % len(DISTRICTS)]
        s.city, s.county, s.state = city, county, state
        s.primary = i + 1
        s.random = 100 + rng.randrange(1, 900)
        s.reporting_time = f"00:{(i * 7) % 15:02d}:00"
        s.interval = 900
        s.sensors = SENSORS[:sensor_count]
        s.temp_mean = rng.uniform(2.0, 9.0)
        s.rain_scale = rng.uniform(0.6, 1.4)
        s.base_stage = rng.uniform(0.35, 1.8)
        s.battery_fade = 0.003
        s.outage = None
        stations.append(s)
    # Gaps that real networks have: a station never assigned to a basin, one
    # without a random channel, a blank district.
    if count >= 3:
        stations[2].basin = None
        stations[1].random = None
        stations[count - 1].district = ""
    # A station whose battery is failing, and one that was silent for three
    # hours (readings stored as missing).
    if count >= 5:
        stations[4].battery_fade = 0.09
        stations[3].outage = (40, 52)  # 15-minute step range, day 1
    return stations


# The network lies between 37 and 41 degrees north, on the plains: cold dry
# winters, warm summers with short afternoon storms.
LATITUDE = 40.0
STEPS_PER_DAY = 96


def season(day):
    """0 in mid-January (coldest), 1 in mid-July (warmest)."""
    return 0.5 - 0.5 * math.cos(2.0 * math.pi * (day.timetuple().tm_yday - 17) / 365.25)


def sun_hours(day):
    """(sunrise, sunset) in local hours for LATITUDE, solar noon at 12:00."""
    doy = day.timetuple().tm_yday
    decl = math.radians(23.44) * math.sin(2.0 * math.pi * (284 + doy) / 365.0)
    x = -math.tan(math.radians(LATITUDE)) * math.tan(decl)
    half = 12.0 * math.acos(max(-1.0, min(1.0, x))) / math.pi
    return 12.0 - half, 12.0 + half


def storms_for_basin(basin, first_day, days):
    """Rain in mm per 15 minutes for each step, shared by a basin: on some
    days an event; long and light in winter, short and heavy in summer."""
    rng = random.Random(f"{SEED}-{basin}")
    rate = [0.0] * (days * STEPS_PER_DAY)
    for day in range(days):
        summer = season(first_day + dt.timedelta(days=day))
        if rng.random() >= 0.18 + 0.17 * summer:
            continue
        if rng.random() < 0.7 * summer:  # a thunderstorm: afternoon or evening
            start_step = rng.randrange(52, 80)
        else:
            start_step = rng.randrange(0, STEPS_PER_DAY)
        start = day * STEPS_PER_DAY + start_step
        length = rng.randrange(6, 20) + int((1.0 - summer) * rng.randrange(0, 20))  # 1.5 to 10 hours
        peak = rng.uniform(0.15, 0.5) + summer * rng.uniform(0.3, 2.0)  # 0.6 to 10 mm/h
        for k in range(length):
            if start + k >= len(rate):
                break
            rate[start + k] += peak * math.sin(math.pi * (k + 0.5) / length)
    return rate


def cloud_cover(storm):
    """How overcast it is, 0 to 1: follows the rain, lagging about two hours."""
    out, c = [], 0.0
    for r in storm:
        c += ((1.0 if r > 0.0 else 0.0) - c) * 0.12
        out.append(c)
    return out


def noise(rng, count, scale):
    """Cheap bell-shaped noise: the sum of three uniform numbers."""
    r = rng.random
    k = scale * 2.0  # about scale as standard deviation
    return [(r() + r() + r() - 1.5) * k for _ in range(count)]


def day_shapes(first_day, days):
    """Per step: the normal air temperature of the season (without the
    station's offset), the daily temperature wave (-0.5 at dawn, +0.5 at
    15:00), the sun on the panel (0 to 1) and hours since sunset (night only)."""
    normal, wave, sun, dusk = [], [], [], []
    for day in range(days):
        date = first_day + dt.timedelta(days=day)
        rise, set_ = sun_hours(date)
        prev_set = sun_hours(date - dt.timedelta(days=1))[1]
        # Coldest in mid-January, warmest in mid-July, swinging 13 degrees either way.
        mid = -13.0 * math.cos(2.0 * math.pi * (date.timetuple().tm_yday - 17) / 365.25)
        for k in range(STEPS_PER_DAY):
            t = k / 4.0
            normal.append(mid)
            if rise <= t <= 15.0:
                wave.append(-0.5 * math.cos(math.pi * (t - rise) / (15.0 - rise)))
            else:
                since = t - 15.0 if t > 15.0 else t + 9.0
                wave.append(0.5 * math.cos(math.pi * since / (rise + 9.0)))
            if rise < t < set_:
                sun.append(math.sin(math.pi * (t - rise) / (set_ - rise)))
                dusk.append(-1.0)
            else:
                sun.append(0.0)
                dusk.append(t - set_ if t >= set_ else t + 24.0 - prev_set)
    return normal, wave, sun, dusk


def generate(stations, first_day, days):
    """Yields (station, sensor, values, qualities) with one entry per step."""
    steps = days * STEPS_PER_DAY
    basin_rain, basin_cloud = {}, {}
    normal, wave, sun, dusk = day_shapes(first_day, days)
    day_of = [i // STEPS_PER_DAY for i in range(steps)]
    for s in stations:
        key = s.basin or "none"
        if key not in basin_rain:
            basin_rain[key] = storms_for_basin(key, first_day, days)
            basin_cloud[key] = cloud_cover(basin_rain[key])
        rng = random.Random(f"{SEED}-{s.id}")
        storm, cloud = basin_rain[key], basin_cloud[key]
        wanted = set(s.sensors)

        # A tipping bucket: one 0.2 mm tip each time that much has fallen.
        rain, bucket = [], 0.0
        for r in storm:
            if r > 0.0:
                bucket += r * s.rain_scale * rng.uniform(0.7, 1.3)
            tips = int(bucket / 0.2 + 1e-9)
            bucket -= tips * 0.2
            rain.append(round(tips * 0.2, 1))

        # Weather: a drift of a few degrees over days, knots every two hours.
        knots, d = [], 0.0
        for _ in range(0, steps + 16, 8):
            d = 0.9 * d + rng.gauss(0.0, 0.9)
            knots.append(d)
        drift = [knots[i >> 3] + (knots[(i >> 3) + 1] - knots[i >> 3]) * (i & 7) / 8.0 for i in range(steps)]
        ranges = [rng.uniform(8.0, 13.0) for _ in range(days)]  # daily min to max
        annual = 7.0 + s.temp_mean  # 9 to 16 degrees over the year
        jitter = noise(rng, steps, 0.15)
        # Clouds and rain damp the daily wave and cool the air.
        temp = [round(annual + normal[i] + drift[i] + ranges[day_of[i]] * wave[i] * (1.0 - 0.6 * cloud[i])
                      - 2.5 * cloud[i] + jitter[i], 1) for i in range(steps)]

        series = {"RAIN": rain, "AIRTEMP": temp}
        if "STAGE" in wanted:
            # Rain runs off through two linear stores: the stage rises some
            # hours after the rain and recedes exponentially (half-life about
            # 11 hours) towards the base stage. No noise: a chart scaled to a
            # dry day's few millimetres would show it as a storm.
            stage, quick, channel = [], 0.0, 0.0
            b = s.base_stage
            for r in rain:
                quick = quick * 0.92 + r
                channel = channel * 0.985 + 0.08 * quick
                stage.append(round(b + 0.03 * channel, 3))
            series["STAGE"] = stage
        if "BATTERY" in wanted:
            # Resting near 12.6 V; the panel charges it up to about 13.8 V by
            # day (less under clouds); after sunset the surface charge fades.
            fade = s.battery_fade / STEPS_PER_DAY
            jitter = noise(rng, steps, 0.01)
            volts = []
            for i in range(steps):
                rest = 12.6 - min(1.6, fade * i)
                if sun[i] > 0.0:
                    v = rest + 1.2 * min(1.0, 1.8 * sun[i]) * (1.0 - 0.6 * cloud[i])
                else:
                    v = rest + 0.25 * math.exp(-dusk[i] / 1.5) - 0.006 * dusk[i]
                volts.append(round(v + jitter[i], 2))
            series["BATTERY"] = volts
        if "RELHUM" in wanted:
            jitter = noise(rng, steps, 2.0)
            series["RELHUM"] = [100.0 if rain[i] > 0.0 else
                                float(round(min(100.0, max(15.0, 68.0 - 45.0 * wave[i] * (1.0 - 0.6 * cloud[i])
                                                            + 25.0 * cloud[i] + jitter[i]))))
                                for i in range(steps)]

        for sensor in s.sensors:
            values = list(series[sensor])
            quality = [Q_GOOD] * steps
            # A few values estimated by the data collection software.
            for _ in range(steps // 500):
                quality[rng.randrange(steps)] = Q_ESTIMATED
            if sensor == "AIRTEMP":
                k = rng.randrange(steps)
                values[k] = round(values[k] + 25.0, 1)  # a spike someone flagged
                quality[k] = Q_SUSPECT
            if s.outage:
                for k in range(*s.outage):
                    values[k] = None
                    quality[k] = Q_MISSING
            yield s, sensor, values, quality


def time_texts(first_day, steps):
    start = dt.datetime.combine(first_day, dt.time())
    return [(start + dt.timedelta(minutes=15 * i)).strftime("%Y-%m-%d %H:%M:%S")
            for i in range(steps)]


def hourly(values, quality, sensor):
    """Post-processed hourly series: rain summed, others averaged."""
    digits = {"RAIN": 1, "STAGE": 3, "BATTERY": 2, "RELHUM": 0}.get(sensor, 1)
    total = sensor == "RAIN"
    out_v, out_q = [], []
    for a, b, c, d, qa, qb, qc, qd in zip(values[0::4], values[1::4], values[2::4], values[3::4],
                                          quality[0::4], quality[1::4], quality[2::4], quality[3::4]):
        q = max(qa, qb, qc, qd)
        if q != Q_MISSING:
            v = a + b + c + d
            out_v.append(round(v if total else v / 4.0, digits))
            out_q.append(q)
            continue
        vs = [v for v in (a, b, c, d) if v is not None]
        if not vs:
            out_v.append(None)
            out_q.append(Q_MISSING)
        else:
            v = sum(vs)
            out_v.append(round(v if total else v / len(vs), digits))
            out_q.append(Q_ESTIMATED)  # made of fewer readings
    return out_v, out_q


def site_rows(stations):
    return [(s.id, s.reporting_time, s.interval, s.basin, s.district, s.city,
             COUNTRY, s.state, s.county, s.primary, s.random) for s in stations]


def sensor_rows(stations):
    return [(s.id, sensor) for s in stations for sensor in s.sensors]


def reading_batches(stations, first_day, days):
    times = time_texts(first_day, days * 96)
    hours = times[::4]
    for s, sensor, values, quality in generate(stations, first_day, days):
        pv, pq = hourly(values, quality, sensor)
        yield ("MV_DATA1", list(zip(repeat(s.id), repeat(sensor), times, values, quality)))
        yield ("MV_PPDATA1", list(zip(repeat(s.id), repeat(sensor), hours, pv, pq)))


def find_driver(name):
    for pattern in (f"/usr/lib/*/odbc/{name}", f"/usr/lib/odbc/{name}",
                    f"/usr/lib64/{name}", f"/usr/lib/{name}"):
        hits = sorted(glob.glob(pattern))
        if hits:
            return hits[0]
    sys.exit(f"make-demo: the ODBC driver {name} is not installed (apt-get install libsqliteodbc odbc-postgresql)")


def write_sqlite(path, stations, first_day, days, pg=None):
    """Writes the SQLite database; pg, when given, receives the same rows."""
    tmp = path + ".tmp"
    for p in (tmp, tmp + "-journal"):
        if os.path.exists(p):
            os.remove(p)
    db = sqlite3.connect(tmp, isolation_level=None)
    db.execute("PRAGMA journal_mode=OFF")
    db.execute("PRAGMA synchronous=OFF")
    db.execute("PRAGMA cache_size=-65536")
    db.execute("BEGIN")
    for ddl in SCHEMA:
        db.execute(ddl)
    db.execute(readings_ddl("MV_DATA1", "VARCHAR(19)"))
    db.execute(readings_ddl("MV_PPDATA1", "VARCHAR(19)"))
    db.executemany("INSERT INTO MV_SITES VALUES (?,?,?,?,?,?,?,?,?,?,?)", site_rows(stations))
    db.executemany("INSERT INTO MV_SITESENSORS VALUES (?,?)", sensor_rows(stations))
    counts = {"MV_DATA1": 0, "MV_PPDATA1": 0}
    for table, rows in reading_batches(stations, first_day, days):
        db.executemany(f"INSERT INTO {table} VALUES (?,?,?,?,?)", rows)
        counts[table] += len(rows)
        if pg:
            pg.readings(table, rows)
    for ddl in INDEXES:
        db.execute(ddl)
    db.execute("COMMIT")
    db.execute("PRAGMA analysis_limit=2000")  # statistics from a sample: enough for the planner
    db.execute("ANALYZE")
    db.close()
    os.replace(tmp, path)
    return counts


def write_odbc_files(directory, db_path):
    driver = find_driver("libsqlite3odbc.so")
    with open(os.path.join(directory, "odbcinst.ini"), "w") as f:
        f.write(f"[SQLite3]\nDescription=SQLite 3 ODBC driver\nDriver={driver}\n")
    with open(os.path.join(directory, "odbc.ini"), "w") as f:
        # StepAPI=1 streams rows; without it the driver loads the whole
        # result into memory before the first fetch.
        f.write("[MVDEMO]\nDescription=MV demo station network (SQLite)\n"
                f"Driver=SQLite3\nDatabase={db_path}\nTimeout=5000\nStepAPI=1\n")


def copy_reports(directory):
    here = os.path.dirname(os.path.abspath(__file__))
    # The source tree keeps them in rpengine/demo; the installed demo beside
    # this script in reports/.
    source = os.path.join(here, "..", "rpengine", "demo")
    if not os.path.isdir(source):
        source = os.path.join(here, "reports")
    files = sorted(glob.glob(os.path.join(source, "*.xml")))
    if not files:
        return 0
    target = os.path.join(directory, "reports")
    os.makedirs(target, exist_ok=True)
    for f in files:
        shutil.copy2(f, target)
    return len(files)


def pg_text(v):
    if v is None:
        return "\\N"
    if isinstance(v, float):
        return repr(v)
    return str(v)


class PgScript:
    """A psql script that creates and fills the same tables. READING_TIME is a
    real timestamp column there, as a PostgreSQL site would have it."""

    def __init__(self, out, stations):
        self.w = out.write
        w = self.w
        w("\\set ON_ERROR_STOP on\nSET client_min_messages = warning;\nBEGIN;\n")
        for table in ("MV_PPDATA1", "MV_DATA1", "MV_SITESENSORS", "MV_SITES"):
            w(f"DROP TABLE IF EXISTS {table};\n")
        for ddl in SCHEMA:
            w(ddl + ";\n")
        w(readings_ddl("MV_DATA1", "TIMESTAMP(0)") + ";\n")
        w(readings_ddl("MV_PPDATA1", "TIMESTAMP(0)") + ";\n")
        for table, rows in (("MV_SITES", site_rows(stations)), ("MV_SITESENSORS", sensor_rows(stations))):
            w(f"COPY {table} FROM stdin;\n")
            for r in rows:
                w("\t".join(pg_text(v) for v in r) + "\n")
            w("\\.\n")

    def readings(self, table, rows):
        self.w(f"COPY {table} FROM stdin;\n")
        self.w("".join(f"{a}\t{b}\t{c}\t{pg_text(d)}\t{e}\n" for a, b, c, d, e in rows))
        self.w("\\.\n")

    def finish(self):
        for ddl in INDEXES:
            self.w(ddl + ";\n")
        self.w("COMMIT;\nANALYZE MV_SITES, MV_SITESENSORS, MV_DATA1, MV_PPDATA1;\n")


def finish_pg_script(pg, out, name):
    """Ends the psql script and, written to a file, puts it under its name."""
    pg.finish()
    if out is not sys.stdout:
        out.close()
        os.replace(name + ".tmp", name)


def main():
    ap = argparse.ArgumentParser(prog="make-demo", description=__doc__.split("\n\n")[0])
    ap.add_argument("dir", nargs="?", help="folder to write into (created when missing)")
    ap.add_argument("--bench", action="store_true", help="200 stations x 5 sensors x 30 days")
    ap.add_argument("--end", help="last day of readings, YYYY-MM-DD (default: today)")
    ap.add_argument("--days", type=int, help="number of days of readings")
    ap.add_argument("--stations", type=int, help="number of stations")
    ap.add_argument("--sensors", type=int, help="sensors per station (1 to 5)")
    ap.add_argument("--pg-script", metavar="FILE",
                    help="also write a psql script that loads the same data into PostgreSQL "
                         "('-': standard output, and no SQLite database without DIR)")
    a = ap.parse_args()

    stations_n, sensors_n, days = (200, 5, 30) if a.bench else (20, 4, 14)
    stations_n = a.stations or stations_n
    sensors_n = a.sensors or sensors_n
    days = a.days or days
    if not 1 <= sensors_n <= len(SENSORS) or stations_n < 1 or days < 1:
        ap.error("--stations and --days must be positive, --sensors 1 to 5")
    try:
        end = dt.date.fromisoformat(a.end) if a.end else dt.date.today()
    except ValueError:
        ap.error(f"--end '{a.end}' is not a date of the form YYYY-MM-DD")
    first_day = end - dt.timedelta(days=days - 1)
    stations = make_stations(stations_n, sensors_n)

    pg_out = None
    if a.pg_script:
        pg_out = sys.stdout if a.pg_script == "-" else open(a.pg_script + ".tmp", "w")
    pg = PgScript(pg_out, stations) if pg_out else None
    if not a.dir and not pg:
        ap.error("the folder to write into is missing")
    try:
        if not a.dir:
            for table, rows in reading_batches(stations, first_day, days):
                pg.readings(table, rows)
            finish_pg_script(pg, pg_out, a.pg_script)
            return
        directory = os.path.abspath(a.dir)
        os.makedirs(directory, exist_ok=True)
        db_path = os.path.join(directory, "mvdemo.db")
        counts = write_sqlite(db_path, stations, first_day, days, pg)
        if pg:
            finish_pg_script(pg, pg_out, a.pg_script)
    except BaseException:
        # A script cut short leaves nothing behind under either name.
        if pg_out is not None and pg_out is not sys.stdout:
            pg_out.close()
            if os.path.exists(a.pg_script + ".tmp"):
                os.remove(a.pg_script + ".tmp")
        raise
    write_odbc_files(directory, db_path)
    reports = copy_reports(directory)
    print(f"make-demo: {db_path}: {stations_n} stations, {len(sensor_rows(stations))} sensors, "
          f"{counts['MV_DATA1']} readings, {counts['MV_PPDATA1']} hourly values, "
          f"{first_day} to {end}; {reports} report definitions")
    print(f"  export ODBCSYSINI={directory} ODBCINI={directory}/odbc.ini   # data source MVDEMO")


if __name__ == "__main__":
    main()
