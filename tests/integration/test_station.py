"""The flash station: one image into many virtual devices at once through the real esptool.

Each device is a `tavro-sim device` process on a loopback port; the program runs `python3`, which
on its PATH is the python of the esptool 4 virtual environment scripts/install-deps made
(TAVRO_ESPTOOL_4), so every byte goes through the real esptool and the ESP serial protocol.
"""
import hashlib
import json
import os
import pathlib
import pty
import re
import select
import subprocess
import sys
import threading
import time

import pytest

from conftest import SOURCE_DIR, Headless, data_folder, program_of_its_own, sim_command

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_firmware  # noqa: E402

ESPTOOL_VENV = os.environ.get("TAVRO_ESPTOOL_4") or os.path.join(SOURCE_DIR, "build", "esptool-4")
TIMESTAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z  ")


@pytest.fixture(scope="module")
def image(tmp_path_factory):
    # A merged image written whole at 0x0: the pre-flight check has nothing to warn about.
    path = tmp_path_factory.mktemp("image") / "station clock.bin"
    path.write_bytes(make_firmware.build("clock", layout="merged", size=160000))
    return path


@pytest.fixture
def esptool_env(sim_env, tmp_path):
    python_dir = tmp_path / "esptool-python"
    python_dir.mkdir()
    # A link would not do: Python finds its virtual environment beside the path it was started as.
    wrapper = python_dir / "python3"
    wrapper.write_text(f"#!/bin/sh\nexec '{os.path.join(ESPTOOL_VENV, 'bin', 'python3')}' \"$@\"\n")
    wrapper.chmod(0o755)
    env = {k: v for k, v in sim_env.items() if not k.startswith(("ESPTOOL_", "PYTHON"))}
    env["PATH"] = str(python_dir) + os.pathsep + env.get("PATH", "")
    return env


@pytest.fixture
def devices(tmp_path, sim_env):
    """Starts virtual devices: devices(fault=None) → (url, flash file). Each runs until its standard
    input closes; its event lines are read as they come (a full pipe would stop it)."""
    procs = []

    def start(fault=None):
        flash = tmp_path / f"device-{len(procs)}.bin"
        args = sim_command() + ["device", "--listen", "127.0.0.1:0", "--flash", str(flash)]
        if fault:
            args += ["--fault", fault]
        proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.PIPE,
                                env=sim_env, text=True)
        procs.append(proc)
        url = proc.stdout.readline().strip()
        assert url.startswith("socket://127.0.0.1:"), url
        threading.Thread(target=proc.stdout.read, daemon=True).start()
        return url, flash

    yield start
    for proc in procs:
        proc.stdin.close()
    for proc in procs:
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


@pytest.fixture
def program(workdir):
    """A program folder of its own: the station log is written beside the program."""
    return program_of_its_own(workdir)


def records(program, env):
    """The station's record lines, from the data folder of a program started with `env`."""
    path = data_folder(pathlib.Path(program).parent, pathlib.Path(env["HOME"])) / "station-log.jsonl"
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def flash(program, env, cwd, *args, timeout=180):
    return subprocess.run(sim_command(program) + ["flash", *args], cwd=cwd, env=env, capture_output=True,
                          text=True, encoding="utf-8", stdin=subprocess.DEVNULL, timeout=timeout)


def written(flash_file, image):
    data = flash_file.read_bytes() if flash_file.exists() else b""
    return data[:len(image)] == image


