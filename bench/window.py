#!/usr/bin/python3
"""The window's start, memory and idle CPU, measured from outside on an X display (Xvfb).

    bench/window.py SIM [--starts 5] [--idle 20] [--json]

- start: process start -> the device screen showing the first simulator frame, seen in the
  screen's pixels (the clock face's dial crosses the screen's middle row; before the first frame
  that row is plain white). Median of several starts, each in a fresh HOME and working folder.
  The CPU time all processes used until then is printed too: on a shared machine it is the
  steadier figure to compare changes by.
- memory: proportional set size (Pss, /proc/<pid>/smaps_rollup) summed over the program and every
  process it started (web process, network process, ...), once the page has run for a few seconds.
- idle CPU: user + system time of all those processes over `--idle` seconds while the page polls
  its tick ten times a second, as % of one core.

The observer must not slow the start it measures (two cores here): while a start is timed it
makes no processes and keeps one X connection, reading the 1-pixel row where the calibration run
found the screen; the window's position is checked once the frame is seen.

Without DISPLAY, run it under xvfb-run (bench/run does that).
"""
import argparse
import ctypes
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import ImageGrab

BEZEL = (0x2C, 0x2C, 0x2A)
TITLE = "^TAVRO 固件模拟器"


def env_for(home):
    env = dict(os.environ)
    env["HOME"] = str(home)
    env["GDK_BACKEND"] = "x11"
    env.pop("WAYLAND_DISPLAY", None)
    return env


def window_rect(pid):
    """(x, y, w, h) of the program's main window, or None while it is not mapped."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", TITLE],
                           capture_output=True, text=True).stdout.split()
    if not found:
        return None
    info = subprocess.run(["xwininfo", "-id", found[0]], capture_output=True, text=True).stdout
    fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
    try:
        return tuple(int(fields[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
    except KeyError:
        return None


def grab(box):
    return ImageGrab.grab(bbox=box, xdisplay=os.environ["DISPLAY"])


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class RowReader:
    """Reads one row of the root window over a single X connection (no process, no new connection)."""
    ALL_PLANES, Z_PIXMAP = 0xFFFFFFFFFFFFFFFF, 2

    def __init__(self):
        x = ctypes.cdll.LoadLibrary("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise SystemExit("window.py: cannot open the X display")
        self.root = x.XDefaultRootWindow(self.display)

    def sums(self, box):
        """Sum of the three colour bytes of each pixel in a 1-pixel-high box (24-bit TrueColor)."""
        left, top, right, _ = box
        image = self.x.XGetImage(self.display, self.root, left, top, right - left, 1, self.ALL_PLANES,
                                 self.Z_PIXMAP)
        try:
            if image.contents.bits_per_pixel != 32:
                raise SystemExit("window.py: the display must be 24-bit TrueColor")
            raw = ctypes.string_at(image.contents.data, (right - left) * 4)
        finally:
            self.x.XDestroyImage(image)
        return [raw[i] + raw[i + 1] + raw[i + 2] for i in range(0, len(raw), 4)]

    def close(self):
        self.x.XCloseDisplay(self.display)


def find_screen(image):
    """The device screen inside a window image: the area framed by the bezel's 4 px border."""
    px = image.load()
    w, h = image.size
    rows = [y for y in range(h) if sum(1 for x in range(0, w, 2) if px[x, y][:3] == BEZEL) > 300]
    cols = [x for x in range(w) if sum(1 for y in range(0, h, 2) if px[x, y][:3] == BEZEL) > 150]
    if not rows or not cols:
        raise SystemExit("window.py: the device screen was not found in the window")
    return min(cols) + 4, min(rows) + 4, max(cols) - 3, max(rows) - 3


def frame_shown(values):
    """True when the screen's middle row (colour sums per pixel) holds the frame: white paper and
    dark dial marks."""
    return values.count(765) > len(values) // 4 and sum(1 for v in values if v < 240) >= 8


def tree(pid):
    """`pid` and every process below it."""
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                ppid = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry.name))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def pss_kb(pids):
    total = {}
    for pid in pids:
        try:
            text = Path(f"/proc/{pid}/smaps_rollup").read_text()
            name = Path(f"/proc/{pid}/comm").read_text().strip()
        except OSError:
            continue
        for line in text.splitlines():
            if line.startswith("Pss:"):
                total[name] = total.get(name, 0) + int(line.split()[1])
    return total


def cpu_seconds(pids):
    total = 0.0
    for pid in pids:
        try:
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return total


