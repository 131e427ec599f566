"""The Windows build under Wine against the Linux build: the same descriptions of the same files, the
same pixels, and the program's own folder used as on Linux (firmware list, settings, downloads)."""
import json
import os
import re
import pathlib
import shutil
import subprocess
import sys
import time

import pytest

import conftest
from conftest import BUILT_SIM as SIM_BUILT
from conftest import EXE_NAME, SIM, SOURCE_DIR, WINE, Headless, host_path, run_sim, sim_command

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_firmware  # noqa: E402

LINUX_SIM = os.environ.get("TAVRO_LINUX_SIM", "")
pytestmark = pytest.mark.skipif(not WINE, reason="compares the Windows build under Wine with the Linux build")


def linux(*args, cwd):
    assert LINUX_SIM and os.path.exists(LINUX_SIM), "TAVRO_LINUX_SIM must name the Linux build of tavro-sim"
    return subprocess.run([LINUX_SIM, *args], cwd=cwd, capture_output=True, text=True, encoding="utf-8", timeout=60)


def firmware_files(folder):
    files = {}
    for family in make_firmware.FAMILIES:
        for layout in make_firmware.LAYOUTS:
            files[f"{family}-{layout}.bin"] = make_firmware.build(family, layout, size=120000, seed=7)
    for broken in make_firmware.BROKEN:
        files[f"broken-{broken}.bin"] = make_firmware.build("word", "merged", size=90000, broken=broken)
    files["不是固件.bin"] = b"\x00" * 64
    paths = []
    for name, data in files.items():
        (folder / name).write_bytes(data)
        paths.append(name)
    return paths


def test_inspect_describes_every_file_as_the_linux_build_does(workdir):
    names = firmware_files(workdir)
    for mode in (["--json", "--details"], []):
        ours = run_sim("inspect", *mode, *names, cwd=workdir)
        theirs = linux("inspect", *mode, *names, cwd=workdir)
        assert ours.returncode == theirs.returncode == 1  # the file that is no firmware
        assert ours.stderr == theirs.stderr
        if mode:
            assert json.loads(ours.stdout) == json.loads(theirs.stdout)
        else:
            assert ours.stdout == theirs.stdout


@pytest.mark.parametrize("screen, extra", [
    ("clock", ["--time", "2026-12-14T03:07:45", "--offset", "-90"]),
    ("word", ["--word", "run", "--definition", "跑，赛跑", "--index", "6", "--total", "40"]),
    ("study", ["--word", "weather", "--definition", "天气", "--example", "What's the weather like?"]),
    ("unknown", []),
])
def test_render_draws_the_same_pixels(workdir, screen, extra):
    from test_render import read_png_gray
    for suffix in ("png", "bmp"):
        ours = run_sim("render", screen, "--out", f"windows.{suffix}", *extra, cwd=workdir)
        theirs = linux("render", screen, "--out", f"linux.{suffix}", *extra, cwd=workdir)
        assert ours.returncode == theirs.returncode == 0, ours.stderr + theirs.stderr
    assert read_png_gray(workdir / "windows.png") == read_png_gray(workdir / "linux.png")
    assert (workdir / "windows.bmp").read_bytes() == (workdir / "linux.bmp").read_bytes()


@pytest.fixture
def program(tmp_path):
    folder = tmp_path / "程序 folder"
    folder.mkdir()
    shutil.copy2(SIM, folder / EXE_NAME)
    return folder


def test_firmware_and_settings_live_beside_the_exe(program, workdir, sim_env, monkeypatch):
    """Downloads into the cache beside the .exe are test_upgrade.py's, which runs under Wine too."""
    (program / "clock.bin").write_bytes(make_firmware.build("clock", "merged", size=100000))
    (program / "跑步.bin").write_bytes(make_firmware.build("word", "app", size=80000))
    monkeypatch.setattr(conftest, "SIM", str(program / EXE_NAME))
    sim = Headless(workdir, sim_env)
    try:
        listed = {item["name"]: host_path(item["path"]) for item in sim.call("list_firmware")}
        assert listed == {"clock.bin": str(program / "clock.bin"), "跑步.bin": str(program / "跑步.bin")}
        view = sim.call("load_firmware", {"path": str(program / "跑步.bin")})
        assert view["message"] == "已载入 跑步.bin"
        sim.call("upgrade_set_config", {"autoUpdate": True, "autoInstall": False, "targetId": "词卡", "port": "COM5"})
        saved = json.loads((program / "upgrade-config.json").read_text(encoding="utf-8"))
        assert saved["target_id"] == "词卡"
        assert sorted(p.name for p in program.iterdir()) == sorted([EXE_NAME, "clock.bin", "跑步.bin",
                                                                    "upgrade-config.json"])
    finally:
        sim.close()


