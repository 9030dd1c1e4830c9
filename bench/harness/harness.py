"""Shared machinery of the side-by-side benchmarks: a private PostgreSQL cluster, the DuckDB and SQLite
drivers, the hook for our own engine, peak-memory measurement and the result table.

Every peer measures the same thing: the wall time of the timed statements (the query that materialises
the result plus the count and checksum over it) with the data already loaded, the CPU time (user and
system) of the process that did the work over the same span, and its peak resident memory. The
systems' runs are interleaved (run 1 of each system, then run 2 of each, the order turned by one
every round, see interleave), each run records the load average before and after it, and the table
gives the median of the runs with their range.
"""
import itertools
import json
import os
import re
import shlex
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
TIME_BIN = "/usr/bin/time"


def log(text):
    print(text, file=sys.stderr, flush=True)


def run_measured(argv, env=None, cwd=None, stdout_path=None):
    """Runs argv under GNU time. Returns (wall seconds, peak RSS in KiB, stdout text)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as tf:
        cmd = [TIME_BIN, "-f", "%M", "-o", tf.name] + list(argv)
        t0 = time.perf_counter()
        if stdout_path:
            with open(stdout_path, "w") as out:
                proc = subprocess.run(cmd, env=env, cwd=cwd, stdout=out, text=True)
            text = open(stdout_path).read()
        else:
            proc = subprocess.run(cmd, env=env, cwd=cwd, stdout=subprocess.PIPE, text=True)
            text = proc.stdout
        wall = time.perf_counter() - t0
        if proc.returncode != 0:
            raise RuntimeError("command failed with status %d: %s" % (proc.returncode, " ".join(argv)))
        lines = [l for l in tf.read().splitlines() if l.strip().isdigit()]
        peak = int(lines[-1]) if lines else 0
    return wall, peak, text


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pg_bindir():
    for version in ("17", "16", "15", "14", "13"):
        d = "/usr/lib/postgresql/%s/bin" % version
        if os.path.exists(os.path.join(d, "initdb")):
            return d
    found = shutil.which("initdb")
    if found:
        return os.path.dirname(os.path.realpath(found))
    raise RuntimeError("PostgreSQL server binaries not found (Debian package postgresql)")


class PgCluster:
    """A throw-away PostgreSQL cluster on 127.0.0.1, owned by an unprivileged user when run as root.

    Single-threaded execution (no parallel workers), durability off (a benchmark cluster), and a
    work_mem large enough for the hash aggregates to stay in memory unless asked otherwise.
    """

    def __init__(self, work_mem="2GB", temp_buffers="256MB"):
        self.bindir = pg_bindir()
        self.port = free_port()
        self.root = tempfile.mkdtemp(prefix="voq-pg-")
        self.datadir = os.path.join(self.root, "data")
        self.logfile = os.path.join(self.root, "server.log")
        self.user_prefix = []
        if os.geteuid() == 0:
            import pwd
            owner = "postgres"
            try:
                pw = pwd.getpwnam(owner)
            except KeyError:
                raise RuntimeError("running as root needs the postgres user (Debian package postgresql)")
            os.chown(self.root, pw.pw_uid, pw.pw_gid)
            os.chmod(self.root, 0o700)
            self.user_prefix = ["runuser", "-u", owner, "--"]
        self.settings = {
            "max_parallel_workers_per_gather": "0", "work_mem": work_mem, "temp_buffers": temp_buffers,
            "shared_buffers": "512MB", "fsync": "off", "synchronous_commit": "off",
            "full_page_writes": "off", "max_wal_size": "8GB", "listen_addresses": "127.0.0.1",
        }
        self.version = None

    def _server(self, *args):
        subprocess.run(self.user_prefix + list(args), check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)

    def start(self):
        self._server(os.path.join(self.bindir, "initdb"), "-D", self.datadir, "--no-locale", "-E", "UTF8",
                     "--auth=trust", "-U", "postgres")
        options = "-k /tmp -h 127.0.0.1 -p %d " % self.port + " ".join(
            "-c %s=%s" % kv for kv in self.settings.items())
        self._server(os.path.join(self.bindir, "pg_ctl"), "-D", self.datadir, "-l", self.logfile,
                     "-o", options, "-w", "start")
        self.psql_text("CREATE DATABASE bench;", db="postgres")
        self.version = self.psql_text("SHOW server_version;").strip()
        return self

    def stop(self):
        try:
            if os.path.exists(os.path.join(self.datadir, "postmaster.pid")):
                self._server(os.path.join(self.bindir, "pg_ctl"), "-D", self.datadir, "-m", "fast", "-w",
                             "stop")
        finally:
            shutil.rmtree(self.root, ignore_errors=True)

    def psql_argv(self, db="bench"):
        return [shutil.which("psql") or os.path.join(self.bindir, "psql"), "-X", "-q", "-A", "-t",
                "-F", ",", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p", str(self.port), "-U", "postgres",
                "-d", db]

    def psql_text(self, script, db="bench"):
        proc = subprocess.run(self.psql_argv(db), input=script, text=True, capture_output=True)
        if proc.returncode != 0:
            raise RuntimeError("psql failed: %s" % proc.stderr.strip())
        return proc.stdout

    def timed_run(self, timed_sql, check_sql, export_sql=None, export_to=None):
        """One session: timed statements and check, optional export, then the backend's peak RSS.
        Returns (seconds, check row as strings, peak KiB); the backend's CPU seconds over the timed
        statements (user and system, in clock ticks) are left in last_cpu."""
        lines = ["\\echo STAT0", "SELECT pg_read_file('/proc/self/stat');",
                 "SELECT extract(epoch FROM clock_timestamp()) AS t0 \\gset", timed_sql.strip(),
                 "\\echo CHECK", check_sql.strip(),
                 "\\echo ELAPSED", "SELECT extract(epoch FROM clock_timestamp()) - :t0;",
                 "\\echo STAT1", "SELECT pg_read_file('/proc/self/stat');"]
        if export_sql:
            lines.append("\\copy (%s) TO %s WITH (FORMAT csv, HEADER)" % (
                " ".join(export_sql.split()).rstrip(";"), quote_literal(export_to)))
        lines += ["\\echo STATUS", "SELECT pg_read_file('/proc/self/status');"]
        out = self.psql_text("\n".join(lines) + "\n")
        sections = split_sections(out)
        seconds = float(sections["ELAPSED"][0])
        self.last_cpu = stat_cpu_seconds(sections["STAT1"][0]) - stat_cpu_seconds(sections["STAT0"][0])
        check = sections["CHECK"][0].split(",")
        peak = 0
        for line in sections["STATUS"]:
            if line.startswith("VmHWM:"):
                peak = int(line.split()[1])
        return seconds, check, peak


def quote_literal(text):
    return "'" + text.replace("'", "''") + "'"


def stat_cpu_seconds(stat_line):
    """User plus system CPU seconds from a /proc/<pid>/stat line."""
    fields = stat_line[stat_line.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def split_sections(out):
    sections, current = {}, None
    for line in out.splitlines():
        if line in ("CHECK", "ELAPSED", "STATUS", "STAT0", "STAT1"):
            current = line
            sections[current] = []
        elif current and line.strip():
            sections[current].append(line)
    return sections


def check_rows(rows, outputs, reference, result_dir, rtol, on_ours=None, levels_dir=None):
    """Compares each row's result file with the reference's (compare.compare, rtol) and sets its
    verdict: oracle, AGREE, DIFFER, BAD FILE or unchecked. on_ours(row, stats) is called for rows whose
    key starts with "ours"; levels_dir is handed to compare. Returns one report line per compared row."""
    import compare  # noqa: E402  (beside this file)
    report = []
    for row in rows:
        key = row["key"]
        if key == reference:
            row["verdict"] = "oracle"
            continue
        if key not in outputs or reference is None:
            row["verdict"] = row["verdict"] or "unchecked"
            continue
        log_path = os.path.join(result_dir, "compare-%s.txt" % key)
        with open(log_path, "w") as logf:
            try:
                stats = compare.compare(outputs[reference], outputs[key], rtol, levels_dir, 10, logf)
                row["verdict"] = "AGREE" if stats["agree"] else "DIFFER"
                if key.startswith("ours") and on_ours:
                    on_ours(row, stats)
            except compare.BadInput as e:
                print("bad result file: %s" % e, file=logf)
                row["verdict"] = "BAD FILE"
        report.append("%s against %s: %s" % (key, reference, open(log_path).read().strip().splitlines()[-1]))
    return report


def median(values):
    return statistics.median(values) if values else float("nan")

# ---------------------------------------------------------------------------------------------
# Interleaved runs. A runner is one system: start() loads and prepares (not timed), run(i) does one
# timed run and returns {"wall": s, "cpu": s or None, "check": row or None, "peak_kib": KiB}, stop()
# ends it (and may report the peak memory); a runner with max_runs set takes at most that many runs.
# interleave() runs them side by side and fills the rows.


def loadavg():
    """The 1-minute load average of the machine."""
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


class SqliteRunner:
    """A fresh sqlite3 process per run on a loaded database file; times from the shell's timer
    (real, and user plus system for the CPU)."""

    def __init__(self, key, db, timed_sql, check_sql, export_sql=None, export_to=None):
        self.key, self.threads = key, 1
        self.db, self.timed_sql, self.check_sql = db, timed_sql, check_sql
        self.export_sql, self.export_to = export_sql, export_to
        self.sqlite = shutil.which("sqlite3")
        version = subprocess.run([self.sqlite, "--version"], capture_output=True, text=True).stdout.split()[0]
        self.system = "SQLite %s" % version

    def start(self):
        pass

    def run(self, index):
        script = ["PRAGMA temp_store = MEMORY;", "PRAGMA cache_size = -2000000;", ".mode csv",
                  ".print BEGIN", ".timer on", self.timed_sql.strip(), ".print CHECK", self.check_sql.strip(),
                  ".timer off"]
        if index == 0 and self.export_sql:
            script += [".headers on", ".output %s" % self.export_to,
                       self.export_sql.strip().rstrip(";") + ";", ".output stdout"]
        with tempfile.NamedTemporaryFile("w", suffix=".sql") as sf:
            sf.write("\n".join(script) + "\n")
            sf.flush()
            _, kib, out = run_measured([self.sqlite, "-batch", "-bail", self.db, ".read %s" % sf.name])
        wall, cpu, section, check = 0.0, 0.0, None, None
        for line in out.splitlines():
            if line.startswith("Run Time: real"):
                parts = line.split()
                wall += float(parts[3])
                cpu += float(parts[5]) + float(parts[7])
            elif line in ("BEGIN", "CHECK"):
                section = line
            elif section == "CHECK" and line.strip():
                check = line.split(",")
        return {"wall": wall, "cpu": cpu, "check": check, "peak_kib": kib}

    def stop(self):
        return 0


class PgRunner:
    """Timed runs on a started PgCluster holding the loaded data, one session per run; CPU time is the
    backend's."""

    def __init__(self, key, pg, timed_sql, check_sql, export_sql=None, export_to=None):
        self.key, self.threads, self.system = key, 1, "PostgreSQL %s" % pg.version.split()[0]
        self.pg, self.timed_sql, self.check_sql = pg, timed_sql, check_sql
        self.export_sql, self.export_to = export_sql, export_to

    def start(self):
        pass

    def run(self, index):
        export = self.export_sql if index == 0 else None
        seconds, check, kib = self.pg.timed_run(self.timed_sql, self.check_sql, export, self.export_to)
        return {"wall": seconds, "cpu": self.pg.last_cpu, "check": check, "peak_kib": kib}

    def stop(self):
        return 0


