"""Real flashing at exact points of an esptool run, and the real port listing, through the headless mode.

The real esptool 4 and 5 flash the program's virtual device in test_virtual_device.py and
test_flash_esptool.py. Here `python3` runs the stand-in esptool package of tests/standins where a test
must hold esptool at an exact point (half way through the write, hanging, failing at a chosen step) or
see what it was started with. The interpreter is chosen on purpose: `python3` on the program's PATH is a
link to Debian's /usr/bin/python3.
"""
import json
import os
import subprocess
import sys
import time

import pytest

from conftest import SOURCE_DIR, Headless, poll_until_done

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_firmware  # noqa: E402

STANDINS = os.path.join(SOURCE_DIR, "tests", "standins")


@pytest.fixture
def firmware(tmp_path):
    # A sound ESP32-S3 application over 64 KiB, flashed in mode app: nothing for the guard to warn about.
    path = tmp_path / "my firmware.bin"
    path.write_bytes(make_firmware.build("word", size=70000))
    return path


@pytest.fixture
def python_dir(tmp_path):
    path = tmp_path / "python-bin"
    path.mkdir()
    (path / "python3").symlink_to("/usr/bin/python3")
    return path


@pytest.fixture
def flash_env(sim_env, python_dir, tmp_path):
    env = {k: v for k, v in sim_env.items() if not k.startswith("ESPTOOL_STANDIN_")}
    env["PATH"] = str(python_dir) + os.pathsep + env.get("PATH", "")
    env["PYTHONPATH"] = STANDINS
    env["ESPTOOL_STANDIN_FLASH"] = str(tmp_path / "device-flash.bin")
    env["ESPTOOL_STANDIN_PIDFILE"] = str(tmp_path / "pids")
    return env


@pytest.fixture
def start_sim(workdir):
    procs = []

    def start(env):
        proc = Headless(workdir, env)
        procs.append(proc)
        return proc

    yield start
    for proc in procs:
        proc.close()



def recording_python(folder):
    """A `python3` for the program's PATH that runs Debian's and records its arguments, output and exit status."""
    folder.mkdir()
    script = folder / "python3"
    script.write_text("#!/bin/sh\n"
                      f"printf '%s\\0' \"$@\" > '{folder}/argv'\n"
                      f"/usr/bin/python3 \"$@\" > '{folder}/out' 2> '{folder}/err'\n"
                      f"status=$?; echo $status > '{folder}/status'\n"
                      f"cat '{folder}/out'; cat '{folder}/err' >&2; exit $status\n")
    script.chmod(0o755)
    return folder


# The program's own environment: started from a terminal, from a desktop launcher
# (no TERM), and by a user who already has NO_COLOR (set to something esptool
# does not count as true, so only our own value keeps its output plain).
TERMINALS = {
    "terminal": {"TERM": "xterm-256color"},
    "launcher": {},
    "no-color-set": {"TERM": "xterm-256color", "NO_COLOR": "0"},
}

FATAL = "A fatal error occurred: Failed to connect to ESP32-S3: No serial data received."


def wait_for(condition, what, limit=30):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("never happened: " + what)


