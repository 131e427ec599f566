#!/usr/bin/python3
"""The window's start, memory and idle CPU, measured from outside on an X display (Xvfb), each
beside its floor: the same shell serving a page that is only the device screen.

    bench/window.py SIM [--floors DIR] [--starts 7] [--idle 15] [--json]

Without DISPLAY it starts an Xvfb of its own (1920x1200, 24-bit), reachable only with a cookie in a
private folder.

Floors (built into build/default/bench/floor-*/libtavro-window.so, run beside a copy of SIM):
- "floor-screen": the product's stylesheet and device screen with the first frame in it, no text,
  no script. The floor of the start, and of the idle CPU of a page that calls nothing.
- "floor-poll": the same page calling one cheap command (flash_status) ten times a second, one
  request at a time, writing nothing to the document. The floor of the idle CPU of a polling page.

- start: process start -> the device screen showing the first simulator frame, seen in the
  screen's pixels (the clock face's dial crosses the screen's middle row; before the first frame
  that row is plain white). Median of several starts, each in a fresh HOME and working folder,
  the page's and the floor's interleaved.
  The CPU time all processes used until then is printed too: on a shared machine it is the
  steadier figure to compare changes by.
- memory: proportional set size (Pss, /proc/<pid>/smaps_rollup) summed over the program and every
  process it started (web process, network process, ...), once the start-up sequence is over; and
  the same counting only the window's own processes as sharers of a page ("own Pss", from
  /proc/<pid>/pagemap): other programs mapping WebKit's libraries at the same time (other windows,
  tests) lower the ordinary Pss, so the own Pss is the figure of a window alone on the machine.
- idle CPU: user + system time of all those processes over `--idle` seconds, from `--settle` s
  after the first frame and once no process but WebKit's runs below the window (the start-up
  sequence done), clock face on the simulator tab, as % of one core; for
  the page and both floors, interleaved, `--idle-runs` times each (median).

The observer must not slow the start it measures (two cores here): while a start is timed it
makes no processes and keeps one X connection, reading the 1-pixel row where the calibration run
found the screen; the window's position is checked once the frame is seen.

A start that misses its window or its first frame (on a loaded machine a start can take many
seconds) is tried again, up to ATTEMPTS times; a program whose start fails that often is reported
with its "error" and measured no further, and the others are still measured. The JSON is printed
either way; the exit status is 1 when any program failed.
"""
import argparse
import array
import collections
import contextlib
import ctypes
import json
import os
import secrets
import socket
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import ImageGrab

BEZEL = (0x2C, 0x2C, 0x2A)
TITLE = "^TAVRO 固件模拟器"
ATTEMPTS = 3
# From process start: under heavy load the median start took 6.5 s, and a first start reads its
# 170 libraries from a cold disk.
START_TIMEOUT = 45


class StartFailed(Exception):
    """A start that did not reach its window or its first frame."""


def closed_url():
    """A manifest address on a loopback port nothing listens on: the upgrade refresh fails at once
    and the measurement never depends on what may listen on port 80."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return f"http://127.0.0.1:{s.getsockname()[1]}/tavro/firmware.json"


def env_for(home):
    env = dict(os.environ)
    env["HOME"] = str(home)
    env["TAVRO_MANIFEST_URL"] = closed_url()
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

    @classmethod
    def once(cls, box):
        rows = cls()
        try:
            return rows.sums(box)
        finally:
            rows.close()


class ScreenNotFound(Exception):
    pass


def find_screen(image):
    """The device screen inside a window image: the area framed by the bezel's 4 px border."""
    px = image.load()
    w, h = image.size
    rows = [y for y in range(h) if sum(1 for x in range(0, w, 2) if px[x, y][:3] == BEZEL) > 300]
    cols = [x for x in range(w) if sum(1 for y in range(0, h, 2) if px[x, y][:3] == BEZEL) > 150]
    if not rows or not cols:
        raise ScreenNotFound()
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


ZERO = bytes(1 << 16)
PFN = (1 << 55) - 1