STANDINS = os.path.join(SOURCE_DIR, "tests", "standins")


def wine_path(path):
    """How a program under Wine names a file of this machine."""
    return "Z:" + str(path).replace("/", "\\")


@pytest.fixture
def flash(tmp_path, workdir, sim_env):
    """A firmware, the output of a real esptool run over it (the Linux stand-in, form 4), and a
    program whose PATH starts with a folder holding the stand-in python.exe."""
    firmware = workdir / "my firmware.bin"
    firmware.write_bytes(make_firmware.build("word", size=70000))
    replay = tmp_path / "esptool-output.txt"
    recorded = subprocess.run(["/usr/bin/python3", "-m", "esptool", "--chip", "esp32s3", "--port", "COM7", "-b",
                               "460800", "write_flash", "--verify", "0x10000", str(firmware)],
                              env=dict(os.environ, PYTHONPATH=STANDINS, ESPTOOL_STANDIN_FORM="4",
                                       ESPTOOL_STANDIN_FLASH=str(tmp_path / "device.bin")),
                              capture_output=True, check=True)
    replay.write_bytes(recorded.stdout)
    # The device the program looks at before and after the write: a factory app at 0x10000 that
    # begins as the firmware does.
    probe = tmp_path / "probe.txt"
    probe.write_text("TAVRO-DEVICE " + json.dumps({
        "chip": "ESP32-S3", "security": {"flags": 0, "flash_crypt_cnt": 0, "secure_download": False},
        "revision": [0, 2], "mac": "7c:df:a1:3e:2b:11", "flash_id": 0x1840EF,
        "table": make_firmware.partition_table().hex(),
        "reads": [[0x10000, firmware.read_bytes()[:0x120].hex()]]}) + "\n")
    python_dir = tmp_path / "python-bin"
    python_dir.mkdir()
    standin = os.path.join(os.path.dirname(SIM_BUILT), "tests", "tavro-python-standin.exe")
    shutil.copy2(standin, python_dir / "python.exe")
    env = dict(sim_env, WINEPATH=wine_path(python_dir), TAVRO_STANDIN_REPLAY=wine_path(replay),
               TAVRO_STANDIN_PROBE=wine_path(probe),
               TAVRO_STANDIN_REPORT=wine_path(tmp_path / "report.txt"))
    started = []

    def start(**extra):
        sim = Headless(workdir, dict(env, **extra))
        started.append(sim)
        return sim

    yield firmware, recorded.stdout.decode().splitlines(), tmp_path / "report.txt", start
    for sim in started:
        sim.close()


def poll_flash(sim, limit=30):
    end = time.monotonic() + limit
    while (view := sim.call("flash_status"))["running"]:
        assert time.monotonic() < end, "the flash never ended"
        time.sleep(0.1)
    return view


def test_a_real_flash_runs_python_from_path_without_a_window(flash):
    firmware, esptool_lines, report, start = flash
    sim = start()
    args = {"path": str(firmware), "port": "COM7", "mode": "app"}
    view = sim.call("flash_start_real", args)
    command = f"python -m esptool --chip esp32s3 --port COM7 -b 460800 write_flash --verify 0x10000 {firmware}"
    assert view["command"] == command and view["running"]
    done = poll_flash(sim)
    assert done["ok"] and done["stage"] == "完成" and done["progress"] == 100, done["logs"]
    assert "Hash of data verified." in done["logs"] and "Hash of data verified." in esptool_lines
    assert done["logs"][-1] == "Flash complete. TAVRO is ready."
    given = report.read_text().splitlines()
    assert given[:11] + given[12:] == [
        "-m", "esptool", "--chip", "esp32s3", "--port", "COM7", "-b", "460800", "write_flash", "--verify",
        "0x10000", "NO_COLOR=1", "PYTHONUNBUFFERED=1", "stdin=0"]
    # python.exe runs in a folder of its own: it is told the full path of the program's private copy
    # of the firmware, taken at the start.
    assert re.fullmatch(r"[A-Z]:\\.*\\tavro-image-[^\\]+\\image\.bin", given[11]), given[11]