@pytest.mark.parametrize("outcome", ["success", "fatal"])
@pytest.mark.parametrize("terminal", sorted(TERMINALS))
def test_esptool_5_in_every_environment(start_sim, flash_env, firmware, tmp_path, terminal, outcome):
    flash_env.pop("TERM", None)
    flash_env.pop("NO_COLOR", None)
    flash_env.pop("PYTHONUNBUFFERED", None)
    flash_env.update(TERMINALS[terminal])
    flash_env["ESPTOOL_STANDIN_FORM"] = "5"
    flash_env["ESPTOOL_STANDIN_REPORT"] = str(tmp_path / "report.json")
    gate = tmp_path / "gate"
    if outcome == "success":
        flash_env["ESPTOOL_STANDIN_GATE"] = str(gate)
    else:
        flash_env["ESPTOOL_STANDIN_FAIL"] = "connect"
    sim = start_sim(flash_env)
    sim.call("flash_start_real", {"path": str(firmware), "port": "/dev/ttyACM0", "mode": "app"})

    if outcome == "success":
        # esptool waits half way through the write until the gate opens: the
        # session must show the write by then, and what came before it.
        wait_for((tmp_path / "gate.waiting").exists, "the stand-in reaching half way")
        half = wait_for(lambda: (lambda v: v if v["stage"] == "写 Flash" and 30 < v["progress"] < 80 else None)(
            sim.call("flash_status")), "the write stage with its percentage")
        assert half["running"]
        assert "Connected to ESP32-S3 on /dev/ttyACM0:" in half["logs"]
        assert not any(line.startswith("Hash of data") for line in half["logs"])
        gate.touch()

    done = poll_until_done(sim)
    report = json.loads((tmp_path / "report.json").read_text())
    assert report == {"stdin": "/dev/null", "TERM": TERMINALS[terminal].get("TERM"), "NO_COLOR": "1",
                      "PYTHONUNBUFFERED": "1", "smart": False}
    for line in done["logs"]:
        assert "\r" not in line and "\x1b" not in line, repr(line)
    if outcome == "success":
        assert done["ok"] and done["stage"] == "完成" and done["hint"] == ""
        writes = [line for line in done["logs"] if line.startswith("Writing at 0x")]
        assert len(writes) >= 3 and writes[-1].split("]")[1].split("%")[0].strip() == "100.0"
        assert "Hash of data verified." in done["logs"]
        assert (tmp_path / "device-flash.bin").read_bytes()[0x10000:] == firmware.read_bytes()
    else:
        assert done["failed"] and not done["ok"] and done["stage"] == "烧录失败"
        fatal = done["logs"].index(FATAL)
        assert done["logs"][fatal + 1] == done["hint"] and "BOOT" in done["hint"]
        assert done["logs"][-1] == "esptool 退出码 2，烧录未成功。"
        assert "" not in done["logs"][fatal:]


def test_a_name_with_outcome_words_changes_no_outcome(start_sim, flash_env, tmp_path):
    firmware = tmp_path / "刷机成功 刷机失败 下载完成.bin"
    firmware.write_bytes(os.urandom(20000))
    sim = start_sim(flash_env)
    sim.call("flash_start_real", {"path": str(firmware), "port": "/dev/ttyACM0", "mode": "app"})
    assert poll_until_done(sim)["ok"]
    assert sim.call("tick")["message"] == f"真实刷机成功 · {firmware.name} 已写入 /dev/ttyACM0"


def test_without_python_the_start_fails_and_nothing_changes(start_sim, flash_env, firmware, tmp_path):
    empty = tmp_path / "empty-bin"
    empty.mkdir()
    flash_env["PATH"] = str(empty)
    sim = start_sim(flash_env)
    before = sim.call("flash_status")
    assert sim.fails("flash_start_real", {"path": str(firmware), "port": "/dev/ttyACM0", "mode": "full"}) == \
        "无法启动 esptool：No such file or directory。请确认 python 与 esptool 已安装。"
    assert sim.call("flash_status") == before
    assert sim.call("list_ports", {"real": True}) == []
    assert [p["name"] for p in sim.call("list_ports", {"real": False})] == ["COM3", "COM4", "COM5"]


def test_python_without_esptool_ends_with_exit_code_one(start_sim, flash_env, firmware, tmp_path):
    flash_env["PYTHONPATH"] = str(tmp_path)
    sim = start_sim(flash_env)
    sim.call("flash_start_real", {"path": str(firmware), "port": "/dev/ttyACM0", "mode": "app"})
    done = poll_until_done(sim)
    assert done["failed"] and not done["ok"]
    assert done["stage"] == "烧录失败"
    assert done["logs"][-1] == "esptool 退出码 1，烧录未成功。"
    assert any("No module named esptool" in line for line in done["logs"])
    assert "pip install esptool" in done["hint"] and "esptool 4 与 5" in done["hint"]