def test_three_devices_are_written_identically_by_one_call(devices, esptool_env, workdir, program, image):
    boards = [devices() for _ in range(3)]
    ports = [arg for url, _ in boards for arg in ("--port", url)]
    done = flash(program, esptool_env, workdir, str(image), *ports, "--mode", "full")
    assert done.returncode == 0, done.stdout + done.stderr
    data = image.read_bytes()
    for url, flash_file in boards:
        assert written(flash_file, data), url

    # Not a terminal: timestamped lines as devices move on, then the summary names each device.
    progress = [line for line in done.stdout.splitlines() if TIMESTAMP.match(line)]
    assert progress and "\x1b" not in done.stdout
    for url, _ in boards:
        mine = [line for line in progress if url in line]
        # the device is looked at before it is written
        assert "读取设备信息" in mine[0] and mine[-1].endswith("100%  完成"), mine
        assert re.search(re.escape(url) + r"\s+成功\s+ESP32-S3", done.stdout), done.stdout
    assert "3 台设备：3 台成功，0 台未成功" in done.stdout

    lines = records(program, esptool_env)
    assert sorted(r["port"] for r in lines) == sorted(url for url, _ in boards)
    digest = hashlib.sha256(data).hexdigest()
    for r in lines:
        assert r["result"] == "ok" and r["error"] == ""
        assert r["image"] == "station clock.bin" and r["sha256"] == digest and r["mode"] == "full"
        assert r["chip"].startswith("ESP32-S3") and re.fullmatch(r"([0-9a-f]{2}:){5}[0-9a-f]{2}", r["mac"])
        assert r["seconds"] > 0


def test_a_device_failing_its_check_fails_alone(devices, esptool_env, workdir, program, image):
    good = [devices(), devices()]
    bad_url, bad_flash = devices(fault="md5")
    ports = ["--port", good[0][0], "--port", bad_url, "--port", good[1][0]]
    done = flash(program, esptool_env, workdir, str(image), *ports)
    assert done.returncode == 1, done.stdout + done.stderr
    data = image.read_bytes()
    for url, flash_file in good:
        assert written(flash_file, data), url
    failures = [line for line in done.stdout.splitlines() if line.startswith("失败：")]
    # a device whose MD5s are wrong fails reading already (esptool checks each read by its MD5)
    assert len(failures) == 1 and bad_url in failures[0] and re.search("MD5|Digest mismatch", failures[0]), done.stdout
    assert "3 台设备：2 台成功，1 台未成功" in done.stdout

    by_port = {r["port"]: r for r in records(program, esptool_env)}
    assert set(by_port) == {good[0][0], good[1][0], bad_url}
    assert by_port[bad_url]["result"] == "failed" and re.search("MD5|Digest mismatch", by_port[bad_url]["error"])
    assert by_port[good[0][0]]["result"] == by_port[good[1][0]]["result"] == "ok"


@pytest.mark.parametrize("args, error", [
    (["--port", "COM3", "--mode", "half"], "--mode"),
    ([], "--port"),
    (["--port", "COM3", "--port", " COM3"], "串口 COM3 选了两次"),
    (["--port", "socket://127.0.0.1:9", "--port", "socket://localhost:9"], "是同一台设备"),
    (["--port", " "], "请选择真实串口"),
])
def test_bad_arguments_exit_with_2(esptool_env, workdir, program, image, args, error):
    done = flash(program, esptool_env, workdir, str(image), *args)
    assert done.returncode == 2 and error in done.stderr, done.stderr
    assert records(program, esptool_env) == []


def test_a_missing_image_or_a_warned_one_is_not_flashed(esptool_env, workdir, program, tmp_path, image):
    done = flash(program, esptool_env, workdir, str(tmp_path / "missing.bin"), "--port", "COM3")
    assert done.returncode == 2 and "固件文件不存在" in done.stderr
    # The flash dialog's warnings: a merged image in mode app would be written at 0x10000.
    done = flash(program, esptool_env, workdir, str(image), "--port", "COM3", "--mode", "app")
    assert done.returncode == 2 and "警告：这是合并镜像" in done.stderr and "--force" in done.stderr


def run_in_terminal(args, env, cwd, timeout=120):
    """Runs the program with its output on a pseudo terminal; returns (status, output)."""
    leader, follower = pty.openpty()
    proc = subprocess.Popen(args, stdout=follower, stderr=follower, stdin=subprocess.DEVNULL, env=env, cwd=cwd)
    os.close(follower)
    output = b""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        ready, _, _ = select.select([leader], [], [], 0.5)
        if ready:
            try:
                chunk = os.read(leader, 65536)
            except OSError:
                break
            if not chunk:
                break
            output += chunk
        elif proc.poll() is not None:
            break
    os.close(leader)
    return proc.wait(timeout=10), output.decode("utf-8", "replace")


