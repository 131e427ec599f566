"""A stand-in for esptool, which cannot be installed on the test machines.

It takes esptool's command line the way esptool's own argparse setup does
(`--verify` is an option of `write_flash`, anywhere else argparse refuses it
with exit status 2), prints a realistic write_flash run of an ESP32-S3 in the
output form of esptool 4 or esptool 5, and writes the image into a file that
stands for the device's flash, so a test can compare what was "flashed".
Form 5 takes `write-flash` (and `write_flash` with esptool 5's deprecation
warning) and refuses `--verify` as esptool 5's click parser does: its banner,
click's usage and error box on standard error, exit status 2. `version`
prints the banner and the version, as esptool does.

Form 5 prints through a logger that behaves like esptool 5.0-5.2's: it decides
once whether to use "smart" output (standard output a terminal, or TERM one of
xterm, xterm-256color, screen, screen-256color, linux, vt100 while NO_COLOR is
not 1/true/yes); smart output writes progress in place ("\r" ESC[K update, no
line end until 100 %), erases a finished stage with ESC[1A ESC[2K per line it
printed, and colours notes, warnings and errors. Errors go to standard error.
Everything is written with Python's own print, so buffering is Python's: a pipe
is block-buffered unless PYTHONUNBUFFERED is set, and only the progress bar and
the stage erasure flush, as in esptool.

Chosen by environment variables:

ESPTOOL_STANDIN_FORM     "4" (default) or "5": the output form
ESPTOOL_STANDIN_FLASH    file standing for the device's flash (written at the address)
ESPTOOL_STANDIN_FAIL     "connect", "write" or "verify": fail at that point
ESPTOOL_STANDIN_EXIT     exit status of such a failure (default 2, as esptool's fatal errors)
ESPTOOL_STANDIN_DELAY    seconds to sleep before each line (a slow run)
ESPTOOL_STANDIN_HANG     "1": hang after connecting until killed;
                         "grandchild": the same, with a child of its own holding the output open
ESPTOOL_STANDIN_LINGER   seconds a child of its own keeps the output open after a normal end
ESPTOOL_STANDIN_LATE     "1": the last lines are written just after the process has ended
ESPTOOL_STANDIN_BADUTF8  "1": a line with invalid UTF-8 early in the run
ESPTOOL_STANDIN_CR       "1": esptool 4 progress separated by carriage returns, as on a terminal
ESPTOOL_STANDIN_PIDFILE  file that receives the pids of this process and of any child it starts
ESPTOOL_STANDIN_GATE     file: half way through the write, create GATE.waiting (holding the
                         writer's pid) and wait until GATE exists (a test looks at the progress
                         in between)
ESPTOOL_STANDIN_REPORT   file that receives, as JSON, what this process was started with: its
                         standard input, TERM, NO_COLOR, PYTHONUNBUFFERED and whether output is smart
ESPTOOL_STANDIN_BLOCK    bytes of compressed data per progress update (default 16384, as esptool)
ESPTOOL_STANDIN_SETTINGS a JSON file whose keys (names without the prefix) override the variables,
                         for a program started once and flashing many times
ESPTOOL_STANDIN_ERROR    an error line (as esptool words it) for a fatal error right after connecting
"""
import argparse
import hashlib
import os
import subprocess
import sys
import time
import zlib

VERSIONS = {"4": "4.7.0", "5": "5.0.2"}
__version__ = VERSIONS["4"]

# esptool 5's refusal of --verify on a pipe (click through rich-click, 80 columns, no colours),
# standard error after the banner on standard output.
REFUSED_VERIFY_5 = """\
                                                                                
 Usage: python -m esptool write-flash [OPTIONS] <address> <filename>...         
                                                                                
 Try 'python -m esptool write-flash -h' for help                                
\u256d\u2500 Error """ + "\u2500" * 70 + """\u256e
\u2502 No such option '--verify'.                                                   \u2502
\u2570""" + "\u2500" * 78 + """\u256f
                                                                                
"""

CHIPS = ["auto", "esp8266", "esp32", "esp32s2", "esp32s3", "esp32c3", "esp32c6", "esp32h2"]


class FatalError(RuntimeError):
    pass


_settings = None


