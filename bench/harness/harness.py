"""Shared machinery of the side-by-side benchmarks: a private PostgreSQL cluster, the DuckDB and SQLite
drivers, the hook for our own engine, peak-memory measurement and the result table.

Every peer measures the same thing: the wall time of the timed statements (the query that materialises
the result plus the count and checksum over it) with the data already loaded, over several runs
(median), and the peak resident memory of the process that did the work.
"""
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
        Returns (seconds, check row as strings, peak KiB)."""
        lines = ["SELECT extract(epoch FROM clock_timestamp()) AS t0 \\gset", timed_sql.strip(),
                 "\\echo CHECK", check_sql.strip(),
                 "\\echo ELAPSED", "SELECT extract(epoch FROM clock_timestamp()) - :t0;"]
        if export_sql:
            lines.append("\\copy (%s) TO %s WITH (FORMAT csv, HEADER)" % (
                " ".join(export_sql.split()).rstrip(";"), quote_literal(export_to)))
        lines += ["\\echo STATUS", "SELECT pg_read_file('/proc/self/status');"]
        out = self.psql_text("\n".join(lines) + "\n")
        sections = split_sections(out)
        seconds = float(sections["ELAPSED"][0])
        check = sections["CHECK"][0].split(",")
        peak = 0
        for line in sections["STATUS"]:
            if line.startswith("VmHWM:"):
                peak = int(line.split()[1])
        return seconds, check, peak


def quote_literal(text):
    return "'" + text.replace("'", "''") + "'"


def split_sections(out):
    sections, current = {}, None
    for line in out.splitlines():
        if line in ("CHECK", "ELAPSED", "STATUS"):
            current = line
            sections[current] = []
        elif current and line.strip():
            sections[current].append(line)
    return sections


def run_duckdb(threads, runs, setup, timed, check, drop, export=None, export_to=None, temp=None):
    """Runs the DuckDB driver in its own process. Returns (result dict, peak KiB of the process)."""
    argv = ["node", os.path.join(HERE, "duckdb_run.mjs"), "--threads", str(threads), "--runs", str(runs)]
    for f in setup:
        argv += ["--setup", f]
    argv += ["--timed", timed, "--check", check, "--drop", drop]
    if export:
        argv += ["--export", export, "--export-to", export_to]
    if temp:
        argv += ["--temp", temp]
    _, peak, out = run_measured(argv, cwd=HERE)
    return json.loads(out.strip().splitlines()[-1]), peak


def run_sqlite(db, runs, timed_sql, check_sql, export_sql=None, export_to=None):
    """Runs the timed statements in a fresh sqlite3 process per run, timed by the shell's own timer.
    Returns (times, check row as strings, peak KiB over the runs, version)."""
    sqlite = shutil.which("sqlite3")
    version = subprocess.run([sqlite, "--version"], capture_output=True, text=True).stdout.split()[0]
    times, peak, check = [], 0, None
    for run in range(runs):
        script = ["PRAGMA temp_store = MEMORY;", "PRAGMA cache_size = -2000000;", ".mode csv",
                  ".print BEGIN", ".timer on", timed_sql.strip(), ".print CHECK", check_sql.strip(), ".timer off"]
        if run == 0 and export_sql:
            script += [".headers on", ".output %s" % export_to, export_sql.strip().rstrip(";") + ";", ".output stdout"]
        with tempfile.NamedTemporaryFile("w", suffix=".sql") as sf:
            sf.write("\n".join(script) + "\n")
            sf.flush()
            _, kib, out = run_measured([sqlite, "-batch", "-bail", db, ".read %s" % sf.name])
        seconds, section = 0.0, None
        for line in out.splitlines():
            if line.startswith("Run Time: real"):
                seconds += float(line.split()[3])
            elif line in ("BEGIN", "CHECK"):
                section = line
            elif section == "CHECK" and line.strip():
                check = line.split(",")
        times.append(seconds)
        peak = max(peak, kib)
    return times, check, peak, version


def run_ours(command, runs, env_extra, out_path):
    """Runs our engine's command `runs` times. The command reads $BENCH_DATA and writes $BENCH_OUT
    ({data}, {out} and {work} in the command are replaced by the same paths); it runs in the
    repository root. When it prints a line Q1_SECONDS=<seconds> (or BENCH_SECONDS=), that is the
    measured time of the run, else the command's wall time."""
    times, peaks = [], []
    for run in range(runs):
        env = dict(os.environ)
        env.update(env_extra)
        env["BENCH_OUT"] = out_path if run == 0 else out_path + ".run%d" % run
        cmd = command.replace("{data}", shlex.quote(env["BENCH_DATA"])).replace(
            "{out}", shlex.quote(env["BENCH_OUT"])).replace("{work}", shlex.quote(env.get("BENCH_WORK", "")))
        wall, peak, out = run_measured(["bash", "-c", cmd], env=env, cwd=REPO)
        m = re.findall(r"^(?:Q1|BENCH)_SECONDS=([0-9.eE+-]+)\s*$", out, re.M)
        times.append(float(m[-1]) if m else wall)
        peaks.append(peak)
        if run > 0 and os.path.exists(env["BENCH_OUT"]):
            os.remove(env["BENCH_OUT"])
    return times, max(peaks)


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


def format_table(rows, reference_key, reference_label):
    """rows: dicts with system, key, threads, times, peak_kib, cells, checksum, verdict. Ratios are
    median times over the median of the row whose key is reference_key."""
    ref = next((r for r in rows if r["key"] == reference_key), None)
    head = ["system", "threads", "median s", "min s", "runs", "vs " + reference_label, "peak MiB", "cells",
            "checksum", "check"]
    body = []
    for r in rows:
        med = median(r["times"])
        ratio = med / median(ref["times"]) if ref and ref["times"] else float("nan")
        body.append([r["system"], str(r["threads"]), "%.3f" % med, "%.3f" % (min(r["times"]) if r["times"] else float("nan")),
                     str(len(r["times"])), "%.2f" % ratio, "%.0f" % (r["peak_kib"] / 1024.0),
                     str(r["cells"]), r["checksum"], r["verdict"]])
    widths = [max(len(x) for x in col) for col in zip(head, *body)]
    lines = ["| " + " | ".join(h.ljust(w) for h, w in zip(head, widths)) + " |",
             "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    lines += ["| " + " | ".join(c.ljust(w) for c, w in zip(row, widths)) + " |" for row in body]
    return "\n".join(lines)
