"""The program's real flash, end to end: the real esptool 4 and 5 (virtual environments made by
scripts/install-deps) flash the program's own virtual device (--virtual-device or
TAVRO_VIRTUAL_DEVICE=1), and the simulator boots what was flashed. The faults a device can show
come from a virtual device of its own (tavro-sim device --fault)."""
import os
import re
import subprocess
import sys
import time

import pytest

from conftest import ESPTOOL_MAJORS, SOURCE_DIR, end_devices, esptool_python, program_env, sim_command

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_firmware  # noqa: E402

DEVICE_DESC = "TAVRO 虚拟设备（模拟器）"


@pytest.fixture(scope="module")
def merged(tmp_path_factory):
    """A word-carousel merged image: bootloader, partition table and close to 1 MiB of application
    (random filler that does not compress, so the write takes long enough to be watched)."""
    path = tmp_path_factory.mktemp("firmware") / "words merged.bin"
    path.write_bytes(make_firmware.build("word", layout="merged", size=0x10000 + 960 * 1024))
    return path


def device_url(sim):
    ports = sim.call("list_ports", {"real": True})
    assert ports and ports[-1]["desc"] == DEVICE_DESC and ports[-1]["real"] is True, ports
    assert re.fullmatch(r"socket://127\.0\.0\.1:\d+", ports[-1]["name"])
    return ports[-1]["name"]


def watch_until_done(sim, limit=120):
    """Polls as the page does, faster: every view of the running session, then the last."""
    seen = []
    end = time.monotonic() + limit
    while time.monotonic() < end:
        view = sim.call("flash_status")
        seen.append((view["stage"], view["progress"]))
        if not view["running"]:
            return view, seen
        time.sleep(0.02)
    raise AssertionError("the flash never ended")


def read_back(major, url, size, tmp_path):
    """The device's flash as the real esptool reads it back."""
    out = tmp_path / "read-back.bin"
    command = "read_flash" if major == 4 else "read-flash"
    subprocess.run([esptool_python(major), "-m", "esptool", "--chip", "esp32s3", "--port", url, command,
                    "0x0", str(size), str(out)], check=True, capture_output=True, timeout=120,
                   env={"PATH": "/usr/bin:/bin", "NO_COLOR": "1"})
    return out.read_bytes()


def test_the_device_is_listed_only_when_asked_for(sims, sim_env, tmp_path):
    env = program_env(sim_env, tmp_path, 5)
    assert DEVICE_DESC not in [p["desc"] for p in sims(env).call("list_ports", {"real": True})]
    device_url(sims(env, ["--virtual-device"]))
    device_url(sims({**env, "TAVRO_VIRTUAL_DEVICE": "1"}))
    # the simulated ports never show it
    assert [p["name"] for p in sims({**env, "TAVRO_VIRTUAL_DEVICE": "1"}).call("list_ports", {"real": False})] == \
        ["COM3", "COM4", "COM5"]


@pytest.mark.parametrize("term", ["xterm-256color", None], ids=["terminal", "launcher"])
@pytest.mark.parametrize("major", ESPTOOL_MAJORS)
def test_a_real_flash_to_the_virtual_device_boots_it(sims, sim_env, tmp_path, merged, major, term):
    sim = sims(program_env(sim_env, tmp_path, major, term), ["--virtual-device"])
    url = device_url(sim)
    assert sim.call("tick")["firmware"] is None
    view = sim.call("flash_start_real", {"path": str(merged), "port": url, "mode": "full"})
    write = "write_flash --verify" if major == 4 else "write-flash"
    assert view["command"] == f"python3 -m esptool --chip esp32s3 --port {url} -b 460800 {write} 0x0 {merged}"

    done, seen = watch_until_done(sim)
    assert done["ok"] and not done["failed"], done["logs"]
    assert (done["stage"], done["progress"], done["hint"]) == ("完成", 100, "")
    # live: the write seen under way, its progress rising, no line with a terminal's escapes
    writing = [progress for stage, progress in seen if stage == "写 Flash"]
    assert any(30 <= p < 80 for p in writing), seen
    assert writing == sorted(writing)
    assert not [line for line in done["logs"] if "\x1b" in line or "\r" in line or "Deprecated" in line]
    assert any(line.startswith("Wrote ") for line in done["logs"])

    # the simulator booted what the device's flash holds now
    after = sim.call("tick")
    assert after["firmware"] is not None and after["kind"] == "word", after["message"]
    assert after["message"].startswith("虚拟设备已重启，运行 tavro_words 1.2.0（factory，"), after["message"]
    if term is None:  # reading back over socket:// is slow (pyserial reads a byte at a time): once per release
        assert read_back(major, url, merged.stat().st_size, tmp_path) == merged.read_bytes()