def env(name, default=""):
    """ESPTOOL_STANDIN_<name>, unless the JSON file named by ESPTOOL_STANDIN_SETTINGS says otherwise."""
    global _settings
    if _settings is None:
        _settings = {}
        path = os.environ.get("ESPTOOL_STANDIN_SETTINGS", "")
        if path and os.path.exists(path):
            import json
            with open(path) as f:
                _settings = json.load(f)
    if name in _settings:
        return str(_settings[name])
    return os.environ.get("ESPTOOL_STANDIN_" + name, default)


def arg_auto_int(text):
    return int(text, 0)


class AddrFilenamePairAction(argparse.Action):
    """<address> <filename> pairs, as esptool reads them."""

    def __call__(self, parser, namespace, values, option_string=None):
        if len(values) % 2:
            parser.error("Must be pairs of an address and the binary filename to write there")
        pairs = []
        for i in range(0, len(values), 2):
            try:
                address = int(values[i], 0)
            except ValueError:
                raise argparse.ArgumentError(self, 'Address "%s" must be a number' % values[i])
            try:
                argfile = open(values[i + 1], "rb")
            except IOError as e:
                raise argparse.ArgumentError(self, e)
            pairs.append((address, argfile))
        setattr(namespace, self.dest, pairs)


def build_parser(form):
    parser = argparse.ArgumentParser(
        prog="esptool", description="esptool.py v%s - Espressif chips ROM Bootloader Utility" % __version__)
    parser.add_argument("--chip", "-c", choices=CHIPS, default=os.environ.get("ESPTOOL_CHIP", "auto"))
    parser.add_argument("--port", "-p", default=os.environ.get("ESPTOOL_PORT", None))
    parser.add_argument("--baud", "-b", type=arg_auto_int, default=115200)
    parser.add_argument("--before", choices=["default_reset", "usb_reset", "no_reset"], default="default_reset")
    parser.add_argument("--after", "-a", choices=["hard_reset", "soft_reset", "no_reset"], default="hard_reset")
    parser.add_argument("--no-stub", action="store_true")
    parser.add_argument("--trace", "-t", action="store_true")
    subparsers = parser.add_subparsers(dest="operation", help="Run esptool.py {command} -h for additional help")
    # esptool 5 spells its commands with hyphens; 4 knows only the old spelling
    for name in ["write_flash", "write-flash"] if form == "5" else ["write_flash"]:
        write_flash = subparsers.add_parser(name, help="Write a binary blob to flash")
        write_flash.add_argument("addr_filename", metavar="<address> <filename>", nargs="+",
                                 action=AddrFilenamePairAction)
        write_flash.add_argument("--erase-all", "-e", action="store_true")
        write_flash.add_argument("--verify", action="store_true")
        write_flash.add_argument("--compress", "-z", action="store_true")
    subparsers.add_parser("chip_id", help="Read Chip ID")
    subparsers.add_parser("version", help="Print esptool version")
    return parser


def pause():
    delay = float(env("DELAY", "0") or 0)
    if delay:
        time.sleep(delay)


