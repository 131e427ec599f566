"""The serial monitor through the real program: the headless commands and `tavro-sim monitor`,
against real peers on loopback: pyserial's RFC 2217 port server (Debian's python3-serial, the
reference implementation of the protocol) in front of a small board model that boots when EN
rises, and a raw socket:// device that panics. The panic's ELF is built at test time by Debian's
Xtensa cross compiler (gcc-xtensa-lx106) with DWARF line tables; no vendor file is used."""
import json
import select
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import threading
import time

import pytest

sys.path.insert(0, "/usr/lib/python3/dist-packages")
import serial.rfc2217 as rfc2217  # noqa: E402

from conftest import SOURCE_DIR, WINE, Headless, data_folder, run_sim, sim_command  # noqa: E402

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_firmware  # noqa: E402

BOOT_LOG = [
    "ESP-ROM:esp32s3-20210327",
    "rst:0x1 (POWERON),boot:0x8 (SPI_FAST_FLASH_BOOT)",
    "\x1b[0;32mI (31) boot: ESP-IDF v5.1.2 2nd stage bootloader\x1b[0m",
    "\x1b[0;33mW (40) boot: a warning\x1b[0m",
    "\x1b[0;32mI (270) app_init: Project name:     tavro_word\x1b[0m",
    "\x1b[0;32mI (275) app_init: App version:      2.4.1\x1b[0m",
    "\x1b[0;32mI (300) main_task: Calling app_main()\x1b[0m",
]
DOWNLOAD_LOG = ["ESP-ROM:esp32s3-20210327", "rst:0x1 (POWERON),boot:0x0 (DOWNLOAD(USB/UART0))", "waiting for download"]


class Board:
    """The serial port object pyserial's PortManager drives, wired as an ESP32 dev board's
    auto-reset circuit: RTS asserted alone holds EN low, DTR asserted alone holds IO0 low. When
    EN rises the chip boots (download mode when IO0 is low then) and prints its log."""

    def __init__(self):
        self.baudrate, self.bytesize, self.parity, self.stopbits = 9600, 8, "N", 1
        self.rtscts = self.xonxoff = False
        self.cts = self.dsr = self.ri = self.cd = False
        self.break_condition = False
        self._dtr = self._rts = False
        self.changes = []  # ("dtr"|"rts", value) in order
        self.received = bytearray()
        self.to_client = None  # set by the server: sends device bytes

    def en_low(self):
        return self._rts and not self._dtr

    def io0_low(self):
        return self._dtr and not self._rts

    @property
    def dtr(self):
        return self._dtr

    @dtr.setter
    def dtr(self, value):
        self._set("dtr", value)

    @property
    def rts(self):
        return self._rts

    @rts.setter
    def rts(self, value):
        self._set("rts", value)

    def _set(self, line, value):
        was_low = self.en_low()
        setattr(self, "_" + line, bool(value))
        self.changes.append((line, bool(value)))
        if was_low and not self.en_low() and self.to_client:
            # EN rose: the chip samples IO0 a moment later, as the board's RC delay gives it.
            threading.Timer(0.02, self.boot).start()

    def boot(self):
        lines = DOWNLOAD_LOG if self.io0_low() else BOOT_LOG
        self.to_client("".join(line + "\r\n" for line in lines).encode())

    def write(self, data):
        self.received += data

    def reset_input_buffer(self):
        pass

    def reset_output_buffer(self):
        pass


def serve_rfc2217(board):
    """An RFC 2217 server on a free loopback port for one client at a time; returns the URL."""
    listener = socket.create_server(("127.0.0.1", 0))

    def serve():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            lock = threading.Lock()

            class Conn:
                def write(self, data):
                    with lock:
                        conn.sendall(data)

            manager = rfc2217.PortManager(board, Conn())
            board.to_client = lambda data: Conn().write(b"".join(manager.escape(data)))
            try:
                while True:
                    data = conn.recv(4096)
                    if not data:
                        break
                    for byte in manager.filter(data):
                        board.write(byte)
            except OSError:
                pass
            board.to_client = None
            conn.close()

    threading.Thread(target=serve, daemon=True).start()
    return f"rfc2217://127.0.0.1:{listener.getsockname()[1]}", listener


def stop(listener):
    """Ends a server's accepting thread: a close alone leaves it blocked in accept(), where it would
    take the connections of whatever socket gets the same descriptor next."""
    try:
        listener.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    listener.close()


def wait_for(predicate, what, limit=10):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"never: {what}")


def texts(status):
    return [line["text"] for line in status["lines"]]


