"""The real esptool 4 and 5 (virtual environments made by scripts/install-deps) run by the program's
real flash: each gets the command line of its own release."""
import os
import re
import socket
import subprocess
import sys
import time

import pytest

from conftest import (ESPTOOL_MAJORS, SOURCE_DIR, esptool_env, esptool_python, poll_until_done, program_env,
                      python_folder)

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_firmware  # noqa: E402


@pytest.fixture
def firmware(tmp_path):
    path = tmp_path / "my firmware.bin"
    path.write_bytes(os.urandom(20000))
    return path


@pytest.fixture
def closed_port():
    """A loopback port nobody listens on: esptool's socket:// link is refused at once."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return f"socket://127.0.0.1:{s.getsockname()[1]}"


REFUSED = "Could not open {port}, the port is busy or doesn't exist."


@pytest.mark.parametrize("major", ESPTOOL_MAJORS)
def test_each_esptool_gets_the_command_line_of_its_release(sims, sim_env, tmp_path, firmware, closed_port, major):
    sim = sims(program_env(sim_env, tmp_path, major))
    args = {"path": str(firmware), "port": closed_port, "mode": "app"}
    write = "write_flash --verify" if major == 4 else "write-flash"
    command = f"python3 -m esptool --chip esp32s3 --port {closed_port} -b 460800 {write} 0x10000 {firmware}"
    assert sim.call("flash_preview", args) == command
    view = sim.call("flash_start_real", args)
    assert view["command"] == command and view["logs"][0] == "$ " + command

    # the look at the device before the write opens the port, which nobody serves: esptool's own
    # words, the hint for a port that cannot be opened, and nothing written
    done = poll_until_done(sim)
    assert done["failed"] and done["command"] == command
    assert any(REFUSED.format(port=closed_port) in line for line in done["logs"]), done["logs"]
    assert not [line for line in done["logs"] if "Deprecated" in line or "No such option" in line]
    assert "dialout" in done["hint"]


def test_esptool_5_of_unknown_version_is_run_once_more_without_verify(sims, sim_env, tmp_path, device):
    # `esptool version` fails, so the program cannot know it is 5 and passes --verify
    folder = python_folder(tmp_path / "python-bin", esptool_python(5),
                           'if [ "$3" = version ]; then exit 1; fi')
    sim = sims(esptool_env(sim_env, folder))
    url, flash = device()
    firmware = tmp_path / "words merged.bin"
    firmware.write_bytes(make_firmware.build("word", layout="merged", size=200000))
    args = {"path": str(firmware), "port": url, "mode": "full"}
    first = f"python3 -m esptool --chip esp32s3 --port {url} -b 460800 write_flash --verify 0x0 {firmware}"
    second = f"python3 -m esptool --chip esp32s3 --port {url} -b 460800 write-flash 0x0 {firmware}"
    assert sim.call("flash_preview", args) == first
    assert sim.call("flash_start_real", args)["command"] == first

    done = poll_until_done(sim, limit=120)
    logs = done["logs"]
    refusal = next(i for i, line in enumerate(logs) if "No such option '--verify'." in line)
    note = logs.index("esptool 不接受 --verify（esptool 5 起每次写入都按哈希校验）：已去掉该选项，立即重新运行。")
    assert refusal < note and logs[note + 1] == "$ " + second
    # the refusal is no failure: the second run writes, and no hint explains the first
    assert done["ok"] and done["command"] == second and done["hint"] == "", logs
    assert flash.read_bytes()[:len(firmware.read_bytes())] == firmware.read_bytes()


@pytest.mark.parametrize("write", ["write-flash", "write_flash"])
def test_the_standin_refuses_verify_as_esptool_5_does(tmp_path, firmware, closed_port, write):
    """The stand-in's esptool 5 form, where tests still use it, must fail as the real one does."""
    args = ["-m", "esptool", "--chip", "esp32s3", "--port", closed_port, "-b", "460800", write, "--verify",
            "0x0", str(firmware)]
    base = {"PATH": "/usr/bin:/bin", "NO_COLOR": "1", "PYTHONUNBUFFERED": "1", "HOME": str(tmp_path)}
    real = subprocess.run([esptool_python(5)] + args, env=base, cwd=tmp_path, capture_output=True, text=True,
                          timeout=60)
    standin = subprocess.run(["/usr/bin/python3"] + args, cwd=tmp_path, capture_output=True, text=True, timeout=60,
                             env={**base, "PYTHONPATH": os.path.join(SOURCE_DIR, "tests", "standins"),
                                  "ESPTOOL_STANDIN_FORM": "5"})
    assert standin.returncode == real.returncode == 2
    banner = re.compile(r"esptool v5\.\d+\.\d+")
    # esptool 5.0 warned of the old spelling on standard output, later releases on standard error
    deprecated = re.compile(r"(?m)^(Warning|WARNING): Deprecated: Command 'write_flash'.*\n")
    assert banner.sub("esptool v5", deprecated.sub("", standin.stdout)) == \
        banner.sub("esptool v5", deprecated.sub("", real.stdout)) == "esptool v5\n"
    assert deprecated.sub("", standin.stderr) == deprecated.sub("", real.stderr)
    assert "No such option '--verify'." in real.stderr