def test_abort_ends_esptool_at_once(start_sim, flash_env, firmware, tmp_path):
    flash_env["ESPTOOL_STANDIN_HANG"] = "1"
    sim = start_sim(flash_env)
    sim.call("flash_start_real", {"path": str(firmware), "port": "/dev/ttyACM0", "mode": "app"})
    pids = tmp_path / "pids"
    end = time.monotonic() + 20
    while not (pids.exists() and pids.read_text().strip()) and time.monotonic() < end:
        time.sleep(0.05)
    pid = int(pids.read_text().split()[0])

    view = sim.call("flash_abort")
    assert view["aborted"] and not view["running"] and view["stage"] == "已中止"
    assert view["logs"][-1] == "Aborted by user."
    end = time.monotonic() + 5
    while os.path.exists(f"/proc/{pid}") and time.monotonic() < end:
        time.sleep(0.05)
    assert not os.path.exists(f"/proc/{pid}"), "esptool still exists (running or a zombie)"
    assert sim.call("flash_status") == view


def test_real_port_listing(start_sim, flash_env):
    flash_env["PYTHONPATH"] = os.path.join(STANDINS, "ports")
    flash_env["TAVRO_STANDIN_PORTS"] = ('[["/dev/ttyACM0", "USB JTAG/serial debug unit"], ["/dev/ttyS0", "n/a"],'
                                        ' ["COM1", "Communications Port (COM1)"]]')
    sim = start_sim(flash_env)
    assert sim.call("list_ports", {"real": True}) == [
        {"name": "/dev/ttyACM0", "desc": "USB JTAG/serial debug unit", "real": True}]


# Two more ports of pyserial's own kind (its ListPortInfo), after whatever this machine has: a USB
# board and a plain serial port, so the listing has something to show on a machine without ports too.
EXTRA_PORTS = """
import serial.tools.list_ports as lp
from serial.tools.list_ports_common import ListPortInfo

_machine = lp.comports


def comports(include_links=False):
    board = ListPortInfo("/dev/ttyACM7", skip_link_detection=True)
    board.vid, board.pid = 0x303A, 0x1001
    board.apply_usb_info()  # names the port after itself: the description comes after
    board.description = "USB JTAG/serial debug unit"
    return list(_machine(include_links)) + [board, ListPortInfo("/dev/ttyS7", skip_link_detection=True)]


lp.comports = comports
"""


def test_port_listing_with_the_installed_pyserial(start_sim, flash_env, tmp_path):
    # The listing program runs cleanly against Debian's pyserial, names every port that pyserial
    # sees, and the answer keeps the board alone.
    extra = tmp_path / "extra-ports"
    extra.mkdir()
    (extra / "sitecustomize.py").write_text(EXTRA_PORTS)
    flash_env["PYTHONPATH"] = str(extra)
    recorder = recording_python(tmp_path / "recorder")
    flash_env["PATH"] = str(recorder) + os.pathsep + flash_env["PATH"]
    sim = start_sim(flash_env)
    ports = sim.call("list_ports", {"real": True})
    assert (recorder / "status").read_text().strip() == "0", (recorder / "err").read_text()
    listed = [line.split("|", 1) for line in (recorder / "out").read_text().splitlines()]
    seen = subprocess.run(["/usr/bin/python3", "-c",
                           "import serial.tools.list_ports as lp; [print(p.device) for p in lp.comports()]"],
                          env={**os.environ, "PYTHONPATH": str(extra)},
                          capture_output=True, text=True, check=True, timeout=60).stdout.split()
    assert {"/dev/ttyACM7", "/dev/ttyS7"} <= set(seen)
    assert sorted(device for device, _ in listed) == sorted(seen)
    assert {"name": "/dev/ttyACM7", "desc": "USB JTAG/serial debug unit", "real": True} in ports
    assert all(p["real"] is True and [p["name"], p["desc"]] in listed for p in ports)