@pytest.mark.parametrize("term, in_place", [("xterm-256color", True), ("dumb", False)])
def test_a_terminal_gets_its_lines_redrawn_in_place(devices, esptool_env, workdir, program, image, term, in_place):
    url, flash_file = devices()
    esptool_env["TERM"] = term
    status, output = run_in_terminal(sim_command(program) + ["flash", str(image), "--port", url], esptool_env,
                                     workdir)
    assert status == 0, output
    assert ("\x1b[1A" in output) == in_place, output
    assert any(TIMESTAMP.match(line) for line in output.splitlines()) != in_place
    assert written(flash_file, image.read_bytes())


def poll_station(sim, until, limit=120):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        view = sim.call("station_status")
        if until(view):
            return view
        time.sleep(0.1)
    raise AssertionError("the station never got there: " + json.dumps(view, ensure_ascii=False))


def device(view, port):
    return next(d for d in view["devices"] if d["port"] == port)


def test_headless_station_aborts_one_and_excludes_a_single_flash(devices, esptool_env, workdir, image, tmp_path):
    # A device that never answers keeps its esptool trying to connect: long enough to abort it.
    silent_url, _ = devices(fault="no-sync")
    good_url, good_flash = devices()
    sim = Headless(workdir, esptool_env)
    try:
        assert sim.call("station_status") == {"running": False, "path": "", "mode": "", "devices": [], "done": 0,
                                              "failed": 0, "name": "", "sha256": "", "warnings": [],
                                              "record_error": ""}
        assert sim.fails("station_start", {"path": str(image), "ports": [], "mode": "full"}) == "请至少选择一个串口"
        view = sim.call("station_start", {"path": str(image), "ports": [silent_url, good_url], "mode": "full"})
        assert view["running"] and view["path"] == str(image) and view["mode"] == "full"
        assert [d["port"] for d in view["devices"]] == [silent_url, good_url]
        assert {d["state"] for d in view["devices"]} == {"running"}

        single = {"path": str(image), "port": good_url, "mode": "full"}
        assert "批量烧录正在进行" in sim.fails("flash_start_real", single)
        assert "批量烧录正在进行" in sim.fails("station_start", {"path": str(image), "ports": [good_url],
                                                            "mode": "full"})

        view = poll_station(sim, lambda v: device(v, good_url)["state"] != "running")
        assert device(view, good_url)["state"] == "ok" and device(view, silent_url)["state"] == "running"
        assert written(good_flash, image.read_bytes())
        assert "没有串口" in sim.fails("station_abort", {"port": "COM99"})
        view = sim.call("station_abort", {"port": silent_url})
        assert not view["running"] and view["done"] == 2 and view["failed"] == 0
        assert device(view, silent_url)["state"] == "aborted"

        # The other way round: a running single real flash keeps the station out.
        sim.call("flash_start_real", {"path": str(image), "port": silent_url, "mode": "full"})
        assert "单个设备正在真实烧录" in sim.fails("station_start", {"path": str(image), "ports": [good_url],
                                                                "mode": "full"})
        sim.call("flash_abort")
        view = sim.call("station_start", {"path": str(image), "ports": [good_url], "mode": "full"})
        poll_station(sim, lambda v: not v["running"])
    finally:
        sim.close()


def test_end_of_input_waits_for_the_station(devices, esptool_env, workdir, image):
    url, flash_file = devices()
    sim = Headless(workdir, esptool_env)
    view = sim.call("station_start", {"path": str(image), "ports": [url], "mode": "full"})
    assert view["running"]
    sim.proc.stdin.close()
    assert sim.proc.wait(timeout=120) == 0
    # The device got the whole image and its record, although nobody asked after the station.
    assert written(flash_file, image.read_bytes())
    program = sim.proc.args[0]
    assert [r["result"] for r in records(program, esptool_env)] == ["ok"]