class Logger:
    """esptool 5.0-5.2's logger (esptool/logger.py), as far as a write_flash run uses it."""

    def __init__(self):
        is_tty = hasattr(sys.stdout, "isatty") and sys.stdout.isatty()
        term_supports_color = os.getenv("TERM", "").lower() in (
            "xterm", "xterm-256color", "screen", "screen-256color", "linux", "vt100")
        no_color = os.getenv("NO_COLOR", "").strip().lower() in ("1", "true", "yes")
        self.smart = is_tty or term_supports_color and not no_color
        on = self.smart
        self.ansi_red = "\033[1;31m" if on else ""
        self.ansi_yellow = "\033[0;33m" if on else ""
        self.ansi_blue = "\033[1;36m" if on else ""
        self.ansi_normal = "\033[0m" if on else ""
        self.ansi_clear = "\033[K" if on else ""
        self.ansi_line_up = "\033[1A" if on else ""
        self.ansi_line_clear = "\x1b[2K" if on else ""
        self.stage_active = False
        self.newline_count = 0
        self.kept_lines = []

    def print(self, *args, **kwargs):
        pause()
        if self.stage_active:
            message = "".join(map(str, args))
            self.newline_count += message.count("\n")
            if kwargs.get("end", "\n") == "\n":
                self.newline_count += 1
        print(*args, **kwargs)

    def note(self, message):
        formatted = f"{self.ansi_blue}Note:{self.ansi_normal} {message}"
        if self.stage_active:
            self.kept_lines.append(formatted)
        self.print(formatted)

    def warning(self, message):
        formatted = f"{self.ansi_yellow}Warning:{self.ansi_normal} {message}"
        if self.stage_active:
            self.kept_lines.append(formatted)
        self.print(formatted)

    def error(self, message):
        self.print(f"{self.ansi_red}{message}{self.ansi_normal}", file=sys.stderr)

    def stage(self, finish=False):
        if not finish:
            self.stage_active = True
            return
        if not self.stage_active:
            return
        self.stage_active = False
        if self.smart:
            self.print(f"{self.ansi_line_up}{self.ansi_line_clear}" * self.newline_count, end="", flush=True)
            for line in self.kept_lines:
                self.print(line)
        self.kept_lines.clear()
        self.newline_count = 0

    def progress_bar(self, cur_iter, total_iters, prefix="", suffix="", bar_length=30):
        filled = int(bar_length * cur_iter // total_iters)
        if filled == bar_length:
            bar = "=" * bar_length
        elif filled == 0:
            bar = " " * bar_length
        else:
            bar = f"{'=' * (filled - 1)}>{' ' * (bar_length - filled)}"
        percent = f"{100 * (cur_iter / float(total_iters)):.1f}"
        self.print(f"\r{self.ansi_clear}{prefix}[{bar}] {percent:>5}%{suffix} ",
                   end="\n" if not self.smart or cur_iter == total_iters else "", flush=True)


class Logger4:
    """esptool 4's plain prints: progress lines are flushed, the rest waits in the buffer."""

    def print(self, *args, **kwargs):
        pause()
        print(*args, **kwargs)

    def warning(self, message):
        self.print("WARNING: %s" % message)

    def error(self, message):
        self.print(message, file=sys.stderr)

    def progress(self, text):
        if env("CR") == "1":
            # esptool 4 on a terminal: "\r" before every update, one line end at the last
            self.print("\r" + text, end="", flush=True)
        else:
            self.print(text, flush=True)

    def raw(self, data):
        pause()
        sys.stdout.flush()
        sys.stdout.buffer.write(data)


def gate():
    """Half way through the write: tell the test, then wait until it lets us go on."""
    path = env("GATE")
    if not path:
        return
    sys.stdout.flush()
    with open(path + ".waiting", "w") as f:
        f.write("%d\n" % os.getpid())
    while not os.path.exists(path):
        time.sleep(0.01)


def record_pid(pid):
    path = env("PIDFILE")
    if path:
        with open(path, "a") as f:
            f.write("%d\n" % pid)


def start_holder(seconds):
    """A child of ours that keeps our output pipes open."""
    child = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(%f)" % seconds])
    record_pid(child.pid)
    return child


def hang():
    if env("HANG") == "grandchild":
        start_holder(3600)
    while True:
        time.sleep(3600)


def write_flash_file(address, data):
    path = env("FLASH")
    if not path:
        return
    mode = "r+b" if os.path.exists(path) else "w+b"
    with open(path, mode) as f:
        f.seek(address)
        f.write(data)


def run_write_flash_5(args, log):
    port = args.port or "/dev/ttyUSB0"
    log.print("esptool v%s" % VERSIONS["5"])
    log.stage()
    log.print("Serial port %s:" % port)
    log.print("Connecting", end="")
    for _ in range(4):
        log.print(".", end="", flush=True)
    log.print("")
    if env("BADUTF8") == "1":
        sys.stdout.flush()
        sys.stdout.buffer.write(b"Detecting chip type... \xff\xfe ESP32-S3 \xc3\x28\xe2\x82 (stray bytes)\n")
    if env("FAIL") == "connect":
        raise FatalError("Failed to connect to ESP32-S3: No serial data received.")
    if env("HANG"):
        hang()
    log.stage(finish=True)
    log.print("Connected to ESP32-S3 on %s:" % port)
    if env("ERROR"):
        raise FatalError(env("ERROR"))
    log.print("%-20s%s" % ("Chip type:", "ESP32-S3 (QFN56) (revision v0.2)"))
    log.print("%-20s%s" % ("Features:", "Wi-Fi, BT 5 (LE), Dual Core + LP Core, 240MHz, Embedded Flash 8MB (GD)"))
    log.print("%-20s%s" % ("Crystal frequency:", "40MHz"))
    log.print("%-20s%s" % ("MAC:", "7c:df:a1:3e:2b:11"))
    log.print()
    log.stage()
    log.print("Uploading stub flasher...")
    log.print("Running stub flasher...")
    log.stage(finish=True)
    log.print("Stub flasher running.")
    log.print()
    log.print("Changing baud rate to %d..." % args.baud)
    log.print("Changed.")
    log.print()
    log.print("Configuring flash size...")

    images = [(address, f.read()) for address, f in args.addr_filename]
    for address, data in images:
        end = address + ((len(data) + 0xFFF) // 0x1000) * 0x1000 - 1
        log.print("Flash will be erased from 0x%08x to 0x%08x..." % (address, end))

    for address, data in images:
        compressed = zlib.compress(data, 9)
        log.print("Compressed %d bytes to %d..." % (len(data), len(compressed)))
        block = int(env("BLOCK", "16384"))
        blocks = max(1, (len(compressed) + block - 1) // block)
        fail_at = blocks // 2 if env("FAIL") == "write" else None
        log.stage()
        started = time.time()
        sent = 0
        for seq in range(blocks + 1):
            written = min(len(data), seq * len(data) // blocks)
            log.progress_bar(cur_iter=sent, total_iters=len(compressed),
                             prefix="Writing at %#010x " % (address + written),
                             suffix=" %d/%d bytes..." % (sent, len(compressed)))
            if seq == blocks:
                break
            if seq == blocks // 2:
                gate()
            if seq == fail_at:
                write_flash_file(address, data[:written])
                raise FatalError("Packet content transfer stopped (received 8 bytes)")
            sent = min(len(compressed), sent + block)
        seconds = time.time() - started
        log.stage(finish=True)
        written = bytearray(data)
        if env("FAIL") == "verify" and written:
            written[len(written) // 2] ^= 0xFF
        write_flash_file(address, bytes(written))
        log.print("Wrote %d bytes (%d compressed) at %#010x in %.1f seconds (%.1f kbit/s)."
                  % (len(data), len(compressed), address, seconds, len(data) / max(seconds, 0.001) * 8 / 1000))
        if env("FAIL") == "verify":
            log.print("Input MD5: %s" % hashlib.md5(data).hexdigest())
            log.print("Flash MD5: %s" % hashlib.md5(bytes(written)).hexdigest())
            raise FatalError("MD5 of file does not match data in flash!")
        if env("LATE") == "1":
            return late_end(images, "5")
        log.print("Hash of data verified.")
    log.print()
    log.print("Hard resetting via RTS pin...")
    linger = float(env("LINGER", "0") or 0)
    if linger:
        start_holder(linger)


def run_write_flash_4(args, log):
    port = args.port or "/dev/ttyUSB0"
    log.print("esptool.py v%s" % __version__)
    log.print("Serial port %s" % port)
    log.print("Connecting....")
    if env("BADUTF8") == "1":
        log.raw(b"Detecting chip type... \xff\xfe ESP32-S3 \xc3\x28\xe2\x82 (stray bytes)\n")
    if env("FAIL") == "connect":
        raise FatalError("Failed to connect to ESP32-S3: No serial data received.")
    if env("HANG"):
        hang()
    if env("ERROR"):
        raise FatalError(env("ERROR"))
    log.print("Chip is ESP32-S3 (QFN56) (revision v0.2)")
    log.print("Features: WiFi, BLE, Embedded Flash 8MB (GD)")
    log.print("Crystal is 40MHz")
    log.print("MAC: 7c:df:a1:3e:2b:11")
    log.print("Uploading stub...")
    log.print("Running stub...")
    log.print("Stub running...")
    log.print("Changing baud rate to %d" % args.baud)
    log.print("Changed.")
    log.print("Configuring flash size...")

    images = [(address, f.read()) for address, f in args.addr_filename]
    for address, data in images:
        end = address + ((len(data) + 0xFFF) // 0x1000) * 0x1000 - 1
        log.print("Flash will be erased from 0x%08x to 0x%08x..." % (address, end))

    for address, data in images:
        compressed = zlib.compress(data, 9)
        log.print("Compressed %d bytes to %d..." % (len(data), len(compressed)))
        block = int(env("BLOCK", "16384"))
        blocks = max(1, (len(compressed) + block - 1) // block)
        fail_at = blocks // 2 if env("FAIL") == "write" else None
        for seq in range(blocks):
            at = address + seq * len(data) // blocks
            if seq == fail_at:
                write_flash_file(address, data[:seq * len(data) // blocks])
                raise FatalError("Packet content transfer stopped (received 8 bytes)")
            log.progress("Writing at 0x%08x... (%d %%)" % (at, 100 * (seq + 1) // blocks))
            if seq == blocks // 2:
                gate()
        if env("CR") == "1":
            log.print("")

        written = bytearray(data)
        if env("FAIL") == "verify" and written:
            written[len(written) // 2] ^= 0xFF
        write_flash_file(address, bytes(written))
        seconds = 0.1 + len(compressed) / 46000.0
        rate = len(data) * 8 / seconds / 1000
        log.print("Wrote %d bytes (%d compressed) at 0x%08x in %.1f seconds (effective %.1f kbit/s)..."
                  % (len(data), len(compressed), address, seconds, rate))
        if env("FAIL") == "verify":
            log.print("File  md5: %s" % hashlib.md5(data).hexdigest())
            log.print("Flash md5: %s" % hashlib.md5(bytes(written)).hexdigest())
            raise FatalError("MD5 of file does not match data in flash!")
        if env("LATE") == "1":
            return late_end(images, "4")
        log.print("Hash of data verified.")

    if args.verify:
        log.print("Verifying just-written flash...")
        log.print("(This option is deprecated, flash contents are now always read back after flashing.)")
        for address, data in images:
            log.print("Verifying 0x%x (%d) bytes @ 0x%08x in flash against %s..."
                      % (len(data), len(data), address, "image"))
            log.print("-- verify OK (digest matched)")
    log.print()
    log.print("Leaving...")
    log.print("Hard resetting via RTS pin...")
    linger = float(env("LINGER", "0") or 0)
    if linger:
        start_holder(linger)


def late_end(images, form):
    """Ends this process, then writes the last lines from a child that outlives it."""
    lines = ["Hash of data verified.", "", "Leaving..." if form != "5" else "", "Hard resetting via RTS pin..."]
    script = ("import sys, time; time.sleep(0.3); sys.stdout.write(%r); sys.stdout.flush()"
              % ("\n".join(line for line in lines if line) + "\n"))
    child = subprocess.Popen([sys.executable, "-c", script])
    record_pid(child.pid)


def report(log):
    path = env("REPORT")
    if not path:
        return
    import json
    with open(path, "w") as f:
        json.dump({"stdin": os.path.realpath("/proc/self/fd/0"),
                   "TERM": os.environ.get("TERM"), "NO_COLOR": os.environ.get("NO_COLOR"),
                   "PYTHONUNBUFFERED": os.environ.get("PYTHONUNBUFFERED"),
                   "smart": getattr(log, "smart", False)}, f)


def _main():
    form = env("FORM", "4")
    version = VERSIONS.get(form, __version__)
    banner = ("esptool v%s" if form == "5" else "esptool.py v%s") % version
    if sys.argv[1:] == ["version"]:
        print(banner)
        print(version)
        return
    record_pid(os.getpid())
    parser = build_parser(form)
    args = parser.parse_args()
    log = Logger() if form == "5" else Logger4()
    report(log)
    if form == "5":
        # esptool 5 still takes the old spelling, with a warning, but no longer --verify.
        if args.operation == "write_flash":
            log.warning("Deprecated: Command 'write_flash' is deprecated. Use 'write-flash' instead.")
        if getattr(args, "verify", False):
            print(banner, flush=True)
            sys.stderr.write(REFUSED_VERIFY_5)
            sys.exit(2)
    if args.operation not in ("write_flash", "write-flash"):
        parser.print_help()
        sys.exit(1)
    try:
        if form == "5":
            run_write_flash_5(args, log)
        else:
            run_write_flash_4(args, log)
    except FatalError as e:
        if form == "5":
            log.error(f"\nA fatal error occurred: {e}")
        else:
            log.print()
            log.print("A fatal error occurred: %s" % e)
        sys.exit(int(env("EXIT", "2") or 2))