def test_resets_reach_the_board_through_rfc2217_and_lines_come_back_with_levels(headless):
    board = Board()
    url, listener = serve_rfc2217(board)
    try:
        status = headless.call("monitor_start", {"port": url, "baud": 115200})
        assert status["running"] and status["state"] == "connected"
        wait_for(lambda: board.baudrate == 115200, "the baud rate reached the port")
        # Opening releases both lines: no reset.
        wait_for(lambda: ("dtr", False) in board.changes and ("rts", False) in board.changes, "lines released")
        board.changes.clear()

        headless.call("monitor_reset", {"mode": "run"})
        seen = wait_for(lambda: [l for l in headless.call("monitor_status")["lines"]
                                 if "Calling app_main" in l["text"]] and headless.call("monitor_status"),
                        "the boot log after a reset")
        assert board.changes == [("dtr", False), ("rts", True), ("rts", False)]
        lines = {line["text"]: line for line in seen["lines"]}
        assert lines["I (31) boot: ESP-IDF v5.1.2 2nd stage bootloader"]["level"] == "I"
        assert lines["I (31) boot: ESP-IDF v5.1.2 2nd stage bootloader"]["tag"] == "boot"
        assert lines["W (40) boot: a warning"]["level"] == "W"
        assert lines["ESP-ROM:esp32s3-20210327"]["level"] == ""
        assert all(line["kind"] in ("device", "event") for line in seen["lines"])
        assert [line["seq"] for line in seen["lines"]] == list(range(1, len(seen["lines"]) + 1))

        board.changes.clear()
        last = seen["last"]
        headless.call("monitor_reset", {"mode": "bootloader"})
        wait_for(lambda: "waiting for download" in texts(headless.call("monitor_status", {"since": last})),
                 "download mode after the bootloader reset")
        # esptool's classic reset, step by step.
        assert board.changes == [("dtr", False), ("rts", True), ("dtr", True), ("rts", False), ("dtr", False)]

        headless.call("monitor_send", {"text": "help\r\n\xff"})
        wait_for(lambda: bytes(board.received) == "help\r\n\xff".encode(), "the text reached the device")
        assert "未知的复位方式" in headless.fails("monitor_reset", {"mode": "jtag"})
        stopped = headless.call("monitor_stop")
        assert stopped["running"] is False
        assert "串口监视未运行" in headless.fails("monitor_send", {"text": "x"})
    finally:
        stop(listener)


def test_a_missing_port_fails_at_once_and_nothing_runs(headless):
    assert headless.fails("monitor_start", {"port": "/dev/tavro-no-such-port"}).startswith("/dev/tavro-no-such-port")
    assert "无效的串口地址" in headless.fails("monitor_start", {"port": "rfc2217://127.0.0.1"})
    assert "波特率无效" in headless.fails("monitor_start", {"port": "/dev/null", "baud": 0})
    assert headless.call("monitor_status") ["running"] is False


PANIC_SOURCE = """\
volatile int sink;
void crash_here(void) {
    sink = *(volatile int*)0;
}
static void inner(int n) {
    if (n > 0) crash_here();
    sink = n;
}
void app_main(void) {
    inner(3);
}
"""


@pytest.fixture
def panic_elf(tmp_path):
    """An Xtensa ELF with DWARF, linked where an ESP32-S3's flash code lives, and its symbols."""
    gcc = shutil.which("xtensa-lx106-elf-gcc")
    if not gcc:
        pytest.fail("xtensa-lx106-elf-gcc is missing: run scripts/install-deps")
    source = tmp_path / "panic.c"
    source.write_text(PANIC_SOURCE)
    elf = tmp_path / "firmware.elf"
    subprocess.run([gcc, "-g", "-O0", "-nostdlib", "-Wl,-e,app_main", "-Wl,-Ttext=0x42000020", "-o", str(elf),
                    str(source)], check=True)
    symbols = {}
    for line in subprocess.run(["xtensa-lx106-elf-nm", str(elf)], capture_output=True, text=True,
                               check=True).stdout.splitlines():
        address, _, name = line.split()
        symbols[name] = int(address, 16)
    return elf, source, symbols