class Run:
    def __init__(self, sim, extra_env=None):
        self.dir = tempfile.TemporaryDirectory(prefix="tavro-window-bench-")
        home = Path(self.dir.name)
        env = {**env_for(home), **(extra_env or {})}
        self.started = time.monotonic()
        with open(home / "stderr.txt", "wb") as errors:
            self.proc = subprocess.Popen([str(sim)], cwd=home, env=env, stdout=subprocess.DEVNULL,
                                         stderr=errors)

    def wait_window(self, timeout=20):
        deadline = self.started + timeout
        while True:
            rect = window_rect(self.proc.pid)
            if rect:
                return rect
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise SystemExit(f"window.py: the window did not appear{self.why()}")
            time.sleep(0.005)

    def wait_frame(self, rows, box, timeout=20):
        """Seconds from start until the row `box` (root coordinates) shows the frame."""
        deadline = self.started + timeout
        while True:
            now = time.monotonic()
            if frame_shown(rows.sums(box)):
                self.start_cpu = cpu_seconds(tree(self.proc.pid))
                return now - self.started
            if now > deadline or self.proc.poll() is not None:
                raise SystemExit(f"window.py: the first frame did not appear{self.why()}")
            time.sleep(0.002)

    def why(self):
        """The program's exit status and last error lines, for a start that failed."""
        status = self.proc.poll()
        errors = (Path(self.dir.name) / "stderr.txt").read_text(errors="replace").strip().splitlines()[-5:]
        return (f" (exited with {status})" if status is not None else " (still running)") + \
            "".join(f"\n  {line}" for line in errors)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.dir.cleanup()


def calibrate(sim, extra_env):
    """The window's place on the display and the screen's middle row in root coordinates (a new
    window always opens at the same place with the same layout)."""
    run = Run(sim, extra_env)
    try:
        run.wait_window()
        time.sleep(4)
        rect = window_rect(run.proc.pid)
        if rect is None:
            raise SystemExit("window.py: the window ended during start-up")
        x, y, w, h = rect
        left, top, right, bottom = find_screen(grab((x, y, x + w, y + h)))
        mid = y + (top + bottom) // 2
        return rect, (x + left, mid, x + right, mid + 1)
    finally:
        run.stop()


def measure(sim, starts, idle_seconds, extra_env=None, screenshot=None):
    rect, box = calibrate(sim, extra_env)
    rows = RowReader()
    times, start_cpu = [], []
    pss = cpu = None
    for i in range(starts):
        run = Run(sim, extra_env)
        try:
            times.append(run.wait_frame(rows, box))
            start_cpu.append(run.start_cpu)
            if window_rect(run.proc.pid) != rect:
                raise SystemExit("window.py: the window opened elsewhere than in the calibration run")
            if i == starts - 1:
                time.sleep(3)
                pids = tree(run.proc.pid)
                pss = pss_kb(pids)
                if screenshot:
                    x, y, w, h = window_rect(run.proc.pid)
                    grab((x, y, x + w, y + h)).save(screenshot)
                if idle_seconds:
                    before, t0 = cpu_seconds(tree(run.proc.pid)), time.monotonic()
                    time.sleep(idle_seconds)
                    cpu = 100 * (cpu_seconds(tree(run.proc.pid)) - before) / (time.monotonic() - t0)
        finally:
            run.stop()
    rows.close()
    return {"start_s": statistics.median(times), "starts": times, "start_cpu_s": statistics.median(start_cpu),
            "pss_mb": sum(pss.values()) / 1024 if pss else None,
            "pss_by_process_mb": {k: v / 1024 for k, v in (pss or {}).items()},
            "idle_cpu_percent": cpu}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sim")
    parser.add_argument("--starts", type=int, default=5)
    parser.add_argument("--idle", type=float, default=20)
    parser.add_argument("--screenshot", help="save the window once the page runs")
    parser.add_argument("--env", action="append", default=[], help="NAME=VALUE for the program (trials)")
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("window.py: no DISPLAY (run under xvfb-run -s '-screen 0 1920x1200x24')")
    extra = dict(item.split("=", 1) for item in args.env)
    result = measure(Path(args.sim).resolve(), args.starts, args.idle, extra, args.screenshot)
    if args.json:
        print(json.dumps(result))
    else:
        print(f"start -> first frame: median {result['start_s']:.3f} s  "
              f"({', '.join(f'{t:.3f}' for t in result['starts'])}); "
              f"CPU time of all processes until then: {result['start_cpu_s']:.2f} s")
        print(f"PSS, all processes: {result['pss_mb']:.1f} MB  "
              + ", ".join(f"{k} {v:.1f}" for k, v in result["pss_by_process_mb"].items()))
        if result["idle_cpu_percent"] is not None:
            print(f"idle CPU at 10 ticks/s: {result['idle_cpu_percent']:.2f} % of a core")


if __name__ == "__main__":
    main()