def start_raw(flash_env, workdir):
    """The program with our own pipes on both its standard streams (Headless reads its output on a
    thread, which a test that closes that stream must not have)."""
    from conftest import program_of_its_own, sim_command
    return subprocess.Popen(sim_command(program_of_its_own(workdir)) + ["--headless"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=workdir, env=flash_env)


def request(proc, id, cmd, args=None):
    proc.stdin.write((json.dumps({"id": id, "cmd": cmd, "args": args or {}}) + "\n").encode())
    proc.stdin.flush()


# esptool must never lose its pipes half way through a write: neither the end of our input nor a
# reader of our output that goes away may end the program before esptool has ended by itself.
@pytest.mark.parametrize("ending", ["end of input", "reader gone"])
def test_a_real_flash_outlives_both_ends_of_the_headless_streams(flash_env, firmware, tmp_path, workdir, ending):
    gate = tmp_path / "gate"
    flash_env["ESPTOOL_STANDIN_GATE"] = str(gate)
    proc = start_raw(flash_env, workdir)
    try:
        request(proc, 1, "flash_start_real", {"path": str(firmware), "port": "/dev/ttyACM0", "mode": "app"})
        assert json.loads(proc.stdout.readline())["result"]["running"]
        wait_for((tmp_path / "gate.waiting").exists, "the stand-in reaching half way")
        if ending == "reader gone":
            proc.stdout.close()
            request(proc, 2, "tick")  # its answer finds no reader
            time.sleep(0.5)
        proc.stdin.close()
        time.sleep(0.5)
        assert proc.poll() is None, "the program ended while esptool was writing"
        gate.touch()
        assert proc.wait(timeout=60) == (0 if ending == "end of input" else 1)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    # esptool wrote the whole image, so it ran to its end with its output read.
    assert (tmp_path / "device-flash.bin").read_bytes()[0x10000:] == firmware.read_bytes()


PLANTED = "import pathlib; pathlib.Path({marker!r}).write_text({what!r}); raise SystemExit(0)\n"


# Python puts its working folder first on its module path. A serial/ package or an esptool.py
# planted in the folder the program was started from must not run, whether the real packages
# come from PYTHONPATH or from the user's site-packages (both of which stay in effect).
@pytest.mark.parametrize("packages", ["PYTHONPATH", "user site"])
def test_python_runs_nothing_planted_in_the_working_folder(start_sim, flash_env, firmware, tmp_path, workdir,
                                                           home, packages):
    marker = tmp_path / "planted-code-ran"
    (workdir / "serial").mkdir()
    (workdir / "serial" / "__init__.py").write_text(PLANTED.format(marker=str(marker), what="serial"))
    (workdir / "esptool.py").write_text(PLANTED.format(marker=str(marker), what="esptool"))
    (workdir / "fw.bin").write_bytes(firmware.read_bytes())
    wanted = [os.path.join(STANDINS, "ports"), STANDINS]
    if packages == "PYTHONPATH":
        flash_env["PYTHONPATH"] = os.pathsep.join(wanted)
    else:
        flash_env.pop("PYTHONPATH", None)
        site = subprocess.run(["/usr/bin/python3", "-c", "import site; print(site.getusersitepackages())"],
                              env=flash_env, capture_output=True, text=True, check=True).stdout.strip()
        assert site.startswith(str(home))
        os.makedirs(site)
        for folder in wanted:
            for name in ("serial", "esptool"):
                if os.path.isdir(os.path.join(folder, name)):
                    os.symlink(os.path.join(folder, name), os.path.join(site, name))
    flash_env["TAVRO_STANDIN_PORTS"] = '[["/dev/ttyACM0", "USB JTAG/serial debug unit"]]'
    sim = start_sim(flash_env)
    assert sim.call("list_ports", {"real": True}) == [
        {"name": "/dev/ttyACM0", "desc": "USB JTAG/serial debug unit", "real": True}]
    # A path relative to the program's folder still names the same file for esptool.
    sim.call("flash_start_real", {"path": "fw.bin", "port": "/dev/ttyACM0", "mode": "app"})
    done = poll_until_done(sim)
    assert done["ok"], done["logs"]
    assert (tmp_path / "device-flash.bin").read_bytes()[0x10000:] == firmware.read_bytes()
    assert not marker.exists(), "planted code ran: " + marker.read_text()