def own_pss_kb(pids):
    """Pss with only these processes counted as sharers: what they hold when nothing else on the
    machine maps the same libraries (other programs using WebKit lower the ordinary Pss)."""
    frames = {}
    for pid in pids:
        try:
            smaps = Path(f"/proc/{pid}/smaps").read_text().splitlines()
            pagemap = open(f"/proc/{pid}/pagemap", "rb")
        except OSError:
            continue
        seen = []
        start = end = None
        with pagemap:
            for line in smaps:
                head = line.split()
                if "-" in head[0] and ":" not in head[0]:
                    start, end = (int(x, 16) for x in head[0].split("-"))
                elif head[0] == "Rss:" and int(head[1]) > 0:
                    pagemap.seek(start // 4096 * 8)
                    left = (end - start) // 4096 * 8
                    while left:
                        chunk = pagemap.read(min(left, len(ZERO)))
                        left -= len(chunk)
                        if chunk == ZERO[:len(chunk)]:
                            continue  # nothing present in this stretch
                        entries = array.array("Q")
                        entries.frombytes(chunk)
                        seen.extend(e & PFN for e in entries if e >> 63)
        frames[pid] = seen
    count = collections.Counter(pfn for seen in frames.values() for pfn in set(seen))
    return {pid: sum(4 / count[pfn] for pfn in set(seen)) for pid, seen in frames.items()}


def running(pid):
    """True while `pid` runs (a zombie left for a parent that never reaps it has ended)."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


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
        self.dir = tempfile.TemporaryDirectory(prefix="tavro-window-bench-", ignore_cleanup_errors=True)
        home = Path(self.dir.name)
        env = {**env_for(home), **(extra_env or {})}
        self.started = time.monotonic()
        with open(home / "stderr.txt", "wb") as errors:
            self.proc = subprocess.Popen([str(sim)], cwd=home, env=env, stdout=subprocess.DEVNULL,
                                         stderr=errors)

    def wait_window(self, timeout=START_TIMEOUT):
        deadline = self.started + timeout
        while True:
            rect = window_rect(self.proc.pid)
            if rect:
                return rect
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise StartFailed(f"the window did not appear{self.why()}")
            time.sleep(0.005)

    def wait_frame(self, rows, box, timeout=START_TIMEOUT):
        """Seconds from start until the row `box` (root coordinates) shows the frame."""
        deadline = self.started + timeout
        while True:
            now = time.monotonic()
            if frame_shown(rows.sums(box)):
                self.start_cpu = cpu_seconds(tree(self.proc.pid))
                return now - self.started
            if now > deadline or self.proc.poll() is not None:
                raise StartFailed(f"the first frame did not appear{self.why()}")
            time.sleep(0.002)

    def why(self):
        """The program's exit status and last error lines, for a start that failed."""
        status = self.proc.poll()
        errors = (Path(self.dir.name) / "stderr.txt").read_text(errors="replace").strip().splitlines()[-5:]
        return (f" (exited with {status})" if status is not None else " (still running)") + \
            "".join(f"\n  {line}" for line in errors)

    def stop(self):
        helpers = tree(self.proc.pid)[1:]
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        # WebKit's processes end soon after the program and write into its HOME until then; they
        # must neither compete with the next timed start nor be in the folder as it is removed.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and any(running(pid) for pid in helpers):
            time.sleep(0.02)
        self.dir.cleanup()


def calibrate(sim, extra_env):
    """The window's place on the display and the screen's middle row in root coordinates (a new
    window always opens at the same place with the same layout)."""
    run = Run(sim, extra_env)
    try:
        run.wait_window()
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            rect = window_rect(run.proc.pid)
            if rect is None:
                raise StartFailed(f"the window ended during start-up{run.why()}")
            x, y, w, h = rect
            try:
                left, top, right, bottom = find_screen(grab((x, y, x + w, y + h)))
                mid = y + (top + bottom) // 2
                box = (x + left, mid, x + right, mid + 1)
                if frame_shown(RowReader.once(box)):
                    return rect, box
            except ScreenNotFound:
                pass
            if time.monotonic() > deadline:
                raise StartFailed(f"the device screen was not found in the window{run.why()}")
            time.sleep(0.2)
    finally:
        run.stop()


class Program:
    """One window program: the product, or a floor (a copy of tavro-sim beside a floor module)."""

    def __init__(self, name, sim, extra_env):
        self.name, self.sim, self.env = name, sim, extra_env
        self.rect = self.box = self.error = None
        self.starts, self.start_cpu, self.idle, self.pss, self.own_pss = [], [], [], [], []

    def attempt(self, what, action, *args):
        """Runs one start (`action`), again after a failed one, up to ATTEMPTS times; when every
        attempt failed the program keeps the last failure as its error and is measured no further."""
        if self.error:
            return
        for attempt in range(1, ATTEMPTS + 1):
            try:
                return action(*args)
            except StartFailed as failure:
                print(f"window.py: {self.name}, {what}, attempt {attempt} of {ATTEMPTS}: {failure}", file=sys.stderr)
                last = failure
        self.error = f"{what}: {ATTEMPTS} attempts failed, the last: {last}"

    def calibrate(self):
        self.rect, self.box = calibrate(self.sim, self.env)

    def start(self, rows):
        run = Run(self.sim, self.env)
        try:
            self.starts.append(run.wait_frame(rows, self.box))
            self.start_cpu.append(run.start_cpu)
            if window_rect(run.proc.pid) != self.rect:
                raise StartFailed("the window opened elsewhere than in the calibration run")
        finally:
            run.stop()

    def idle_run(self, rows, seconds, settle_seconds, screenshot=None):
        """CPU of all processes over `seconds` once the start-up sequence is done, and their Pss."""
        run = Run(self.sim, self.env)
        try:
            run.wait_frame(rows, self.box)
            settle(run.proc.pid, least=settle_seconds)
            pids = tree(run.proc.pid)
            self.pss.append(pss_kb(pids))
            self.own_pss.append(sum(own_pss_kb(pids).values()))
            if screenshot:
                x, y, w, h = window_rect(run.proc.pid)
                grab((x, y, x + w, y + h)).save(screenshot)
            before, t0 = cpu_seconds(pids), time.monotonic()
            time.sleep(seconds)
            self.idle.append(100 * (cpu_seconds(tree(run.proc.pid)) - before) / (time.monotonic() - t0))
        finally:
            run.stop()

    def figures(self):
        median = lambda values: statistics.median(values) if values else None  # noqa: E731
        pss = self.pss[-1] if self.pss else {}
        return {"error": self.error, "start_s": median(self.starts), "starts": self.starts, "start_cpu_s": median(self.start_cpu),
                "idle_cpu_percent": median(self.idle), "idle_runs": self.idle,
                "pss_mb": sum(pss.values()) / 1024 if pss else None,
                "own_pss_mb": median(self.own_pss) / 1024 if self.own_pss else None,
                "pss_by_process_mb": {k: v / 1024 for k, v in pss.items()}}


def settle(pid, least=3, most=20):
    """Waits until the start-up sequence is over: at least `least` seconds, and no process left
    below the window but WebKit's own (the port listing runs python3)."""
    time.sleep(least)
    deadline = time.monotonic() + most
    while time.monotonic() < deadline:
        names = []
        for p in tree(pid)[1:]:
            try:
                names.append(Path(f"/proc/{p}/comm").read_text().strip())
            except OSError:
                pass
        if all(name.startswith("WebKit") for name in names):
            return
        time.sleep(0.2)


def floor_program(name, sim, floors, work, extra_env):
    """A copy of `sim` with the floor's module beside it: tavro-sim loads the module next to it."""
    folder = work / name
    folder.mkdir()
    shutil.copy2(sim, folder / "tavro-sim")
    shutil.copy2(floors / name / "libtavro-window.so", folder / "libtavro-window.so")
    return Program(name, folder / "tavro-sim", extra_env)


def display_name():
    """The display the window ran on: its name, X server vendor and size."""
    info = subprocess.run(["xdpyinfo"], capture_output=True, text=True).stdout
    fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
    vendor = fields.get("vendor string", "?").strip()
    size = fields.get("dimensions", "?").split("pixels")[0].strip()
    return f"{os.environ['DISPLAY']} ({vendor}, {size})"


def measure(sim, floors, starts, idle_seconds, idle_runs, settle_seconds, extra_env=None, screenshot=None):
    with tempfile.TemporaryDirectory(prefix="tavro-window-floors-") as tmp:
        page = Program("page", sim, extra_env)
        screen = floor_program("floor-screen", sim, floors, Path(tmp), extra_env)
        poll = floor_program("floor-poll", sim, floors, Path(tmp), extra_env)
        for program in (page, screen, poll):
            program.attempt("calibration", program.calibrate)
        rows = RowReader()
        try:
            # Interleaved, each pair in turn order, so that a change of load falls on both alike.
            for i in range(starts):
                for program in ((page, screen) if i % 2 == 0 else (screen, page)):
                    program.attempt(f"start {i + 1}", program.start, rows)
            if idle_seconds:
                for i in range(idle_runs):
                    for program in (page, screen, poll) if i % 2 == 0 else (poll, screen, page):
                        shot = screenshot if program is page else None
                        program.attempt(f"idle run {i + 1}", program.idle_run, rows, idle_seconds, settle_seconds,
                                        shot)
        finally:
            rows.close()
        result = page.figures()
        result["floor_screen"] = screen.figures()
        result["floor_poll"] = poll.figures()
        result["display"] = display_name()
        return result


@contextlib.contextmanager
def private_display():
    """An Xvfb of our own on the first free display number (DISPLAY and XAUTHORITY set for us and
    the programs), reachable only with the cookie in a private folder; stopped on leaving."""
    with tempfile.TemporaryDirectory(prefix="tavro-window-x-", ignore_cleanup_errors=True) as folder:
        auth = str(Path(folder) / "Xauthority")
        Path(auth).touch(mode=0o600)
        cookie = secrets.token_hex(16)
        # The server takes every cookie of its file whatever display it names; the display's own
        # entry, which clients look for, can be written only once the server has chosen the number.
        subprocess.run(["xauth", "-q", "-f", auth, "add", ":0", ".", cookie], check=True)
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-auth", auth,
                                 "-screen", "0", "1920x1200x24"], pass_fds=(write_end,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        try:
            with os.fdopen(read_end) as pipe:
                number = pipe.readline().strip()
            if not number:
                raise SystemExit("window.py: Xvfb did not start")
            subprocess.run(["xauth", "-q", "-f", auth, "add", f":{number}", ".", cookie], check=True)
            os.environ.update(DISPLAY=f":{number}", XAUTHORITY=auth)
            yield
        finally:
            xvfb.terminate()
            xvfb.wait(timeout=10)


def print_figures(result):
    print(f"display: {result['display']}")
    for name, figures in (("page", result), ("floor-screen", result["floor_screen"]),
                          ("floor-poll", result["floor_poll"])):
        line = [f"{name:13}"]
        if figures["error"]:
            line.append(f"FAILED: {figures['error']};")
        if figures["start_s"] is not None:
            line.append(f"start -> first frame: median {figures['start_s']:.3f} s "
                        f"({', '.join(f'{t:.3f}' for t in figures['starts'])}), "
                        f"CPU until then {figures['start_cpu_s']:.2f} s;")
        if figures["idle_cpu_percent"] is not None:
            line.append(f"idle CPU {figures['idle_cpu_percent']:.2f} % of a core "
                        f"({', '.join(f'{v:.2f}' for v in figures['idle_runs'])});")
        if figures["pss_mb"] is not None:
            line.append(f"own PSS {figures['own_pss_mb']:.1f} MB; PSS {figures['pss_mb']:.1f} MB ("
                        + ", ".join(f"{k} {v:.1f}" for k, v in figures["pss_by_process_mb"].items()) + ")")
        print(" ".join(line))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sim")
    parser.add_argument("--floors", help="folder of the floor modules (default: SIM's folder/bench)")
    parser.add_argument("--starts", type=int, default=7)
    parser.add_argument("--idle", type=float, default=15)
    parser.add_argument("--idle-runs", type=int, default=1)
    parser.add_argument("--settle", type=float, default=5,
                        help="seconds after the first frame before the idle run (start-up work ends)")
    parser.add_argument("--screenshot", help="save the window once the page runs")
    parser.add_argument("--env", action="append", default=[], help="NAME=VALUE for the program (trials)")
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    extra = dict(item.split("=", 1) for item in args.env)
    sim = Path(args.sim).resolve()
    floors = Path(args.floors).resolve() if args.floors else sim.parent / "bench"
    with contextlib.nullcontext() if os.environ.get("DISPLAY") else private_display():
        result = measure(sim, floors, args.starts, args.idle, args.idle_runs, args.settle, extra, args.screenshot)
    if args.json:
        print(json.dumps(result))
    else:
        print_figures(result)
    if any(figures["error"] for figures in (result, result["floor_screen"], result["floor_poll"])):
        sys.exit(1)


if __name__ == "__main__":
    main()