def test_an_abort_ends_python_at_once(flash):
    firmware, _, report, start = flash
    sim = start(TAVRO_STANDIN_HANG="1")
    sim.call("flash_start_real", {"path": str(firmware), "port": "COM7", "mode": "app"})
    end = time.monotonic() + 20
    while "Stub running..." not in sim.call("flash_status")["logs"]:
        assert time.monotonic() < end, "esptool's output never arrived"
        time.sleep(0.1)
    assert sim.call("flash_abort")["aborted"]
    assert poll_flash(sim, limit=4)["aborted"]
    time.sleep(6)
    assert not os.path.exists(str(report) + ".finished"), "python.exe went on after the abort"


APP_PATHS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe"


def windows_to_host(path):
    """A path a program under Wine named on its C: (or Z:) drive, as this machine names it."""
    drive, rest = path[0].upper(), path[2:].replace("\\", "/")
    return rest if drive == "Z" else os.path.join(os.environ["WINEPREFIX"], "drive_c") + rest


@pytest.fixture
def edge(tmp_path):
    """The stand-in browser registered as this user's Edge in App Paths (removed again after)."""
    program = tmp_path / "edge" / "msedge.exe"
    program.parent.mkdir()
    shutil.copy2(os.path.join(os.path.dirname(SIM_BUILT), "tests", "tavro-browser-standin.exe"), program)
    reg = [WINE, "reg"]
    subprocess.run(reg + ["add", APP_PATHS, "/ve", "/d", wine_path(program), "/f"], check=True, capture_output=True)
    yield tmp_path / "edge-report.txt"
    subprocess.run(reg + ["delete", APP_PATHS, "/f"], check=False, capture_output=True)


def test_the_page_opens_in_an_app_window_that_never_sees_the_secret(edge, workdir, sim_env):
    report = edge
    proc = subprocess.Popen(sim_command(conftest.program_of_its_own(workdir)) + ["--browser"], cwd=workdir,
                            env=dict(sim_env, TAVRO_STANDIN_REPORT=wine_path(report)), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        url = proc.stdout.readline().strip()
        token = url.split("#token=")[1]
        end = time.monotonic() + 30
        while not report.exists():
            assert time.monotonic() < end and proc.poll() is None, "the browser was never started"
            time.sleep(0.1)
        command_line, page, *html = report.read_text(encoding="utf-8").splitlines()
        assert token not in command_line
        assert " --app=file:///" in command_line and "--no-first-run" in command_line
        profile = command_line.split("--user-data-dir=")[1].split('"')[0]
        assert profile.endswith("\\Tavro Simulator\\app-window"), command_line
        assert f'content="0;url={url}"' in "\n".join(html)
        page_file = windows_to_host(page)
        assert os.path.exists(page_file)
        from served_page import ServedPage
        served = ServedPage.__new__(ServedPage)
        served.port, served.token = int(url.split(":")[2].split("/")[0]), token
        served.host = f"127.0.0.1:{served.port}"
        assert served.request("GET", "/values")[0] == 200
        end = time.monotonic() + 5
        while os.path.exists(page_file):
            assert time.monotonic() < end, "the forwarding page stayed after the page came"
            time.sleep(0.1)
        # The window closed (its goodbye): the program ends, and a window still open would go with it.
        assert served.request("POST", "/bye")[0] == 200
        assert proc.wait(timeout=20) == 0
        alive = pathlib.Path(str(report) + ".alive")
        time.sleep(1)
        beats = alive.stat().st_size
        time.sleep(1.5)
        assert alive.stat().st_size == beats, "the app window outlived the program"
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