def serve_once(lines):
    """A raw socket:// device that prints `lines` to each client, then keeps the link open."""
    listener = socket.create_server(("127.0.0.1", 0))

    def serve():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            conn.sendall("".join(line + "\r\n" for line in lines).encode())
            threading.Thread(target=lambda c=conn: (c.recv(1 << 16), c.close()), daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()
    return f"socket://127.0.0.1:{listener.getsockname()[1]}", listener


def test_a_panic_is_decoded_against_the_elf_beside_the_firmware(headless, panic_elf, tmp_path):
    elf, source, symbols = panic_elf
    crash, main = symbols["crash_here"], symbols["app_main"]
    firmware = tmp_path / "firmware.bin"
    firmware.write_bytes(b"\xe9")  # only its name matters: the ELF beside it is found by name
    panic = ["Guru Meditation Error: Core  0 panic'ed (LoadProhibited). Exception was unhandled.",
             "", f"Backtrace: 0x{crash:08x}:0x3fc9a1e0 0x{main + 6:08x}:0x3fc9a200 0x00000001:0x3fc9a220"]
    url, listener = serve_once(panic)
    try:
        headless.call("monitor_start", {"port": url, "firmware": str(firmware)})
        if WINE:
            # Debian builds no DWARF reader for Windows: the backtrace stays, with the reason.
            wait_for(lambda: any("回溯未解析" in t for t in texts(headless.call("monitor_status"))), "the reason")
            return
        status = wait_for(lambda: (s := headless.call("monitor_status"))["lines"][-1]["kind"] == "decoded"
                          and len([l for l in s["lines"] if l["kind"] == "decoded"]) == 3 and s, "decoded lines")
        decoded = [line["text"] for line in status["lines"] if line["kind"] == "decoded"]
        assert decoded[0] == f"0x{crash:08x}: crash_here at {source}:2"
        assert decoded[1].startswith(f"0x{main + 6:08x}: app_main at {source}:")
        assert decoded[2] == "0x00000001: ?? ??:0"
        guru = next(line for line in status["lines"] if line["text"].startswith("Guru"))
        assert guru["level"] == "E"
        # The decoded lines follow their backtrace line at once.
        order = [line["kind"] for line in status["lines"]]
        back = next(i for i, line in enumerate(status["lines"]) if line["text"].startswith("Backtrace"))
        assert order[back + 1:back + 4] == ["decoded"] * 3
        headless.call("monitor_stop")

        # Without an ELF the monitor says why the backtrace stays as it is.
        headless.call("monitor_start", {"port": url, "elf": ""})
        wait_for(lambda: any("回溯未解析" in t for t in texts(headless.call("monitor_status"))), "the reason")
    finally:
        stop(listener)


def test_the_terminal_monitor_resets_saves_and_quits_on_its_keys(tmp_path, panic_elf):
    board = Board()
    url, listener = serve_rfc2217(board)
    saved = tmp_path / "saved.log"
    proc = subprocess.Popen(sim_command() + ["monitor", "--port", url, "--timestamps", "--save", str(saved)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        output = bytearray()
        threading.Thread(target=lambda: [output.extend(chunk) for chunk in iter(lambda: proc.stdout.read1(4096), b"")],
                         daemon=True).start()
        wait_for(lambda: b"Ctrl+]" in output, "the keys line")
        proc.stdin.write(b"\x14\x12")  # Ctrl+T Ctrl+R
        proc.stdin.flush()
        wait_for(lambda: b"Calling app_main()" in output, "the boot log after Ctrl+T Ctrl+R")
        proc.stdin.write(b"\x14\x10")  # Ctrl+T Ctrl+P
        proc.stdin.flush()
        wait_for(lambda: b"waiting for download" in output, "download mode after Ctrl+T Ctrl+P")
        proc.stdin.write(b"hi\n\x1d")  # typed text, then Ctrl+] quits
        proc.stdin.flush()
        assert proc.wait(timeout=10) == 0
        wait_for(lambda: bytes(board.received).endswith(b"hi\r\n"), "the typed line")
        shown = output.decode()
        import re
        assert re.search(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} I \(31\) boot: ESP-IDF", shown, re.M)
        log = saved.read_text()
        assert "I (31) boot: ESP-IDF v5.1.2 2nd stage bootloader\n" in log
        assert log.index("Calling app_main()") < log.index("waiting for download")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        stop(listener)


def test_the_terminal_monitor_refuses_a_missing_port():
    done = run_sim("monitor", "--port", "/dev/tavro-no-such-port", input="")
    assert done.returncode == 1
    assert "tavro-sim monitor: /dev/tavro-no-such-port" in done.stderr


def test_the_station_checks_that_each_written_unit_boots(tmp_path, sim_env, workdir):
    """The stand-in esptool writes; then the station resets each board and waits for its app."""
    python_dir = tmp_path / "python-bin"
    python_dir.mkdir()
    (python_dir / "python3").symlink_to("/usr/bin/python3")
    env = {k: v for k, v in sim_env.items() if not k.startswith("ESPTOOL_STANDIN_")}
    env["PATH"] = str(python_dir) + os.pathsep + env.get("PATH", "")
    env["PYTHONPATH"] = os.path.join(SOURCE_DIR, "tests", "standins")
    env["ESPTOOL_STANDIN_FLASH"] = str(tmp_path / "device-flash.bin")
    image = tmp_path / "word.bin"
    image.write_bytes(make_firmware.build("word", layout="merged", size=120000))
    booting, silent = Board(), Board()
    silent.boot = lambda: None  # a unit whose app never starts
    (good, good_listener), (bad, bad_listener) = serve_rfc2217(booting), serve_rfc2217(silent)
    sim = Headless(workdir, env)
    try:
        sim.call("station_start", {"path": str(image), "ports": [good, bad], "mode": "full", "boot_wait": 3})
        end = time.monotonic() + 60
        while (view := sim.call("station_status"))["running"]:
            assert time.monotonic() < end, "the station never ended"
            time.sleep(0.2)
        devices = {d["port"]: d for d in view["devices"]}
        assert (devices[good]["state"], devices[good]["booted"], devices[good]["project"],
                devices[good]["version"], devices[good]["stage"]) == ("ok", True, "tavro_word", "2.4.1", "已启动")
        assert (devices[bad]["booted"], devices[bad]["stage"]) == (False, "未见启动")
        assert booting.changes[-2:] == [("rts", True), ("rts", False)]
        log = data_folder(pathlib.Path(sim.proc.args[-2]).parent, pathlib.Path(env["HOME"])) / "station-log.jsonl"
        records = [json.loads(line) for line in log.read_text().splitlines()]
    finally:
        sim.close()
        stop(good_listener)
        stop(bad_listener)
    booted = {r["port"]: (r["booted"], r["project"], r["version"]) for r in records}
    assert booted == {good: (True, "tavro_word", "2.4.1"), bad: (False, "", "")}


def test_the_virtual_device_boots_into_the_monitor_and_resets_through_rfc2217(headless, tmp_path):
    """`tavro-sim device` with a merged image in its flash: its RFC 2217 link carries the boot log
    to the monitor, and the monitor's resets reach its EN and IO0."""
    flash = tmp_path / "flash.bin"
    image = make_firmware.build("word", layout="merged", size=120000)
    flash.write_bytes(image + b"\xff" * ((4 << 20) - len(image)))
    device = subprocess.Popen(sim_command() + ["device", "--flash", str(flash), "--size", "4M"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    try:
        # The RFC 2217 URL follows the socket:// one at once; a device without that link prints
        # nothing more until something happens.
        head, end = b"", time.monotonic() + 10
        while head.count(b"\n") < 2 and select.select([device.stdout], [], [], max(0, end - time.monotonic()))[0]:
            chunk = os.read(device.stdout.fileno(), 4096)
            if not chunk:
                break
            head += chunk
        lines = head.decode().splitlines()
        url = lines[1].strip() if len(lines) > 1 else ""
        if not url.startswith("rfc2217://"):
            pytest.skip("this virtual device has no RFC 2217 link")
        threading.Thread(target=lambda: [None for _ in iter(lambda: os.read(device.stdout.fileno(), 4096), b"")],
                         daemon=True).start()
        headless.call("monitor_start", {"port": url})
        # Plugged in: the chip boots its flash.
        status = wait_for(lambda: (s := headless.call("monitor_status"))
                          and any("Calling app_main()" in t for t in texts(s)) and s, "the power-on boot log")
        lines = {line["text"]: line for line in status["lines"]}
        assert "ESP-ROM:esp32s3-20210327" in lines
        version = next(line for line in status["lines"] if "App version:" in line["text"])
        assert (version["level"], version["kind"]) == ("I", "device")
        last = status["last"]
        headless.call("monitor_reset", {"mode": "bootloader"})
        after = wait_for(lambda: (s := headless.call("monitor_status", {"since": last}))
                         and any("waiting for download" in t for t in texts(s)) and s, "download mode")
        assert any("boot:0x0 (DOWNLOAD(USB/UART0))" in t for t in texts(after))
        headless.call("monitor_reset", {"mode": "run"})
        wait_for(lambda: any("Calling app_main()" in t for t in texts(headless.call("monitor_status",
                                                                                      {"since": after["last"]}))),
                 "the flash booted again")
        headless.call("monitor_stop")
    finally:
        device.stdin.close()
        device.wait(timeout=10)
