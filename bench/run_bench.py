#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs every figure of the bench against the release build and prints one table (or, with
--json, one JSON object per figure and line). Started by scripts/bench, which builds first.

The long figures (memory and idle) run in the background on a loopback address of their
own while the short ones run one after another in the foreground; the client under the
long figures is nearly idle, so it does not disturb them."""
import argparse
import glob
import hashlib
import json
import math
import os
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import unicodedata

CLK_TCK = os.sysconf("SC_CLK_TCK")
QUOTE_PORT = 18080


def now_ns():
    return time.monotonic_ns()  # CLOCK_MONOTONIC, the clock the probes print


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


class Bench:
    def __init__(self, bin_dir, quick):
        self.bin = bin_dir
        self.quick = quick
        self.work = tempfile.mkdtemp(prefix="vennor-bench-")
        os.makedirs(os.path.join(self.work, "runtime"), mode=0o700, exist_ok=True)
        self.procs = []
        self.bare_procs = []  # (process, start time) of the bare dialogs the memory floor reads
        self.figures = []
        # Loopback addresses of the bench's own, apart from the tests' 127.x.y.z ones.
        base = 200 + os.getpid() % 50
        self.next_host = 1
        self.net = f"127.{base}.{os.getpid() % 250}"
        self.env = dict(os.environ)
        self.env.update({
            "QT_QPA_PLATFORM": "offscreen",
            "XDG_RUNTIME_DIR": os.path.join(self.work, "runtime"),
            "VENNOR_CONFIG": os.path.join(self.work, "no-settings.ini"),
            # The windows' journals stay in the bench's folder.
            "XDG_DATA_HOME": os.path.join(self.work, "data"),
            "XDG_STATE_HOME": os.path.join(self.work, "state"),
            # The trader's own watch list stays out of the bench.
            "XDG_CONFIG_HOME": os.path.join(self.work, "config"),
        })
        # No desktop notifications from the bench's windows: a bus address with no bus.
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.work, "no-bus")
        self.env.pop("VENNOR_AUTO_LOGIN", None)
        self.env.pop("VENNOR_SCREENSHOT", None)

    # Every window runs with the trader's features on: the journal (on by default), a watch
    # list of the 100 codes the stand-in ranks best, and alerts at any hour of the week.
    FEATURE_SETTINGS = ("AlertOutsideSessions=1",)
    WATCHED_CODES = 100

    def features(self):
        folder = os.path.join(self.work, "config", "vennor")
        out = subprocess.run([self.tool("vennor-benchlive"), "watchlist", "--folder", folder, "--count",
                              str(self.WATCHED_CODES)], env=self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True, timeout=60)
        watched = [json.loads(line)["value"] for line in out.stdout.splitlines() if line.startswith("{")]
        if out.returncode != 0 or watched != [self.WATCHED_CODES]:
            raise RuntimeError(f"the bench's watch list was not written ({out.returncode}, {watched})")

    # ---- processes ----------------------------------------------------------------------

    def address(self):
        a = f"{self.net}.{self.next_host}"
        self.next_host += 1
        return a

    def tool(self, name):
        return os.path.join(self.bin, name)

    def spawn(self, args, cwd=None, env=None, stdout=subprocess.DEVNULL):
        p = subprocess.Popen(args, cwd=cwd or self.work, env=env or self.env, stdout=stdout,
                             stderr=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def stop(self, p, sig=signal.SIGTERM):
        if p.poll() is None:
            p.send_signal(sig)
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def stop_all(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()

    @staticmethod
    def wait_port(address, port, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                with socket.create_connection((address, port), 0.2):
                    return True
            except OSError:
                time.sleep(0.02)
        raise RuntimeError(f"nothing listens on {address}:{port}")

    def feed(self, address, *args):
        # Waits for the stand-in's own "listening" line: a test connection would get frames
        # (and stamps) of its own.
        log = os.path.join(self.work, f"feed-{address}-{len(self.procs)}.log")
        with open(log, "w") as err:
            p = subprocess.Popen([self.tool("feed-server"), "--address", address, *args], cwd=self.work,
                                 env=self.env, stdout=subprocess.DEVNULL, stderr=err)
        self.procs.append(p)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with open(log) as f:
                if "listening" in f.read():
                    return p
            if p.poll() is not None:
                break
            time.sleep(0.02)
        raise RuntimeError(f"feed-server did not start on {address}")

    def quotes(self, address, *args):
        p = self.spawn([self.tool("quote-server"), "--address", address, "--port", str(QUOTE_PORT), *args])
        self.wait_port(address, QUOTE_PORT)
        return p

    def settings(self, name, address, web=True):
        path = os.path.join(self.work, name + ".ini")
        host = f"{address}:{QUOTE_PORT}"
        lines = [f"FeedServerAddress={address}", *self.FEATURE_SETTINGS]
        if web:
            lines += [f"SnapshotHost={host}", "SnapshotTokenFactor=3", "SnapshotGDivisor=7",
                      f"LimitStatsHost={host}", f"BreadthHost={host}", f"IndexQuoteHost={host}",
                      "IndexQuoteToken=0123456789abcdef0123456789abcdef"]
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("\n".join(lines) + "\n")
        return path

    def scratch(self, name):
        d = os.path.join(self.work, name)
        os.makedirs(d, exist_ok=True)
        return d

    def live(self, mode, *args, cwd=None, settings=(), wrapper=()):
        """Runs vennor-benchlive and returns its named values. `settings`: "KEY=VALUE" lines
        added to the window's settings; `wrapper`: a command the run goes through (for
        example bench/atspi-run.sh with)."""
        path = os.path.join(self.work, f"extra-{len(self.procs)}-{time.monotonic_ns()}.ini")
        with open(path, "w") as f:
            f.write("\n".join([*self.FEATURE_SETTINGS, *settings]) + "\n")
        extra = ["--settings-file", path]
        out = subprocess.run([*wrapper, self.tool("vennor-benchlive"), mode, *args, *extra], cwd=cwd or self.work,
                             env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=900)
        values = {}
        for line in out.stdout.splitlines():
            if line.startswith("{"):
                o = json.loads(line)
                values[o["name"]] = o["value"]
        return values

    # ---- figures ------------------------------------------------------------------------

    def add(self, figure, value, floor, unit, target, met, note=""):
        ratio = None
        if value is not None and floor:
            ratio = value / floor
        self.figures.append({"figure": figure, "value": value, "floor": floor, "ratio": ratio, "unit": unit,
                             "target": target, "met": met, "note": note})

    # Memory and idle: the real program, logged in, against both stand-ins at their default rates.
    def start_long(self):
        self.long_total = 60 if self.quick else 600
        self.idle_window = (20, 40) if self.quick else (120, 180)
        address = self.address()
        self.long_feed = self.feed(address)
        self.long_quotes = self.quotes(address)
        env = dict(self.env, VENNOR_CONFIG=self.settings("long", address), VENNOR_AUTO_LOGIN="1")
        self.long_client = self.spawn([self.tool("vennor")], cwd=self.scratch("long"), env=env)
        self.long_start = time.monotonic()
        self.long_samples = {}
        self.long_thread = threading.Thread(target=self.sample_long, daemon=True)
        self.long_thread.start()

    def sample_long(self):
        while not self.poll_long():
            time.sleep(0.2)

    @staticmethod
    def rss_kib(pid):
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return None

    @staticmethod
    def cpu_ticks(pid):
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime

    @staticmethod
    def thread_switches(pid):
        threads = {}
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    name = f.read().strip()
                v = n = 0
                with open(f"/proc/{pid}/task/{tid}/status") as f:
                    for line in f:
                        if line.startswith("voluntary_ctxt_switches"):
                            v = int(line.split()[1])
                        elif line.startswith("nonvoluntary_ctxt_switches"):
                            n = int(line.split()[1])
                threads[tid] = (name, v, n)
            except OSError:
                pass
        return threads

    def poll_long(self):
        """Takes the samples that are due; returns True once the run is over."""
        if not hasattr(self, "long_client"):
            return True
        t = time.monotonic() - self.long_start
        pid = self.long_client.pid
        if self.long_client.poll() is not None:
            return True
        s = self.long_samples
        if "idle_start" not in s and t >= self.idle_window[0]:
            s["idle_start"] = (time.monotonic(), self.cpu_ticks(pid), self.thread_switches(pid))
        if "idle_end" not in s and t >= self.idle_window[1]:
            s["idle_end"] = (time.monotonic(), self.cpu_ticks(pid), self.thread_switches(pid))
        if "rss_half" not in s and t >= self.long_total / 2:
            s["rss_half"] = self.rss_kib(pid)
        if "rss_end" not in s and t >= self.long_total:
            s["rss_end"] = self.rss_kib(pid)
            return True
        return False

    def journal_size(self):
        """The long run's journal once the window has gone: its log folded into the file, the
        file's size over the time its frames span."""
        path = os.path.join(self.work, "data", "vennor", "journal.sqlite")
        try:
            db = sqlite3.connect(path)
            db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
            rows, first, last = db.execute("SELECT count(*), min(at_ms), max(at_ms) FROM frame").fetchone()
            db.close()
            span = (last - first) / 1000 if rows else 0
        except sqlite3.Error as e:
            self.add("journal: size of a 4-hour trading day at default rates", None, None, "MiB", "—", None, f"failed: {e}")
            return
        if span <= 0:
            self.add("journal: size of a 4-hour trading day at default rates", None, None, "MiB", "—", None, "no frames")
            return
        per_second = os.path.getsize(path) / span
        session, day = per_second * 4 * 3600 / 2**20, per_second * 24 * 3600 / 2**20
        self.add("journal: size of a 4-hour trading day at default rates", session, None, "MiB", "—", None,
                 f"{per_second / 1024:.1f} KiB/s: the file after the long run ({rows} frames over {span:.0f} s); "
                 f"a whole day of 24 h: {day:.0f} MiB")

    def long_alert_rate(self):
        """Alerts a second in the long run's idle window, from its journal."""
        path = os.path.join(self.work, "data", "vennor", "journal.sqlite")
        s = self.long_samples
        try:
            db = sqlite3.connect(path)
            first, = db.execute("SELECT min(at_ms) FROM frame WHERE kind = 1000").fetchone()
            lo, hi = (first or 0) + 1000 * (self.idle_window[0] - 1), (first or 0) + 1000 * (self.idle_window[1] + 1)
            count, = db.execute("SELECT count(*) FROM frame WHERE kind = 2003 AND at_ms BETWEEN ? AND ?", (lo, hi)).fetchone()
            db.close()
        except sqlite3.Error:
            return 0.0
        return count / (self.idle_window[1] - self.idle_window[0] + 2) if first else 0.0

    def finish_long(self, bare_rss_kib):
        self.long_thread.join()
        s = self.long_samples
        for p in (self.long_client, self.long_feed, self.long_quotes):
            self.stop(p, signal.SIGKILL if p is self.long_client else signal.SIGTERM)
        minutes = self.long_total / 60
        if "rss_end" not in s:
            self.add("memory: RSS at the end", None, None, "MiB", "≤ 1.5 × floor", False, "client ended early")
            return
        rss = s["rss_end"] / 1024
        floor = bare_rss_kib / 1024 if bare_rss_kib else None
        self.add(f"memory: RSS after {minutes:g} min at default rates", rss, floor, "MiB", "≤ 1.5 × floor",
                 floor is not None and rss <= 1.5 * floor, "floor: bare Qt dialog with the same controls")
        self.journal_size()  # the client has been killed above
        growth = (s["rss_end"] - s["rss_half"]) / 1024
        self.add(f"memory: growth over the last {minutes / 2:g} min", growth, None, "MiB", "≤ 1 MiB", growth <= 1.0)

        (t0, c0, th0), (t1, c1, th1) = s["idle_start"], s["idle_end"]
        seconds = t1 - t0
        cpu = (c1 - c0) / CLK_TCK / seconds * 100
        self.add(f"idle: client CPU over {seconds:.0f} s at default rates", cpu, None, "% of a core", "≤ 1 %",
                 cpu <= 1.0)
        # Wake-ups per thread against the work the default rates give it: per second 5 list
        # frames and 1/3 notice reach the receive thread; each list frame wakes the render
        # thread once (twice when its list waited for a take) and the UI thread once (one
        # post per list); a notice is two blocking calls; the overview pass every 6 s is
        # three fetches and nine label texts.
        lists, notices, passes = 5.0, 1 / 3, 1 / 6
        alerts = self.long_alert_rate()  # each shown in the strip: a repaint
        work = {
            "receive": lists + notices * 3,          # recv wake-ups, two calls per notice
            "render": lists * 2,                      # the event, the take's wake
            "overview": passes * (3 * 4 + 9),         # per fetch: connect, send, answer, done; labels
            "snapshot": 0.5,                          # sleeps until its one pass
            # a look at its queue every 0.8 s; one sooner when a notice came during a write
            "journal": 1 / 0.8 + notices,
            "ui": lists + notices * 2 + passes * 9 + alerts + 10,  # posts, blocking calls and their repaints
            # a look at each pass the render thread posts, and at the feed every second
            "alerts": lists + 1,
            # Qt's pooled threads convert image strips of a repaint: one per list round, notice
            # and overview pass.
            "Thread (pooled)": 1 + notices + passes + alerts,
        }
        rows = []
        for tid, (name, v0, n0) in sorted(th0.items(), key=lambda kv: int(kv[0])):
            if tid not in th1:
                continue
            _, v1, n1 = th1[tid]
            rate = ((v1 - v0) + (n1 - n0)) / seconds
            kind = "ui" if int(tid) == self.long_client.pid else name
            rows.append((kind, name, tid, rate))
        for kind, name, tid, rate in rows:
            allowed = work.get(kind, 1.0)
            self.add(f"idle: wake-ups/s of thread {name} ({tid})", rate, allowed, "1/s",
                     "≤ the work rate", rate <= allowed, "floor: wake-ups its work calls for")

    def startup(self):
        runs = 5 if self.quick else 15
        env = dict(self.env, VENNOR_PROBE="first-paint")
        real, bare = [], []
        for _ in range(runs):
            for name, out in (("vennor-probe", real), ("bare-dialog", bare)):
                t0 = now_ns()
                p = subprocess.run([self.tool(name)], cwd=self.scratch("startup"), env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True, timeout=60)
                for line in p.stdout.splitlines():
                    if line.startswith("first_paint_ns"):
                        out.append((int(line.split()[1]) - t0) / 1e6)
        v, f = median(real), median(bare)
        self.add("start-up: process start to first paint", v, f, "ms", "≤ 1.1 × floor",
                 v is not None and f is not None and v <= 1.1 * f, f"median of {runs}; floor: bare Qt dialog")

    def start_bare_memory(self):
        """Three bare dialogs at once, each read by bare_memory 6 s after its start. An idle
        dialog's RSS does not depend on what else runs, so they start beside the strip group,
        which counts paints and times nothing, and the bench does not wait 18 s for them."""
        if not self.bare_procs:
            self.bare_procs = [(self.spawn([self.tool("bare-dialog")], cwd=self.scratch("bare")), time.monotonic())
                               for _ in range(3)]

    def bare_memory(self):
        self.start_bare_memory()
        values = []
        for p, started in self.bare_procs:
            time.sleep(max(0.0, started + 6 - time.monotonic()))
            values.append(self.rss_kib(p.pid))
            self.stop(p, signal.SIGKILL)
        self.bare_procs = []
        return median(values)

    def latency_run(self, frames, settings=(), wrapper=(), floor_samples=100, extra=(), scratch="latency"):
        """One frame-to-screen run of the window (offscreen unless `wrapper` says otherwise):
        the ranking list alone at 20 frames/s. Returns vennor-benchlive's values."""
        address = self.address()
        log = os.path.join(self.work, f"latency-stamps-{address}.log")
        warmup = 20  # the first second: the Login handler's pauses, the workers' start
        samples = os.path.join(self.work, f"latency-samples-{address}.txt")
        feed = self.feed(address, "--only-list", "1004", "--frames-per-second", "20", "--frame-limit",
                         str(frames + warmup), "--notice-interval-ms", "0", "--stamp", log)
        try:
            values = self.live("latency", "--address", address, "--stamp-log", log, "--frames", str(frames + warmup),
                               "--warmup-frames", str(warmup), "--interval-ms", "50", "--floor-samples",
                               str(floor_samples), "--samples-file", samples, *extra, cwd=self.scratch(scratch),
                               settings=settings, wrapper=wrapper)
        finally:
            self.stop(feed)
        try:
            with open(samples) as f:
                rows = [line.split() for line in f if line.strip()]
            os.remove(samples)
        except OSError:
            rows = []
        # Each frame: its latency, the floor of its moment, and with the journal gate its side.
        values["samples"] = [float(row[0]) for row in rows]
        values["floors"] = [float(row[1]) for row in rows]
        if rows and rows[0][2] != "-":
            values["gated"] = [(float(row[0]), row[2] == "1") for row in rows]
        return values

    @staticmethod
    def percentile(values, p):
        """Nearest rank, as vennor-benchlive computes it."""
        if not values:
            return None
        v = sorted(values)
        return v[min(max(math.ceil(p / 100 * len(v)), 1), len(v)) - 1]

    @classmethod
    def pooled(cls, runs, p):
        """The p-th percentile over every frame of `runs` together, for the notes beside the
        runs' median (which one run's bad spell cannot move)."""
        return cls.percentile([x for r in runs for x in r.get("samples", [])], p)

    @staticmethod
    def spread(values, unit="µs"):
        values = [v for v in values if v is not None]
        digits = 2 if unit == "ms" else 0
        return ("runs " + ", ".join(f"{v:.{digits}f}" for v in values) + f" {unit}") if values else "no runs"

    def latency(self):
        # Five shorter runs rather than three long ones: the tail moves with where each
        # process's threads land. The floor's samples are taken between the frames of the
        # same run; each frame is read against the floor of its moment.
        frames = 100 if self.quick else 600
        count = 3 if self.quick else 5
        runs = [self.latency_run(frames, floor_samples=20) for _ in range(count)]
        floors = [r.get("latency_floor_us") for r in runs]
        floor = median([f for r in runs for f in r.get("floors", [])]) if any(r.get("floors") for r in runs) else None
        parts = "floor = loopback {:.0f} + wake {:.0f} + post {:.0f} + widget {:.0f} µs (medians over all runs' samples)".format(
            *(median([r.get(k) for r in runs if r.get(k) is not None]) or 0
              for k in ("floor_loopback_us", "floor_wake_us", "floor_post_us", "floor_widget_us")))
        # Where each frame's time went, beside the floor's pieces: written to stored in the slot
        # (against loopback), stored to the UI thread's call (against wake + post), the call.
        stage = lambda k: median([r.get(k) for r in runs if r.get(k) is not None]) or 0
        stages = ("stages: stored {:.0f} + hand-off {:.0f} + apply {:.0f} µs (medians); the slowest 1 %: "
                  "{:.0f} + {:.0f} + {:.0f} µs").format(
            *(stage(f"stage_{k}_p50_us") for k in ("receive", "handoff", "apply")),
            *(stage(f"stage_{k}_tail_us") for k in ("receive", "handoff", "apply")))
        seen = min(int(r.get("latency_frames_seen", 0) or 0) for r in runs)
        all_seen = seen >= frames * 0.99
        ratios = [s / f for r in runs for s, f in zip(r.get("samples", []), r.get("floors", [])) if f > 0]
        for name, p, factor in (("p50", 50, 1.1), ("p99", 99, 1.3)):
            v = self.pooled(runs, p)
            ratio = self.percentile(ratios, p)
            each = [r.get(f"latency_ratio_{name}") for r in runs]
            worst = max((x for x in each if x is not None), default=None)
            met = ratio is not None and all_seen and ratio <= factor
            target = f"≤ {factor} × floor of its moment"
            if name == "p99":
                met = met and worst is not None and worst <= 1.6
                target += ", worst run ≤ 1.6 ×"
            self.add(f"frame-to-screen latency {name}", v, floor, "µs", target, met,
                     f"over all frames of {count} runs of {frames}: each frame / the floor of its moment {ratio or 0:.2f} ×; "
                     f"per run {', '.join(f'{x:.2f}' for x in each if x is not None)} ×; "
                     f"latency per run {self.spread([r.get(f'latency_{name}_us') for r in runs])}; "
                     f"floors {self.spread(floors)}; at least {seen} frames seen per run; " + parts + "; " + stages)

    def rates(self):
        """Cost against the feed's rate: the ranking list alone at 1 to 10,000 frames a second
        for 30 s each (10 s with --quick), no floor threads. CPU is the window's process from
        Login to the last frame shown, per frame sent. Memory: the process samples its own RSS
        four times a second into a buffer made before Login; its growth is the median over the
        last 3 s against the median over the 3 s after the warm-up (the first second)."""
        seconds = 10 if self.quick else 30
        rows = []
        for rate in (1, 10, 100, 1000, 10000):
            address = self.address()
            log = os.path.join(self.work, f"rate-stamps-{address}.log")
            warmup = max(1, rate)  # the first second
            frames = rate * seconds
            feed = self.feed(address, "--only-list", "1004", "--frames-per-second", str(rate), "--frame-limit",
                             str(frames + warmup), "--notice-interval-ms", "0", "--stamp", log)
            samples = os.path.join(self.work, f"rate-samples-{address}.txt")
            try:
                v = self.live("latency", "--address", address, "--stamp-log", log, "--frames", str(frames + warmup),
                              "--warmup-frames", str(warmup), "--interval-ms", str(max(1, 1000 // rate)),
                              "--floor", "0", "--samples-file", samples, cwd=self.scratch("rates"))
            finally:
                self.stop(feed)
            try:
                os.remove(samples)
                os.remove(log)
            except OSError:
                pass
            cpu, wall = v.get("cpu_seconds"), v.get("wall_seconds")
            sent = frames + warmup
            rows.append((rate, cpu, wall, sent, v))
        per_frame = {}
        for rate, cpu, wall, sent, v in rows:
            if cpu is None or not wall:
                self.add(f"cost at {rate:,} frames/s", None, None, "µs/frame", "not above the 10 frames/s cost", False,
                         "run failed")
                continue
            per_frame[rate] = cpu / sent * 1e6
            base = per_frame.get(10)
            self.add(f"cost at {rate:,} frames/s: client CPU per frame sent", per_frame[rate], base, "µs/frame",
                     "≤ the 10 frames/s cost", base is not None and rate >= 10 and per_frame[rate] <= base * 1.05 or rate < 10,
                     f"CPU {100 * cpu / wall:.1f} % of a core over {wall:.1f} s; frame-to-screen p50 "
                     f"{v.get('latency_p50_us', 0):.0f} µs, p99 {v.get('latency_p99_us', 0):.0f} µs over "
                     f"{int(v.get('latency_frames_seen', 0))} frames shown of {sent}")
        self.rate_memory(rows)

    def rate_memory(self, rows):
        """One row per rate: RSS growth from the end of the warm-up to the end. The bound, 1 MiB,
        is the long run's: well above the level's own wobble between runs (a journal batch in
        flight, malloc's free lists), and a leak of 4 bytes a frame at 10,000 frames/s, or 40 at
        1,000, crosses it within the 30 s."""
        for rate, _, _, _, v in rows:
            warm, last = v.get("rss_warm_kib"), v.get("rss_last_kib")
            if warm is None or last is None:
                self.add(f"memory at {rate:,} frames/s: RSS growth after the warm-up", None, None, "MiB", "≤ 1 MiB",
                         False, "run failed")
                continue
            growth = (last - warm) / 1024
            mib = lambda key: v.get(key, 0) / 1024
            self.add(f"memory at {rate:,} frames/s: RSS growth after the warm-up", growth, None, "MiB", "≤ 1 MiB",
                     growth <= 1.0,
                     f"median RSS over the last 3 s {mib('rss_last_kib'):.1f} MiB against {mib('rss_warm_kib'):.1f} over "
                     f"the 3 s after the warm-up ({v.get('warm_after_login_s', 0):.1f} s after Login), highest "
                     f"{mib('rss_peak_kib'):.1f}; malloc's heap in use {mib('heap_in_use_last_kib') - mib('heap_in_use_warm_kib'):+.2f}, "
                     f"held {mib('heap_held_last_kib') - mib('heap_held_warm_kib'):+.2f} MiB over the same spans; from Login "
                     f"(the workers' start and the first frames included) {mib('rss_end_kib') - mib('rss_login_kib'):+.2f} MiB; "
                     "the harness's own records are made before Login")

    def side_by_side(self, figure, variant, target_factor, note, frames=None, runs=None):
        """Frame-to-screen p99 of the window with a feature on against the same run without,
        alternating, in one bench run: `variant` holds latency_run's keyword arguments for the
        feature (settings lines, a wrapper). Returns the variant's runs."""
        frames = frames or (100 if self.quick else 300)
        runs = runs or (1 if self.quick else 3)
        off_runs, on_runs = [], []
        for _ in range(runs):
            off_runs.append(self.latency_run(frames, settings=variant.get("settings_base", ()),
                                             wrapper=variant.get("wrapper_base", ()), floor_samples=20))
            on_runs.append(self.latency_run(frames, settings=variant.get("settings", ()),
                                            wrapper=variant.get("wrapper", ()), floor_samples=20))
        on = [r.get("latency_p99_us") for r in on_runs]
        off = [r.get("latency_p99_us") for r in off_runs]
        v, f = median(on), median(off)
        pooled_on, pooled_off = self.pooled(on_runs, 99), self.pooled(off_runs, 99)
        self.add(figure, v, f, "µs", f"≤ {target_factor} × floor",
                 v is not None and f is not None and v <= target_factor * f,
                 f"median of {runs} runs of {frames} frames each way, alternating; on {self.spread(on)}, "
                 f"off (the floor) {self.spread(off)}; "
                 + (f"p99 over all their frames on {pooled_on:.0f}, off {pooled_off:.0f} µs; "
                    if pooled_on is not None and pooled_off is not None else "") + note)
        return on_runs

    def accessibility(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi-run.sh")
        probe = subprocess.run([script, "with", "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               timeout=120)
        if probe.returncode == 77:
            self.add("frame-to-screen p99 with an accessibility client", None, None, "µs", "≤ 1.2 × floor", False,
                     "the AT-SPI bus could not start here (Xvfb, at-spi-bus-launcher, python3-pyatspi)")
            return
        runs = self.side_by_side(
            "frame-to-screen p99 with an accessibility client", {"wrapper": [script, "with"],
                                                                  "wrapper_base": [script, "without"]}, 1.2,
            "both under Xvfb (xcb); on: Qt's AT-SPI bridge on and a pyatspi client listening to every object event",
            runs=None if self.quick else 5)
        events = [r.get("atspi_events") for r in runs]
        self.figures[-1]["note"] += "; events the client received per run: " + ", ".join(
            "—" if e is None else f"{e:.0f}" for e in events)

    def journal(self):
        # A 5 % target is below the spread between runs (whole runs with the journal on and
        # off differ by 20-40 % on two cores), so the comparison is made inside each run:
        # the journal records only in every other 2 s span, and the frames of the on spans
        # are compared with those of the off spans, pooled over the runs. Three runs of 600
        # frames, about 750 frames a side once the spans' starts are left out: enough for a p99,
        # and short enough that the whole bench keeps within 15 min on two cores.
        frames = 300 if self.quick else 600
        count = 1 if self.quick else 3
        runs = [self.latency_run(frames, settings=["Journal=1"], floor_samples=20, extra=["--journal-gate-ms", "2000"])
                for _ in range(count)]
        on = [x for r in runs for x, side in r.get("gated", []) if side]
        off = [x for r in runs for x, side in r.get("gated", []) if not side]
        v, f = self.percentile(on, 99), self.percentile(off, 99)
        passed = [int(r.get("journal_frames_passed") or 0) for r in runs]
        each = "; ".join(f"{r.get('latency_journal_on_p99_us', float('nan')):.0f}/{r.get('latency_journal_off_p99_us', float('nan')):.0f}"
                         for r in runs)
        self.add("frame-to-screen p99 with the journal on", v, f, "µs", "≤ 1.05 × floor",
                 v is not None and f is not None and len(on) >= 100 and len(off) >= 100 and min(passed) > 0
                 and v <= 1.05 * f,
                 f"{count} runs of {frames} frames at 20/s, the journal recording in every other 2 s span (the "
                 f"first 300 ms of each span left out); p99 of the {len(on)} frames of the on spans against the "
                 f"{len(off)} of the off spans (the floor), pooled; each run's on/off p99: {each} µs; frames the journal "
                 f"got per run: {', '.join(map(str, passed))}")

    def alerts(self):
        # As with the journal, whole runs differ by far more than 5 %, so the comparison is made
        # inside each run: the bench's own session on the window, alerts on (a watch list of
        # 100 codes, a counting notifier), the render worker posting to the alert worker only in
        # every other 2 s span; the frames of the on spans against those of the off spans.
        # Runs as long as the journal's, for the same reason.
        frames = 300 if self.quick else 600
        count = 1 if self.quick else 3
        runs = [self.latency_run(frames, floor_samples=20, scratch="alerts",
                                 extra=["--session-alerts", "1", "--watch-codes", "100", "--alerts-gate-ms", "2000"])
                for _ in range(count)]
        on = [x for r in runs for x, side in r.get("gated", []) if side]
        off = [x for r in runs for x, side in r.get("gated", []) if not side]
        v, f = self.percentile(on, 99), self.percentile(off, 99)
        raised = [int(r.get("alerts_raised") or 0) for r in runs]
        notices = [int(r.get("alert_notices") or 0) for r in runs]
        posted = [int(r.get("alerts_passes_posted") or 0) for r in runs]
        watched = min(int(r.get("watched_codes") or 0) for r in runs)
        each = "; ".join(f"{r.get('latency_alerts_on_p99_us') or float('nan'):.0f}/{r.get('latency_alerts_off_p99_us') or float('nan'):.0f}"
                         for r in runs)
        self.add("frame-to-screen p99 with alerts on (100 watched codes)", v, f, "µs", "≤ 1.05 × floor",
                 v is not None and f is not None and len(on) >= 100 and len(off) >= 100 and watched == 100
                 and min(raised) > 0 and v <= 1.05 * f,
                 f"{count} runs of {frames} frames at 20/s, the alert worker fed in every other 2 s span (the first "
                 f"300 ms of each span left out); p99 of the {len(on)} frames of the on spans against the {len(off)} "
                 f"of the off spans (the floor), pooled; each run's on/off p99: {each} µs; watched codes {watched}; "
                 f"render passes posted per run {', '.join(map(str, posted))}; alerts raised "
                 f"{', '.join(map(str, raised))}; notices sent {', '.join(map(str, notices))}")

    def journal_file(self, days, cached):
        """A journal of `days` recorded 4-hour days (vennor-journalgen). `cached`: made once in
        $XDG_CACHE_HOME/vennor-bench and reused while the generator is the same build; else
        made in the run's folder. Returns (path, seconds it took to make, 0 when reused)."""
        gen = self.tool("vennor-journalgen")
        if cached:
            with open(gen, "rb") as f:
                tag = hashlib.sha256(f.read()).hexdigest()[:12]
            folder = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "vennor-bench")
            os.makedirs(folder, exist_ok=True)
            path = os.path.join(folder, f"journal-{days}d-{tag}.sqlite")
            if os.path.exists(path):
                return path, 0.0
            for old in glob.glob(os.path.join(folder, f"journal-{days}d-*")):
                os.remove(old)  # made by another build of the generator
        else:
            path = os.path.join(self.work, f"journal-{days}d.sqlite")
        making = path + ".making"
        for leftover in glob.glob(making + "*"):
            os.remove(leftover)
        t0 = time.monotonic()
        subprocess.run([gen, "--out", making, "--days", str(days)], cwd=self.work, env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=1800)
        seconds = time.monotonic() - t0
        for leftover in glob.glob(making + "-*") + glob.glob(making + ".lock"):
            os.remove(leftover)
        os.rename(making, path)
        return path, seconds

    def dayview(self):
        # A stock's day (今日轨迹) on the last day of a recorded journal: one 4-hour day, made
        # for this run, and ten of them (about 600 MB), made once and reused.
        repeats = 3 if self.quick else 7
        for days, cached, target_ms in ((1, False, 300), (10, True, 1000)):
            path, made = self.journal_file(days, cached)
            v = self.live("track", "--journal", path, "--repeats", str(repeats), "--cold", "1", cwd=self.scratch("track"))
            q, f = v.get("track_query_ms"), v.get("track_floor_ms")
            paint, cold = v.get("track_window_paint_ms"), v.get("track_window_cold_open_ms")
            size = os.path.getsize(path) / 2**20
            journal = (f"journal of {days} recorded 4-hour day{'s' if days > 1 else ''} ({size:.0f} MiB, "
                       + (f"made in {made:.0f} s" if made else f"reused from {os.path.dirname(path)}") + ")")
            subject = (f"{v.get('track_subject', '?')}: {v.get('track_entries', 0):.0f} entries, "
                       f"{v.get('track_rank_points', 0):.0f} rank points, {v.get('track_gaps', 0):.0f} gap(s)")
            floor = (f"floor: a bare SQLite query of the same {v.get('track_rows', 0):.0f} rows (the day's list frames "
                     f"and events, the code looked for in each record), slowest {v.get('track_floor_max_ms') or float('nan'):.0f} ms")
            self.add(f"今日轨迹 opens (query and first paint), {days} day{'s' if days > 1 else ''}", paint, f, "ms",
                     f"≤ {target_ms} ms", paint is not None and cold is not None and max(paint, cold) <= target_ms,
                     f"{journal}; the window made, shown and given the code, to the end of its first repaint with "
                     f"the result (offscreen): median of {repeats} opens with the file in the page cache, slowest "
                     f"{v.get('track_window_paint_max_ms') or float('nan'):.0f} ms; the first open of all, with the file "
                     f"dropped from the page cache and the chart module still to load, {cold or float('nan'):.0f} ms; "
                     f"all drawn after {v.get('track_window_settled_ms') or float('nan'):.0f} ms; {subject}; {floor}")
            self.add(f"今日轨迹 query alone (ReadTrack), {days} day{'s' if days > 1 else ''}", q, f, "ms", f"≤ {target_ms} ms",
                     q is not None and q <= target_ms,
                     f"median of {repeats} by turns with the floor; slowest {v.get('track_query_max_ms') or float('nan'):.0f} ms; "
                     "opening the reader included")
            if not cached:  # the run's folder stays for its logs, not for this
                for f in glob.glob(path + "*"):
                    os.remove(f)

    def strip(self):
        address = self.address()
        feed = self.feed(address, "--frame-limit", "1", "--notice-interval-ms", "0")
        seconds = 5 if self.quick else 10
        try:
            v = self.live("strip", "--address", address, "--seconds", str(seconds), cwd=self.scratch("strip"))
        finally:
            self.stop(feed)
        rate = v.get("strip_paints_per_s")
        self.add("status strip repaints while nothing changes", rate, None, "1/s", "≤ 1 /s",
                 rate is not None and rate <= 1.0,
                 f"over {seconds} s, connected and silent after one frame; paints while Login settled: "
                 f"{v.get('strip_paints_settling', 0):.0f}")

    def flood(self):
        seconds = 3 if self.quick else 10
        drains, lates, floors, lengths = [], [], [], []
        for _ in range(3):
            frames = 10000 * seconds
            address = self.address()
            log = os.path.join(self.work, f"flood-stamps-{address}.log")
            # The stand-in starts when the harness logs in, after the harness's own no-feed floor.
            feed = self.feed(address, "--frames-per-second", "10000", "--frame-limit", str(frames),
                             "--notice-interval-ms", "0", "--stamp", log)
            try:
                v = self.live("flood", "--address", address, "--stamp-log", log, "--seconds", str(seconds),
                              "--floor-seconds", "2" if self.quick else "3", "--frames", str(frames),
                              cwd=self.scratch("flood"))
            finally:
                self.stop(feed)
            drain = v.get("flood_drain_ms")
            drains.append(drain if drain is not None and drain == drain else None)
            lates.append(v.get("flood_timer_p99_ms"))
            floors.append(v.get("flood_floor_p99_ms"))
            lengths.append(v.get("flood_seconds", 0))
        late, floor = median(lates), median(floors)
        self.add("flood: 10 ms UI timer lateness p99", late, floor, "ms", "≤ 8 ms",
                 late is not None and all(x is not None and x <= 8 for x in lates),
                 f"median of 3 floods of 10,000 list frames/s for {median(lengths):.1f} s ({self.spread(lates, 'ms')}); "
                 "floor: same timer, no feed")
        drain = median(drains)
        self.add("flood: lists show the last frame after the flood", drain, None, "ms", "≤ 25 ms",
                 drain is not None and None not in drains and drain <= 25,
                 f"median of 3 floods ({', '.join('—' if d is None else f'{d:.1f}' for d in drains)} ms)")

    def throughput(self):
        address = self.address()
        feed = self.feed(address, "--only-list", "1004", "--back-to-back", "--notice-interval-ms", "0")
        runs = 3 if self.quick else 5
        client, floor = [], []
        for _ in range(runs):
            for mode, out in (("client", client), ("floor", floor)):
                v = self.live("throughput", "--address", address, "--seconds", "2", "--mode", mode)
                out.append(v.get(f"throughput_{mode}_MBps"))
        self.stop(feed)
        c, f = median(client), median(floor)
        self.add("receive throughput", c, f, "MB/s", "≥ 0.5 × floor", c is not None and f and c >= 0.5 * f,
                 "floor: plain recv loop, 64 KiB buffer, same stream")

    def notices(self):
        runs = 1 if self.quick else 3
        first, last, same = [], [], []
        for _ in range(runs):
            v = self.live("notice", "--count", "10000", "--chars", "100", "--cap-seconds", "240",
                          cwd=self.scratch("notice"))
            first.append(v.get("notice_first_us"))
            last.append(v.get("notice_last_us"))
            same.append(v.get("notice_box_equals_text") == 1 and v.get("notice_count") == 10000)
        lv, fv = median(last), median(first)
        self.add("notice cost: last 1,000 of 10,000", lv, fv, "µs/notice", "≤ 1.5 × floor",
                 lv is not None and fv and lv <= 1.5 * fv and all(same),
                 "floor: first 1,000; box text equals the notice text: " + ("yes" if all(same) else "NO"))

    def micro(self):
        out = subprocess.run([self.tool("vennor-microbench"), "--benchmark_format=json",
                              "--benchmark_repetitions=" + ("3" if self.quick else "7"),
                              "--benchmark_report_aggregates_only=true"],
                             cwd=self.work, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             text=True, timeout=600)
        results = {}
        for b in json.loads(out.stdout)["benchmarks"]:
            if b.get("aggregate_name") == "median":
                results[b["run_name"]] = b
        refresh = results["BM_SnapshotRefresh"]["real_time"]
        decode = results["BM_SnapshotDecodeFloor"]["real_time"]
        self.add("snapshot refresh: 5,000 records, bytes to rewritten file", refresh, decode, "ms", "≤ 10 × floor",
                 refresh is not None and decode and refresh <= 10 * decode,
                 "floor: the same bytes decoded from UTF-8 once")
        per_list = results["BM_RenderListsInvokes"]["invokes_per_list"]
        self.add("blocking calls into the UI thread per list drawn", per_list, 0.0, "calls", "= 0",
                 abs(per_list) < 1e-9, "RenderLists runs with 1 to 5 lists pending")
        posts = results["BM_RenderListsInvokes"]["posts_per_list"]
        self.add("posted hand-offs to the UI thread per list drawn", posts, 1.0, "posts", "≤ 1",
                 posts <= 1.0 + 1e-9, "one while a list's earlier hand-off waits; fewer when the UI thread lags")

    def close(self):
        runs = 3
        cases = [
            ("close while frames flood", ["--frames-per-second", "10000"], [], True),
            ("close while a fetch hangs", [], ["--fault", "snapshot=slow", "--fault", "limits=slow",
                                               "--fault", "breadth=slow", "--fault", "index=slow"], False),
        ]
        for figure, feed_args, quote_args, with_file in cases:
            times = []
            for _ in range(runs):
                address = self.address()
                feed = self.feed(address, *feed_args)
                quotes = self.quotes(address, *quote_args)
                cwd = self.scratch("close-" + str(len(times)) + address)
                if with_file:
                    with open(os.path.join(cwd, "CodeNameMap.txt"), "wb") as f:
                        f.write(b"600000,Alpha\r\n")
                env = dict(self.env, VENNOR_CONFIG=self.settings("close", address), VENNOR_AUTO_LOGIN="1",
                           VENNOR_PROBE_CLOSE_AFTER_MS="3000")
                p = subprocess.Popen([self.tool("vennor-probe")], cwd=cwd, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
                line = p.stdout.readline()
                p.wait(30)
                exit_ns = now_ns()
                if line.startswith("close_ns"):
                    times.append((exit_ns - int(line.split()[1])) / 1e6)
                self.stop(feed)
                self.stop(quotes)
            v = median(times)
            self.add(figure, v, None, "ms", "≤ 200 ms", v is not None and max(times) <= 200,
                     f"median of {runs}; max {max(times):.1f} ms" if times else "no close seen")


def print_table(figures):
    def fmt(x):
        if x is None:
            return "—"
        if abs(x) >= 100:
            return f"{x:,.0f}"
        if abs(x) >= 10:
            return f"{x:.1f}"
        return f"{x:.3g}"

    rows = [("figure", "value", "floor", "ratio", "unit", "target", "met")]
    for f in figures:
        met = "—" if f["met"] is None else ("yes" if f["met"] else "NO")
        rows.append((f["figure"], fmt(f["value"]), fmt(f["floor"]),
                     "—" if f["ratio"] is None else f"{f['ratio']:.2f}", f["unit"], f["target"] or "—", met))
    def width(text):  # a terminal gives wide (CJK) characters two columns
        return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)

    widths = [max(width(r[i]) for r in rows) for i in range(len(rows[0]))]
    for k, r in enumerate(rows):
        print(" | ".join(c + " " * (w - width(c)) for c, w in zip(r, widths)))
        if k == 0:
            print("-+-".join("-" * w for w in widths))
    notes = [f for f in figures if f["note"]]
    if notes:
        print()
        for f in notes:
            print(f"* {f['figure']}: {f['note']}")


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--json", action="store_true", help="one JSON object per figure and line")
    ap.add_argument("--quick", action="store_true", help="memory 1 min, idle 20 s, fewer repeats")
    ap.add_argument("--bin", required=True, help="the release build's bin directory")
    ap.add_argument("--only", default="", help="comma-separated figure groups (for development)")
    args = ap.parse_args()

    started = time.monotonic()  # the whole run is held to 15 min on two cores: each group's start says where it goes
    b = Bench(args.bin, args.quick)
    only = set(filter(None, args.only.split(",")))
    want = lambda g: not only or g in only
    try:
        b.features()
        if want("long"):
            b.start_long()
        steps = [("startup", b.startup), ("micro", b.micro), ("latency", b.latency), ("rates", b.rates), ("flood", b.flood),
                 ("accessibility", b.accessibility), ("journal", b.journal), ("alerts", b.alerts), ("dayview", b.dayview), ("strip", b.strip), ("throughput", b.throughput),
                 ("notice", b.notices), ("close", b.close)]
        bare_rss = None
        for name, step in steps:
            if want(name):
                if name == "strip" and want("long"):
                    b.start_bare_memory()
                print(f"bench: {name} ... ({time.monotonic() - started:.0f} s in)", file=sys.stderr, flush=True)
                try:
                    step()
                except Exception as e:  # a broken figure must not hide the others
                    b.add(name, None, None, "", None, False, f"failed: {e}")
        if want("long"):
            bare_rss = b.bare_memory()
            print(f"bench: waiting for the memory run ... ({time.monotonic() - started:.0f} s in)", file=sys.stderr, flush=True)
            b.finish_long(bare_rss)
    finally:
        b.stop_all()
    print(f"bench: done in {time.monotonic() - started:.0f} s", file=sys.stderr, flush=True)
    if args.json:
        for f in b.figures:
            print(json.dumps({k: f[k] for k in ("figure", "value", "floor", "ratio", "target", "met", "note")},
                             ensure_ascii=False))
    else:
        print_table(b.figures)


if __name__ == "__main__":
    main()
