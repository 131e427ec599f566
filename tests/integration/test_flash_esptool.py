"""The real esptool 4 and 5 (virtual environments made by scripts/install-deps) run by the program's
real flash: each gets the command line of its own release."""
import os
import re
import socket
import subprocess
import time

import pytest

from conftest import ESPTOOL_MAJORS, SOURCE_DIR, Headless, esptool_python, poll_until_done, python_folder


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


@pytest.fixture
def sims(workdir):
    procs = []

    def start(env):
        procs.append(Headless(workdir, env))
        return procs[-1]

    yield start
    for proc in procs:
        proc.close()


def esptool_env(sim_env, folder):
    env = {k: v for k, v in sim_env.items() if not k.startswith(("ESPTOOL_", "PYTHON"))}
    env["PATH"] = str(folder) + os.pathsep + env.get("PATH", "")
    return env



REFUSED = "Could not open {port}, the port is busy or doesn't exist."


@pytest.mark.parametrize("major", ESPTOOL_MAJORS)
def test_each_esptool_gets_the_command_line_of_its_release(sims, sim_env, tmp_path, firmware, closed_port, major):
    folder = python_folder(tmp_path / "python-bin", esptool_python(major))
    sim = sims(esptool_env(sim_env, folder))
    args = {"path": str(firmware), "port": closed_port, "mode": "app"}
    write = "write_flash --verify" if major == 4 else "write-flash"
    command = f"python3 -m esptool --chip esp32s3 --port {closed_port} -b 460800 {write} 0x10000 {firmware}"
    assert sim.call("flash_preview", args) == command
    view = sim.call("flash_start_real", args)
    assert view["command"] == command and view["logs"][0] == "$ " + command

    # esptool took the whole line and went on to open the port, which nobody serves
    done = poll_until_done(sim)
    assert done["failed"] and done["command"] == command
    assert any(REFUSED.format(port=closed_port) in line for line in done["logs"]), done["logs"]
    assert not [line for line in done["logs"] if "Deprecated" in line or "No such option" in line]
    assert "dialout" in done["hint"]


def test_esptool_5_of_unknown_version_is_run_once_more_without_verify(sims, sim_env, tmp_path, firmware,
                                                                     closed_port):
    # `esptool version` fails, so the program cannot know it is 5 and passes --verify
    folder = python_folder(tmp_path / "python-bin", esptool_python(5),
                           'if [ "$3" = version ]; then exit 1; fi')
    sim = sims(esptool_env(sim_env, folder))
    args = {"path": str(firmware), "port": closed_port, "mode": "full"}
    first = f"python3 -m esptool --chip esp32s3 --port {closed_port} -b 460800 write_flash --verify 0x0 {firmware}"
    second = f"python3 -m esptool --chip esp32s3 --port {closed_port} -b 460800 write-flash 0x0 {firmware}"
    assert sim.call("flash_preview", args) == first
    assert sim.call("flash_start_real", args)["command"] == first

    done = poll_until_done(sim)
    logs = done["logs"]
    refusal = next(i for i, line in enumerate(logs) if "No such option '--verify'." in line)
    note = logs.index("esptool 不接受 --verify（esptool 5 起每次写入都按哈希校验）：已去掉该选项，立即重新运行。")
    assert refusal < note and logs[note + 1] == "$ " + second
    assert done["command"] == second
    # the second run got as far as the port; its failure, not the refusal, is what the hint explains
    assert any(REFUSED.format(port=closed_port) in line for line in logs[note:])
    assert done["failed"] and "dialout" in done["hint"]
    assert logs.count(done["hint"]) == 1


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
