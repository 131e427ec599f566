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
        self.rfc2217_url = self.proc.stdout.readline().strip()
        assert self.rfc2217_url.startswith("rfc2217://127.0.0.1:"), self.rfc2217_url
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

    def wait_until(self, predicate, timeout=10):
        with self._changed:
            assert self._changed.wait_for(lambda: predicate(self.events), timeout), self.events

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


def esptool(major, device, *args, check=True, timeout=120, url=None):
    command = [esptool_python(major), "-m", "esptool", "--port", url or device.url, *args]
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
    device = start_device("--flash", str(flash_file), "--size", "1M", "--grow")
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


def test_a_flash_file_of_another_size_is_refused_unless_grown(tmp_path):
    notes = tmp_path / "notes.txt"
    notes.write_bytes(b"shopping list\n")
    done = subprocess.run([str(SIM), "device", "--flash", str(notes)], capture_output=True, text=True, timeout=20,
                          stdin=subprocess.DEVNULL)
    assert done.returncode != 0
    assert "--grow" in done.stderr and "14 bytes" in done.stderr, done.stderr
    assert notes.read_bytes() == b"shopping list\n"


SECURITY_STATES = [
    # flags, what esptool's get-security-info says of each
    ([], ["Flags: 0x00000000", "Secure Boot: Disabled", "Flash Encryption: Disabled",
          "SPI Boot Crypt Count (SPI_BOOT_CRYPT_CNT): 0x0"]),
    (["--secure-boot"], ["Flags: 0x00000001", "Secure Boot: Enabled", "Flash Encryption: Disabled"]),
    (["--flash-encryption"], ["Flash Encryption: Enabled", "SPI Boot Crypt Count (SPI_BOOT_CRYPT_CNT): 0x1",
                              "BLOCK_KEY0 - XTS_AES_128_KEY"]),
    (["--secure-download"], ["Flags: 0x00000004", "Secure Boot: Disabled", "Flash Encryption: Disabled"]),
]


@pytest.mark.parametrize("major", MAJORS)
@pytest.mark.parametrize("flags,lines", SECURITY_STATES, ids=["plain", "secure-boot", "flash-encryption",
                                                              "secure-download"])
def test_get_security_info_reads_each_state(flags, lines, major, start_device):
    device = start_device(*flags)
    _, out = esptool(major, device, "get_security_info" if major == 4 else "get-security-info")
    for line in lines:
        assert line in out, (line, out)
    assert ("Secure Download Mode" in out) == ("--secure-download" in flags), out
    assert device.end() == 0


@pytest.mark.parametrize("major", MAJORS)
def test_secure_download_mode_writes_but_refuses_reads_and_the_stub(major, start_device, tmp_path):
    names = NAMES[major]
    flash_file = tmp_path / "flash.bin"
    device = start_device("--secure-download", "--flash", str(flash_file))
    image = data(20_000, 6)
    (tmp_path / "image.bin").write_bytes(image)
    # esptool knows the mode: no stub, no compression, no hash check; the write goes in.
    _, out = esptool(major, device, names["write"], "0x10000", str(tmp_path / "image.bin"))
    assert "Secure Download Mode" in out, out
    assert "flasher stub running" not in device.events
    assert flash_file.read_bytes()[0x10000:0x10000 + len(image)] == image
    # Reading the flash back is refused as against a real chip: esptool 4 asks and the ROM refuses
    # ("not supported"), esptool 5 knows better than to ask ("not available").
    status, out = esptool(major, device, names["read"], "0x10000", "4096", str(tmp_path / "back.bin"),
                          check=False)
    assert status != 0
    refusal = "not supported in Secure Download Mode" if major == 4 else "not available in Secure Download Mode"
    assert refusal in out, out
    assert not (tmp_path / "back.bin").exists()
    assert device.end() == 0


@pytest.mark.parametrize("major", MAJORS)
def test_flash_encryption_encrypts_what_esptool_writes_with_encrypt(major, start_device, tmp_path):
    names = NAMES[major]
    flash_file = tmp_path / "flash.bin"
    device = start_device("--flash-encryption", "--flash", str(flash_file))
    image = data(32 * 1024, 7)
    (tmp_path / "image.bin").write_bytes(image)
    _, out = esptool(major, device, names["write"], "--encrypt", "0x10000", str(tmp_path / "image.bin"))
    stored = flash_file.read_bytes()[0x10000:0x10000 + len(image)]
    # The flash holds ciphertext, and a read gives that back, not the plaintext.
    assert stored != image and len(set(stored)) > 200
    esptool(major, device, names["read"], "0x10000", str(len(image)), str(tmp_path / "back.bin"))
    assert (tmp_path / "back.bin").read_bytes() == stored
    # A plain write goes in as it is: the chip would decrypt it into noise.
    esptool(major, device, names["write"], "0x20000", str(tmp_path / "image.bin"))
    assert flash_file.read_bytes()[0x20000:0x20000 + len(image)] == image
    assert device.end() == 0


def test_no_client_keeps_the_device_from_serving_or_from_ending(start_device, tmp_path):
    """An idle client does not stop esptool; a client that asks for the whole flash and reads
    nothing neither holds the chip nor the device's end (SIGINT, SIGTERM, end of input)."""
    import socket
    import struct
    import time

    def frame(op, payload, checksum=0):
        body = struct.pack("<BBHI", 0, op, len(payload), checksum) + payload
        return b"\xc0" + body.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc") + b"\xc0"

    def hog(url):
        host, port = url[len("socket://"):].rsplit(":", 1)
        link = socket.create_connection((host, int(port)))
        link.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        code = b"stub"
        link.sendall(frame(0x05, struct.pack("<IIII", 4, 1, 0x800, 0x40380000))
                     + frame(0x07, struct.pack("<IIII", 4, 0, 0, 0) + code, 0xEF ^ 0x73 ^ 0x74 ^ 0x75 ^ 0x62)
                     + frame(0x06, struct.pack("<II", 0, 0x40380000))
                     + frame(0xD2, struct.pack("<IIII", 0, 16 << 20, 0x10000, 0xFFFF)))
        return link

    for ending in ("SIGINT", "SIGTERM", "stdin"):
        device = start_device("--idle-limit", "1")
        idle = socket.create_connection(("127.0.0.1", int(device.url.rsplit(":", 1)[1])))
        _, out = esptool(5, device, "--no-stub", "chip-id")
        assert "ESP32-S3" in out
        blocked = hog(device.url)
        time.sleep(0.5)
        started = time.monotonic()
        if ending == "stdin":
            device.proc.stdin.close()
        else:
            device.proc.send_signal(getattr(signal, ending))
        assert device.proc.wait(timeout=10) == 0
        assert time.monotonic() - started < 2.0, ending
        blocked.close()
        idle.close()