class DuckRunner:
    """The DuckDB driver, started with its tables loaded (untimed) and asked for one run on its
    stdin. A driver ends after its run: DuckDB keeps the memory of its last query, as much as 16 GB
    of the consolidation at 3,500,000 leaves, and a driver kept between runs would hold it while the
    other systems run theirs. The next run starts a new driver; the first is started by start(), so
    that a driver that cannot load its tables fails before any run. CPU time is the whole process's
    over the run (every thread)."""

    def __init__(self, key, threads, setup, timed, check, drop, export=None, export_to=None, temp=None):
        self.key, self.threads, self.system = key, threads, "DuckDB"
        argv = ["node", os.path.join(HERE, "duckdb_run.mjs"), "--threads", str(threads), "--serve", "1"]
        for f in setup:
            argv += ["--setup", f]
        argv += ["--timed", timed, "--check", check, "--drop", drop]
        if temp:
            argv += ["--temp", temp]
        self.argv, self.export = argv, (["--export", export, "--export-to", export_to] if export else [])
        self.proc, self.timefile, self.peak_kib = None, None, 0

    def _launch(self, export):
        self.timefile = tempfile.NamedTemporaryFile("r", suffix=".time")
        argv = self.argv + (self.export if export else [])
        self.proc = subprocess.Popen([TIME_BIN, "-f", "%M", "-o", self.timefile.name] + argv, cwd=HERE,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.system = "DuckDB %s" % self._reply()["version"]

    def start(self):
        self._launch(export=True)  # the first run writes the export

    def _reply(self):
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("the DuckDB driver ended early (status %s)" % self.proc.wait())
        return json.loads(line)

    def run(self, index):
        if self.proc is None:
            self._launch(export=False)
        self.proc.stdin.write("run\n")
        self.proc.stdin.flush()
        r = self._reply()
        self._end()
        return {"wall": r["seconds"], "cpu": r["cpu_seconds"], "check": r["check"], "peak_kib": 0}

    def _end(self):
        """Ends the driver; its peak memory goes into peak_kib. Raises RuntimeError if it failed."""
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.close()
        except OSError:  # the driver ended already (killed when out of memory, say): its status says so
            pass
        status = self.proc.wait()
        lines = [l for l in self.timefile.read().splitlines() if l.strip().isdigit()]
        self.timefile.close()
        self.proc = None
        if lines:
            self.peak_kib = max(self.peak_kib, int(lines[-1]))
        if status != 0:
            raise RuntimeError("the DuckDB driver failed with status %d" % status)

    def stop(self):
        if self.proc is not None:
            self._end()
        return self.peak_kib


class OursRunner:
    """Our engine's command, run through bash in the repository root. It reads $BENCH_DATA and writes
    $BENCH_OUT ({data}, {out} and {work} in the command are replaced by the same paths; only the first
    run's result file is kept). A run's time is the figure it prints (Q1_SECONDS= or BENCH_SECONDS=,
    and Q1_CPU_SECONDS= or BENCH_CPU_SECONDS= for its CPU time), else the whole command's wall and
    CPU time. threads is what the table's threads column shows (consolidation_threads() for our
    consolidation)."""

    def __init__(self, key, system, command, env_extra, out_path, threads=1):
        self.key, self.threads, self.system = key, threads, system
        self.command, self.env_extra, self.out_path = command, env_extra, out_path

    def start(self):
        pass

    def run(self, index):
        env = dict(os.environ)
        env.update(self.env_extra)
        env["BENCH_OUT"] = self.out_path if index == 0 else self.out_path + ".run%d" % index
        cmd = self.command.replace("{data}", shlex.quote(env["BENCH_DATA"])).replace(
            "{out}", shlex.quote(env["BENCH_OUT"])).replace("{work}", shlex.quote(env.get("BENCH_WORK", "")))
        before = os.times()
        wall, peak, out = run_measured(["bash", "-c", cmd], env=env, cwd=REPO)
        after = os.times()
        if index > 0 and os.path.exists(env["BENCH_OUT"]):
            os.remove(env["BENCH_OUT"])
        timed = re.findall(r"^(?:Q1|BENCH)_SECONDS=([0-9.eE+-]+)\s*$", out, re.M)
        cpu = re.findall(r"^(?:Q1|BENCH)_CPU_SECONDS=([0-9.eE+-]+)\s*$", out, re.M)
        if timed:
            return {"wall": float(timed[-1]), "cpu": float(cpu[-1]) if cpu else None, "check": None,
                    "peak_kib": peak, "output": out}
        process_cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
        return {"wall": wall, "cpu": process_cpu, "check": None, "peak_kib": peak, "output": out}

    def stop(self):
        return 0


def consolidation_threads(command, env=None):
    """The threads our consolidation runs on for command: the VOQ_CONSOLIDATION_THREADS=N it or env
    sets, the machine's cores when that is 0 or unset; 1 for a command that does not run our
    consolidation program (bench/consolidation/ours or consolidation_ours), such as a stand-in."""
    if "consolidation_ours" not in command and "consolidation/ours" not in command:
        return 1
    found = re.findall(r"\bVOQ_CONSOLIDATION_THREADS=(\d+)", command)
    value = found[-1] if found else (env if env is not None else os.environ).get("VOQ_CONSOLIDATION_THREADS", "0")
    try:
        n = int(value)
    except ValueError:
        n = 0
    return n if n > 0 else os.cpu_count()


def unchecked_note(rows):
    """The line to print when results were not compared, or None: a run without the comparison must
    say so, since its cells and checksums are each system's own."""
    if any(r.get("verdict") in ("oracle", "AGREE", "DIFFER", "BAD FILE") for r in rows):
        return None
    return ("NOT CHECKED: no result was compared cell by cell (--no-check, or no reference system); the "
            "cells and checksums are each system's own, compare them before trusting the times.")


def interleave(runners, runs):
    """Starts every runner, then does `runs` rounds of one run per runner, the order turned by one
    each round (A B C, B C A, C A B, ...), and stops them. Returns one row per runner: system, key,
    threads, times (wall), cpu, loads ((before, after) per run), peak_kib, check (the last check
    row), outputs (what each run printed, ours only) and verdict ("FAILED" if a run failed; such a
    runner takes no further runs)."""
    rows = []
    for r in runners:
        row = {"system": r.system, "key": r.key, "threads": r.threads, "times": [], "cpu": [], "loads": [],
               "span": [], "peak_kib": 0, "check": None, "outputs": [], "verdict": ""}
        try:
            log("%s: starting" % r.key)
            r.start()
            row["system"] = r.system
        except (RuntimeError, subprocess.CalledProcessError) as e:
            log("  %s" % e)
            row["verdict"] = "FAILED"
        rows.append(row)
    try:
        run_rounds(runners, rows, runs)
    finally:
        for r, row in zip(runners, rows):
            try:
                row["peak_kib"] = max(row["peak_kib"], r.stop())
            except RuntimeError as e:
                log("  %s" % e)
                row["verdict"] = "FAILED"
    return rows


def run_rounds(runners, rows, runs):
    live = list(range(len(runners)))
    for index in range(runs):
        order = live[index % len(live):] + live[:index % len(live)] if live else []
        for i in order:
            limit = getattr(runners[i], "max_runs", None)
            if rows[i]["verdict"] == "FAILED" or (limit is not None and len(rows[i]["times"]) >= limit):
                continue
            before = loadavg()
            started = time.time()
            try:
                res = runners[i].run(index)
            except RuntimeError as e:
                log("  %s run %d: %s" % (runners[i].key, index + 1, e))
                rows[i]["verdict"] = "FAILED"
                continue
            after = loadavg()
            row = rows[i]
            row["times"].append(res["wall"])
            row["cpu"].append(res["cpu"])
            row["loads"].append((before, after))
            row["span"].append((started, time.time()))
            row["peak_kib"] = max(row["peak_kib"], res["peak_kib"])
            if res.get("check") is not None:
                row["check"] = res["check"]
            if "output" in res:
                row["outputs"].append(res["output"])
            log("  run %d %s: %.3f s wall, %s CPU, load %.1f to %.1f" % (
                index + 1, row["key"], res["wall"], "-" if res["cpu"] is None else "%.3f s" % res["cpu"],
                before, after))


def spread(values):
    """'median (min to max)' of the values, or '-' when there are none."""
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    return "%.3f (%.3f to %.3f)" % (median(values), min(values), max(values))


def load_range(rows):
    loads = [x for r in rows for pair in r.get("loads", []) for x in pair]
    return (min(loads), max(loads)) if loads else (float("nan"), float("nan"))


def time_span(rows):
    """(first start, last end) of the rows' runs in seconds since the epoch, or None."""
    spans = [s for r in rows for s in r.get("span", [])]
    return (min(s[0] for s in spans), max(s[1] for s in spans)) if spans else None


def load_lines(rows):
    """The 1-minute load average before and after every run, per system in round order."""
    parts = []
    for r in rows:
        if r.get("loads"):
            threads = r.get("threads", 1)
            parts.append("%s (%d thread%s) %s" % (r["system"], threads, "" if threads == 1 else "s",
                                                  ", ".join("%.1f to %.1f" % pair for pair in r["loads"])))
    return ["Load average (1 min) before and after each run, round by round: " + "; ".join(parts) + "."] if parts else []


def machine_text(span=None):
    """The machine a figure was measured on and when: CPU model, cores, memory, the UTC date and time
    (the span of the runs when given, else now), and the 1-minute load average now."""
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    memory = ""
    try:
        with open("/proc/meminfo") as f:
            kib = int(f.readline().split()[1])
        memory = ", %.0f GiB of memory" % (kib / 1024.0 / 1024.0)
    except (OSError, ValueError, IndexError):
        pass
    if span:
        when = "runs from %s to %s" % (time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(span[0])),
                                       time.strftime("%H:%M:%S UTC", time.gmtime(span[1])))
    else:
        when = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime())
    return "Machine: %s, %d cores%s; %s; load average (1 min) now %.1f." % (
        model, os.cpu_count(), memory, when, loadavg())


