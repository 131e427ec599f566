"""`tavro-sim device` flashed by the real esptool 4 and 5 over socket://.

The esptool releases come from the virtual environments scripts/install-deps makes under build/
(named by TAVRO_ESPTOOL_4 and TAVRO_ESPTOOL_5); a test skips, saying so, only when the
environment is missing.
"""
import hashlib
import os
import signal
import subprocess
import sys
import threading

import pytest

from conftest import SIM, SOURCE_DIR, WINE, sim_command

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_firmware  # noqa: E402

MAJORS = [4, 5]
# esptool 5 renamed the commands; 4 knows only the old names.
NAMES = {
    4: {"write": "write_flash", "read": "read_flash", "verify": "verify_flash", "erase": "erase_flash",
        "erase_region": "erase_region", "flash_id": "flash_id", "chip_id": "chip_id"},
    5: {"write": "write-flash", "read": "read-flash", "verify": "verify-flash", "erase": "erase-flash",
        "erase_region": "erase-region", "flash_id": "flash-id", "chip_id": "chip-id"},
}

pytestmark = pytest.mark.skipif(bool(WINE), reason="the Windows build's device is tested by its unit tests")


def esptool_python(major):
    venv = os.environ.get(f"TAVRO_ESPTOOL_{major}") or os.path.join(SOURCE_DIR, "build", f"esptool-{major}")
    python = os.path.join(venv, "bin", "python")
    if not os.path.exists(python):
        pytest.skip(f"esptool {major} is not installed in {venv}: scripts/install-deps makes it")
    return python