FAULTS = {
    # fault: esptool's own error line (both releases), a word of the hint
    # the look before the write meets these two first (it detects the chip, and reads by MD5)
    "no-sync": (r"Failed to connect to (ESP32-S3|Espressif device): No serial data received", "BOOT"),
    "md5": (r"MD5 of file does not match data in flash|Digest mismatch", "重新烧录"),
    "drop-at=40": (r"A serial exception error occurred: read failed: socket disconnected", "重新插上"),
    "wrong-chip": (r"This chip is ESP32-C3, not ESP32-S3\. Wrong (--)?chip argument\?", "芯片型号"),
}


@pytest.fixture
def faulty_device(tmp_path):
    devices = []

    def start(fault):
        proc = subprocess.Popen(sim_command() + ["device", "--fault", fault], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=tmp_path)
        devices.append(proc)
        return proc.stdout.readline().strip()

    yield start
    end_devices(devices)


@pytest.mark.parametrize("fault", sorted(FAULTS))
@pytest.mark.parametrize("major", ESPTOOL_MAJORS)
def test_each_device_fault_fails_the_flash_with_esptools_words_and_a_hint(sims, sim_env, tmp_path, merged,
                                                                           faulty_device, major, fault):
    url = faulty_device(fault)
    assert url.startswith("socket://127.0.0.1:")
    sim = sims(program_env(sim_env, tmp_path, major))
    sim.call("flash_start_real", {"path": str(merged), "port": url, "mode": "full"})
    done, _ = watch_until_done(sim)
    assert done["failed"] and not done["ok"] and done["stage"] == "烧录失败"
    error, hint_word = FAULTS[fault]
    fatal = [i for i, line in enumerate(done["logs"]) if re.search(error, line) and "error" in line.lower()]
    assert fatal, done["logs"]
    # the hint follows esptool's words, once
    assert hint_word in done["hint"], (done["hint"], done["logs"])
    assert done["logs"][fatal[0] + 1] == done["hint"] and done["logs"].count(done["hint"]) == 1
    assert re.fullmatch(r"esptool 退出码 \d+，烧录未成功。", done["logs"][-1])


def test_the_programs_device_starts_secured_when_asked_and_ends_whatever_a_client_does(sims, sim_env, tmp_path):
    """TAVRO_VIRTUAL_DEVICE_SECURITY burns the eFuses; the end of the program's input ends it at once
    though a client asked for the whole flash and reads nothing."""
    import socket
    import struct
    env = program_env(sim_env, tmp_path, 5)
    sim = sims({**env, "TAVRO_VIRTUAL_DEVICE": "1", "TAVRO_VIRTUAL_DEVICE_SECURITY": "secure-boot,flash-encryption"})
    url = device_url(sim)
    done = subprocess.run([esptool_python(5), "-m", "esptool", "--port", url, "get-security-info"],
                          capture_output=True, text=True, timeout=60, env={"PATH": "/usr/bin:/bin", "NO_COLOR": "1"})
    assert "Secure Boot: Enabled" in done.stdout and "Flash Encryption: Enabled" in done.stdout, done.stdout

    def frame(op, payload, checksum=0):
        body = struct.pack("<BBHI", 0, op, len(payload), checksum) + payload
        return b"\xc0" + body.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc") + b"\xc0"

    hog = socket.create_connection(("127.0.0.1", int(url.rsplit(":", 1)[1])))
    hog.sendall(frame(0x05, struct.pack("<IIII", 4, 1, 0x800, 0x40380000))
                + frame(0x07, struct.pack("<IIII", 4, 0, 0, 0) + b"stub", 0xEF ^ 0x73 ^ 0x74 ^ 0x75 ^ 0x62)
                + frame(0x06, struct.pack("<II", 0, 0x40380000))
                + frame(0xD2, struct.pack("<IIII", 0, 16 << 20, 0x10000, 0xFFFF)))
    time.sleep(0.5)
    started = time.monotonic()
    sim.proc.stdin.close()
    assert sim.proc.wait(timeout=10) == 0
    assert time.monotonic() - started < 2.0
    hog.close()
    # A name no eFuse has is refused, saying which.
    bad = sims({**env, "TAVRO_VIRTUAL_DEVICE": "1", "TAVRO_VIRTUAL_DEVICE_SECURITY": "secure-everything"})
    assert DEVICE_DESC not in [p["desc"] for p in bad.call("list_ports", {"real": True})]