def peer_scaling(rows, one_key, many_key, label):
    """How much faster a peer ran on many threads than on one in the same rounds (its own scaling, which
    tells a machine's effect from ours), or None when either run is missing."""
    one = next((r for r in rows if r["key"] == one_key and r["times"]), None)
    many = next((r for r in rows if r["key"] == many_key and r["times"]), None)
    if not one or not many:
        return None
    a = [v for v in one["times"] if v is not None]
    b = [v for v in many["times"] if v is not None]
    if not a or not b or median(b) <= 0:
        return None
    rounds = [x / y for x, y in zip(one["times"], many["times"]) if x is not None and y]
    return ("%s on %d threads ran %.1f times as fast as on one (%s-%d over %s-1: medians, wall; rounds %.1f to "
            "%.1f), on this machine in these rounds." % (label, many["threads"], median(a) / median(b), label,
                                                          many["threads"], label, min(rounds), max(rounds)))


def format_table(rows, reference_key, reference_label):
    """rows: dicts with system, key, threads, times (wall), cpu, loads, peak_kib, cells, checksum,
    verdict. Ratios are this row's median over the median of the row whose key is reference_key, in
    wall time and in CPU time. A line under the table gives the load average over the runs."""
    ref = next((r for r in rows if r["key"] == reference_key), None)

    def ratio(r, field):
        mine = [v for v in r.get(field, []) if v is not None]
        theirs = [v for v in (ref.get(field, []) if ref else []) if v is not None]
        return "%.2f" % (median(mine) / median(theirs)) if mine and theirs and median(theirs) > 0 else "-"

    head = ["system", "threads", "wall s, median (range)", "CPU s, median (range)", "runs",
            "vs " + reference_label + " (wall)", "(CPU)", "peak MiB", "cells", "checksum", "check"]
    body = []
    for r in rows:
        body.append([r["system"], str(r["threads"]), spread(r["times"]), spread(r.get("cpu", [])),
                     str(len(r["times"])), ratio(r, "times"), ratio(r, "cpu"), "%.0f" % (r["peak_kib"] / 1024.0),
                     "-" if r["cells"] is None else str(r["cells"]), r["checksum"], r["verdict"]])
    widths = [max(len(x) for x in col) for col in zip(head, *body)]
    lines = ["| " + " | ".join(h.ljust(w) for h, w in zip(head, widths)) + " |",
             "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    lines += ["| " + " | ".join(c.ljust(w) for c, w in zip(row, widths)) + " |" for row in body]
    low, high = load_range(rows)
    lines.append("")
    lines.append("Runs interleaved (one run of each system per round, the order turned each round); "
                 "load average (1 min) %.1f to %.1f on %d cores over the runs." % (low, high, os.cpu_count()))
    lines += load_lines(rows)
    scaling = peer_scaling(rows, "duckdb1", "duckdbN", "DuckDB")
    if scaling:
        lines.append(scaling)
    lines.append(machine_text(time_span(rows)))
    return "\n".join(lines)


def ratio_lines(rows, key, others):
    """One line per other system: key's median over its median, wall and CPU, with the range of the
    ratios of the runs of one round (which ran next to each other)."""
    mine = next((r for r in rows if r["key"] == key and r["times"]), None)
    lines = []
    for other in others:
        theirs = next((r for r in rows if r["key"] == other and r["times"]), None)
        if not mine or not theirs or other == key:
            continue
        parts = []
        for field, label in (("times", "wall"), ("cpu", "CPU")):
            a = [v for v in mine.get(field, []) if v is not None]
            b = [v for v in theirs.get(field, []) if v is not None]
            if not a or not b:
                continue
            rounds = [x / y for x, y in zip(mine[field], theirs[field]) if x is not None and y]
            text = "%s %.2f" % (label, median(a) / median(b))
            if rounds:
                text += " (rounds %.2f to %.2f)" % (min(rounds), max(rounds))
            parts.append(text)
        lines.append("%s / %s (%d thread%s): %s" % (key, theirs["system"], theirs["threads"],
                                                   "" if theirs["threads"] == 1 else "s", ", ".join(parts)))
    return lines


def settle_rows(rows, outputs, checksum=lambda check: "%.6g" % float(check[1])):
    """Turns each row's last check row into its cells and checksum, and leaves the result file of a
    failed system out of the comparison."""
    for row in rows:
        check = row.pop("check", None)
        row["cells"] = int(check[0]) if check else None  # unknown: the table shows "-", not 0 cells
        row["checksum"] = checksum(check) if check else ""
        if row["verdict"] == "FAILED":
            outputs.pop(row["key"], None)


def write_results(result_dir, title, table, report, meta, rows):
    """Prints the table with the report lines under it and writes table.md and results.json."""
    text = "%s\n\n%s\n" % (title, table) + ("\n" + "\n".join(report) + "\n" if report else "")
    print(text)
    with open(os.path.join(result_dir, "table.md"), "w") as f:
        f.write(text)
    with open(os.path.join(result_dir, "results.json"), "w") as f:
        json.dump({"meta": meta, "machine": machine_text(time_span(rows)), "load_average": load_range(rows), "rows": rows}, f,
                  indent=1)
    log("results in %s" % result_dir)
