"""A stand-in for esptool, which cannot be installed on the test machines.

It takes esptool's command line the way esptool's own argparse setup does
(`--verify` is an option of `write_flash`, anywhere else argparse refuses it
with exit status 2), prints a realistic write_flash run of an ESP32-S3 in the
output form of esptool 4 or esptool 5, and writes the image into a file that
stands for the device's flash, so a test can compare what was "flashed".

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
"""
import argparse
import hashlib
import os
import subprocess
import sys
import time
import zlib

__version__ = "4.7.0"

CHIPS = ["auto", "esp8266", "esp32", "esp32s2", "esp32s3", "esp32c3", "esp32c6", "esp32h2"]


class FatalError(RuntimeError):
    pass


def env(name, default=""):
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


def build_parser():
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
    write_flash = subparsers.add_parser("write_flash", help="Write a binary blob to flash")
    write_flash.add_argument("addr_filename", metavar="<address> <filename>", nargs="+",
                             action=AddrFilenamePairAction)
    write_flash.add_argument("--erase-all", "-e", action="store_true")
    write_flash.add_argument("--verify", action="store_true")
    write_flash.add_argument("--compress", "-z", action="store_true")
    subparsers.add_parser("chip_id", help="Read Chip ID")
    return parser


class Output:
    """Both output forms print through here, so delays and failures apply alike."""

    def __init__(self):
        self.delay = float(env("DELAY", "0") or 0)

    def line(self, text="", stream=None):
        if self.delay:
            time.sleep(self.delay)
        stream = stream or sys.stdout
        stream.write(text + "\n")
        stream.flush()

    def raw(self, data):
        if self.delay:
            time.sleep(self.delay)
        sys.stdout.flush()
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()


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


def progress_v5(address, done, total):
    width = 30
    filled = width * done // total if total else width
    bar = "=" * filled + (">" if filled < width else "") + " " * max(0, width - filled - 1)
    percent = 100.0 * done / total if total else 100.0
    return "Writing at 0x%08x [%s] %5.1f%% %d/%d bytes..." % (address, bar[:width], percent, done, total)


def run_write_flash(args, out, form):
    port = args.port or "/dev/ttyUSB0"
    if form == "5":
        out.line("esptool v5.0.2")
        out.line("Connecting....")
    else:
        out.line("esptool.py v%s" % __version__)
        out.line("Serial port %s" % port)
        out.line("Connecting....")
    if env("BADUTF8") == "1":
        out.raw(b"Detecting chip type... \xff\xfe ESP32-S3 \xc3\x28\xe2\x82 (stray bytes)\n")
    if env("FAIL") == "connect":
        raise FatalError("Failed to connect to ESP32-S3: No serial data received.")
    if env("HANG"):
        hang()

    if form == "5":
        out.line("Connected to ESP32-S3 on %s:" % port)
        out.line("Chip type:          ESP32-S3 (QFN56) (revision v0.2)")
        out.line("Features:           Wi-Fi, BT 5 (LE), Dual Core + LP Core, 240MHz, Embedded Flash 8MB (GD)")
        out.line("Crystal frequency:  40MHz")
        out.line("MAC:                7c:df:a1:3e:2b:11")
        out.line()
        out.line("Uploading stub flasher...")
        out.line("Running stub flasher...")
        out.line("Stub flasher running.")
        out.line("Changing baud rate to %d..." % args.baud)
        out.line("Changed.")
        out.line()
    else:
        out.line("Chip is ESP32-S3 (QFN56) (revision v0.2)")
        out.line("Features: WiFi, BLE, Embedded Flash 8MB (GD)")
        out.line("Crystal is 40MHz")
        out.line("MAC: 7c:df:a1:3e:2b:11")
        out.line("Uploading stub...")
        out.line("Running stub...")
        out.line("Stub running...")
        out.line("Changing baud rate to %d" % args.baud)
        out.line("Changed.")
    out.line("Configuring flash size...")

    images = [(address, f.read()) for address, f in args.addr_filename]
    for address, data in images:
        end = address + ((len(data) + 0xFFF) // 0x1000) * 0x1000 - 1
        out.line("Flash will be erased from 0x%08x to 0x%08x..." % (address, end))

    for address, data in images:
        compressed = zlib.compress(data, 9)
        out.line("Compressed %d bytes to %d..." % (len(data), len(compressed)))
        if form == "5":
            out.line()
            out.line(progress_v5(address, 0, len(compressed)))
        block = 0x4000
        blocks = max(1, (len(compressed) + block - 1) // block)
        fail_at = blocks // 2 if env("FAIL") == "write" else None
        progress = []
        for seq in range(blocks):
            sent = min(len(compressed), (seq + 1) * block)
            at = address + seq * len(data) // blocks
            if seq == fail_at:
                write_flash_file(address, data[:seq * len(data) // blocks])
                raise FatalError("Packet content transfer stopped (received 8 bytes)")
            if form == "5":
                out.line(progress_v5(at, sent, len(compressed)))
            else:
                text = "Writing at 0x%08x... (%d %%)" % (at, 100 * (seq + 1) // blocks)
                if env("CR") == "1":
                    progress.append(text)
                else:
                    out.line(text)
        if progress:
            out.line("\r".join(progress))

        written = bytearray(data)
        if env("FAIL") == "verify" and written:
            written[len(written) // 2] ^= 0xFF
        write_flash_file(address, bytes(written))
        seconds = 0.1 + len(compressed) / 46000.0
        rate = len(data) * 8 / seconds / 1000
        if form == "5":
            out.line("Wrote %d bytes (%d compressed) at 0x%08x in %.1f seconds (%.1f kbit/s)."
                     % (len(data), len(compressed), address, seconds, rate))
        else:
            out.line("Wrote %d bytes (%d compressed) at 0x%08x in %.1f seconds (effective %.1f kbit/s)..."
                     % (len(data), len(compressed), address, seconds, rate))
        if env("FAIL") == "verify":
            out.line("File  md5: %s" % hashlib.md5(data).hexdigest())
            out.line("Flash md5: %s" % hashlib.md5(bytes(written)).hexdigest())
            raise FatalError("MD5 of file does not match data in flash!")
        if env("LATE") == "1":
            return late_end(images, form)
        out.line("Hash of data verified.")

    if args.verify and form != "5":
        out.line("Verifying just-written flash...")
        out.line("(This option is deprecated, flash contents are now always read back after flashing.)")
        for address, data in images:
            out.line("Verifying 0x%x (%d) bytes @ 0x%08x in flash against %s..."
                     % (len(data), len(data), address, "image"))
            out.line("-- verify OK (digest matched)")
    out.line()
    if form != "5":
        out.line("Leaving...")
    out.line("Hard resetting via RTS pin...")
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


def _main():
    record_pid(os.getpid())
    parser = build_parser()
    args = parser.parse_args()
    form = env("FORM", "4")
    out = Output()
    if form == "5":
        # esptool 5 still takes the old spellings, with a warning.
        if args.operation == "write_flash":
            out.line("Warning: Deprecated: Command 'write_flash' is deprecated. Use 'write-flash' instead.",
                     sys.stderr)
        if getattr(args, "verify", False):
            out.line("Warning: Deprecated: Option '--verify' is deprecated. "
                     "Flash verification is done automatically.", sys.stderr)
    if args.operation != "write_flash":
        parser.print_help()
        sys.exit(1)
    try:
        run_write_flash(args, out, form)
    except FatalError as e:
        out.line()
        out.line("A fatal error occurred: %s" % e)
        sys.exit(int(env("EXIT", "2") or 2))