class Device:
    """A running `tavro-sim device`: its URL, and its event lines as they come."""

    def __init__(self, tmp_path, *args):
        self.proc = subprocess.Popen(sim_command() + ["device", *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")})
        self.url = self.proc.stdout.readline().strip()
        assert self.url.startswith("socket://127.0.0.1:"), self.url + self.proc.stderr.read()
        self.events = []
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self._changed:
                self.events.append(line.rstrip("\n"))
                self._changed.notify_all()

    def wait_for(self, event, timeout=10):
        with self._changed:
            assert self._changed.wait_for(lambda: event in self.events, timeout), (event, self.events)

    def end(self):
        """Ends it by closing standard input; returns the exit status."""
        self.proc.stdin.close()
        status = self.proc.wait(timeout=20)
        self._reader.join(timeout=5)
        return status


@pytest.fixture
def start_device(tmp_path):
    devices = []

    def start(*args):
        device = Device(tmp_path, *args)
        devices.append(device)
        return device

    yield start
    for device in devices:
        if device.proc.poll() is None:
            device.proc.kill()
            device.proc.wait()


def esptool(major, device, *args, check=True, timeout=120):
    command = [esptool_python(major), "-m", "esptool", "--port", device.url, *args]
    env = {"PATH": "/usr/bin:/bin", "HOME": os.environ.get("HOME", "/tmp"), "PYTHONUNBUFFERED": "1"}
    done = subprocess.run(command, capture_output=True, text=True, timeout=timeout, env=env)
    output = done.stdout + done.stderr
    if check:
        assert done.returncode == 0, output
    return done.returncode, output


def data(size, seed):
    # Half random, half runs of one byte: compresses like firmware does.
    rng = hashlib.sha256(str(seed).encode())
    out = bytearray()
    while len(out) < size // 2:
        rng = hashlib.sha256(rng.digest())
        out += rng.digest()
    out += bytes([seed & 0xFF]) * (size - len(out))
    return bytes(out[:size])


@pytest.mark.parametrize("major", MAJORS)
def test_stub_writes_reads_verifies_and_erases(major, start_device, tmp_path):
    names = NAMES[major]
    flash_file = tmp_path / "flash.bin"
    device = start_device("--flash", str(flash_file))
    image = data(200_000, 1)
    small = data(20_000, 2)
    (tmp_path / "image.bin").write_bytes(image)
    (tmp_path / "small.bin").write_bytes(small)

    _, out = esptool(major, device, names["write"], "0x10000", str(tmp_path / "image.bin"))
    assert "Hash of data verified." in out
    assert "compressed" in out
    _, out = esptool(major, device, names["write"], "-u", "0x80000", str(tmp_path / "small.bin"))
    assert "Hash of data verified." in out and "compressed" not in out
    device.wait_for("wrote 20000 bytes at 0x00080000")
    flash = flash_file.read_bytes()
    assert flash[0x10000:0x10000 + len(image)] == image
    assert flash[0x80000:0x80000 + len(small)] == small
    # The rest of the last sector written is erased.
    sector_end = (0x80000 + len(small) + 0xFFF) & ~0xFFF
    assert flash[0x80000 + len(small):sector_end] == b"\xff" * (sector_end - 0x80000 - len(small))

    _, out = esptool(major, device, names["verify"], "0x10000", str(tmp_path / "image.bin"))
    assert "verify OK" in out or "Verification successful" in out, out
    # pyserial reads a socket a byte at a time: the read-back stays short.
    esptool(major, device, names["read"], "0x80000", "8192", str(tmp_path / "back.bin"))
    assert (tmp_path / "back.bin").read_bytes() == small[:8192]

    _, out = esptool(major, device, names["flash_id"])
    assert "16MB" in out
    esptool(major, device, names["erase_region"], "0x80000", "0x5000")
    assert flash_file.read_bytes()[0x80000:0x85000] == b"\xff" * 0x5000
    esptool(major, device, names["erase"])
    device.wait_for(f"erased {16 * 1024 * 1024} bytes at 0x00000000")
    assert flash_file.read_bytes() == b"\xff" * (16 * 1024 * 1024)
    assert device.end() == 0
    assert "flash finished" in device.events
    assert "chip detected: ESP32-S3" in device.events


@pytest.mark.parametrize("major", MAJORS)
def test_rom_loader_without_the_stub(major, start_device, tmp_path):
    names = NAMES[major]
    device = start_device()
    image = data(40_000, 3)
    (tmp_path / "image.bin").write_bytes(image)
    for mode in ([], ["-u"]):
        _, out = esptool(major, device, "--no-stub", names["write"], *mode, "0x20000", str(tmp_path / "image.bin"))
        assert "Hash of data verified." in out
    _, out = esptool(major, device, "--no-stub", names["verify"], "0x20000", str(tmp_path / "image.bin"))
    assert "verify OK" in out or "Verification successful" in out, out
    # The ROM reads 64 bytes a command.
    esptool(major, device, "--no-stub", names["read"], "0x20000", "1000", str(tmp_path / "back.bin"))
    assert (tmp_path / "back.bin").read_bytes() == image[:1000]
    assert "flasher stub running" not in device.events
    assert device.end() == 0


FAULTS = [
    # fault, esptool's own words, extra arguments
    ("no-sync", "Failed to connect to ESP32-S3: No serial data received.", ["--connect-attempts", "1"]),
    ("md5", "MD5 of file does not match data in flash!", []),
    ("wrong-chip", "This chip is ESP32-C3, not ESP32-S3.", []),
    ("drop-at=50", "socket disconnected", []),
]


@pytest.mark.parametrize("major", MAJORS)
@pytest.mark.parametrize("fault,message,extra", FAULTS, ids=[f[0] for f in FAULTS])
def test_each_fault_gives_esptools_own_error(fault, message, extra, major, start_device, tmp_path):
    flash_file = tmp_path / "flash.bin"
    device = start_device("--fault", fault, "--flash", str(flash_file))
    image = data(100_000, 4)
    (tmp_path / "image.bin").write_bytes(image)
    status, out = esptool(major, device, "--chip", "esp32s3", *extra, NAMES[major]["write"], "0x10000",
                          str(tmp_path / "image.bin"), check=False)
    assert status != 0
    assert message in out, out
    assert device.end() == 0
    # With a wrong MD5 the write itself went through; the others never finish one.
    assert ("flash finished" in device.events) == (fault == "md5")
    if fault.startswith("drop-at"):
        # Half of the image went in, and nothing past it.
        flash = flash_file.read_bytes()
        written = flash[0x10000:0x10000 + len(image)]
        assert 0 < len(written.rstrip(b"\xff")) < len(image)
        assert written[:len(image) // 2] == image[:len(image) // 2]


def test_a_merged_image_is_flashed_and_signalled_at_the_hard_reset(start_device, tmp_path):
    merged = make_firmware.build("word", layout="merged", size=4 * 1024 * 1024)
    (tmp_path / "merged.bin").write_bytes(merged)
    device = start_device()
    _, out = esptool(5, device, "--chip", "esp32s3", "write-flash", "0x0", str(tmp_path / "merged.bin"))
    assert "Hash of data verified." in out
    device.wait_for("flash finished")
    events = device.events
    assert events.index(f"wrote {len(merged)} bytes at 0x00000000") < events.index("reset") \
        < events.index("flash finished")
    assert device.end() == 0


def test_the_flash_file_keeps_a_finished_write_when_the_device_is_killed(start_device, tmp_path):
    flash_file = tmp_path / "flash.bin"
    flash_file.write_bytes(b"old")
    device = start_device("--flash", str(flash_file), "--size", "1M")
    image = data(30_000, 5)
    (tmp_path / "image.bin").write_bytes(image)
    esptool(5, device, "write-flash", "0x1000", str(tmp_path / "image.bin"))
    device.proc.kill()
    device.proc.wait()
    flash = flash_file.read_bytes()
    assert len(flash) == 1024 * 1024
    assert flash[:3] == b"old" and flash[0x1000:0x1000 + len(image)] == image


def test_sigterm_ends_the_device_and_bad_options_are_named(start_device, tmp_path):
    device = start_device("--size", "2M")
    device.proc.send_signal(signal.SIGTERM)
    assert device.proc.wait(timeout=10) == 0
    for args, words in [(["--fault", "sync"], "unknown fault"), (["--size", "3M"], "power of two"),
                        (["--listen", "nowhere"], "HOST:PORT"), (["--size", "lots"], "--size")]:
        done = subprocess.run([str(SIM), "device", *args], capture_output=True, text=True, timeout=20,
                              stdin=subprocess.DEVNULL)
        assert done.returncode != 0, args
        assert words in done.stderr, (args, done.stderr)
