"""The installed Debian package, run as an ordinary user with a home of its own.

Run by scripts/package --check after `dpkg -i` (as root: it switches to the user with runuser);
never part of the normal test run, since it needs the package installed system-wide."""
import hashlib
import http.server
import json
import os
import pathlib
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import pytest

PROGRAM = "/usr/bin/tavro-sim"
MODULE = "/usr/lib/tavro-sim/libtavro-window.so"
USER = "nobody"
SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
FIRMWARE = bytes(range(256)) * 1000 + b"tail"

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not os.path.exists(PROGRAM),
                                reason="needs root and the installed package")


@pytest.fixture
def home():
    """A home folder owned by the user, inside a folder every user may enter."""
    base = pathlib.Path(tempfile.mkdtemp(prefix="tavro-package-"))
    base.chmod(0o755)
    path = base / "home"
    path.mkdir()
    entry = pwd.getpwnam(USER)
    os.chown(path, entry.pw_uid, entry.pw_gid)
    yield path
    shutil.rmtree(base)


def user_command(home, args, **variables):
    """The command line running `args` as the user, in a bare environment like a desktop launcher's."""
    env = {"HOME": str(home), "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", **variables}
    return ["runuser", "-u", USER, "--", "env", "-i", *[f"{k}={v}" for k, v in env.items()], *args]


def run_as_user(home, args, input=None, **variables):
    return subprocess.run(user_command(home, args, **variables), cwd=home, input=input, capture_output=True,
                          text=True, timeout=60)


class Headless:
    """`tavro-sim --headless` as the user; one request at a time."""

    def __init__(self, home, **variables):
        self.proc = subprocess.Popen(user_command(home, [PROGRAM, "--headless"], **variables), cwd=home,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.next_id = 0

    def call(self, cmd, args=None):
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": self.next_id, "cmd": cmd, "args": args or {}}) + "\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        assert answer["id"] == self.next_id
        assert answer["ok"], f"{cmd}: {answer['error']}"
        return answer["result"]

    def close(self):
        self.proc.stdin.close()
        assert self.proc.wait(timeout=20) == 0


@pytest.fixture
def headless(home):
    started = []

    def start(**variables):
        sim = Headless(home, **variables)
        started.append(sim)
        return sim

    yield start
    for sim in started:
        if sim.proc.poll() is None:
            sim.proc.kill()
            sim.proc.wait()


def installed_version():
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", "tavro-sim"], capture_output=True, text=True,
                          check=True).stdout


def test_version_is_the_packages(home):
    out = run_as_user(home, [PROGRAM, "--version"])
    assert out.returncode == 0, out.stderr
    assert out.stdout == f"Tavro Simulator {installed_version()}\n"


def test_inspect_a_generated_firmware_file(home):
    firmware = home / "clock.bin"
    subprocess.run([sys.executable, SOURCE_DIR / "tools" / "make_firmware.py", "--family", "clock", "--layout",
                    "merged", "--size", "200000", "-o", firmware], check=True)
    firmware.chmod(0o644)
    out = run_as_user(home, [PROGRAM, "inspect", str(firmware), "--json"])
    assert out.returncode == 0, out.stderr
    assert json.loads(out.stdout)[0]["kind"] == "clock"


SETTINGS = {"autoUpdate": True, "autoInstall": False, "targetId": "fw-clock", "port": "/dev/ttyUSB0"}
WRITTEN = {"auto_update": True, "auto_install": False, "target_id": "fw-clock", "port": "/dev/ttyUSB0"}


@pytest.mark.parametrize("config_home", [None, "elsewhere/config"])
def test_settings_land_in_the_users_config_folder(home, headless, config_home):
    variables = {"XDG_CONFIG_HOME": str(home / config_home)} if config_home else {}
    expected = (home / config_home if config_home else home / ".config") / "tavro-sim" / "upgrade-config.json"
    sim = headless(**variables)
    sim.call("upgrade_set_config", SETTINGS)
    sim.close()
    assert json.loads(expected.read_text()) == WRITTEN
    assert expected.parent.stat().st_uid == pwd.getpwnam(USER).pw_uid
    # A second start reads them back.
    sim = headless(**variables)
    assert sim.call("upgrade_status")["config"] == WRITTEN
    sim.close()
    assert not os.path.exists("/usr/bin/upgrade-config.json")


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


@pytest.fixture
def server(home):
    """A static file server on 127.0.0.1 and a free port: the manifest and one firmware file."""
    www = home.parent / "www"
    (www / "tavro").mkdir(parents=True)
    (www / "files").mkdir()
    (www / "files" / "clock.bin").write_bytes(FIRMWARE)
    httpd = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), lambda *a, **k: QuietHandler(*a, directory=str(www), **k))
    url = f"http://127.0.0.1:{httpd.server_address[1]}"
    manifest = {"schema": 1, "updated": "2026.12.15", "server": url + "/files/",
                "firmware": [{"id": "fw-clock", "name": "clock.bin", "title": "圆时钟", "kind": "clock",
                              "version": "1.2.1", "size": len(FIRMWARE),
                              "sha256": hashlib.sha256(FIRMWARE).hexdigest(), "mode": "full", "note": "",
                              "file": "clock.bin"}]}
    (www / "tavro" / "firmware.json").write_text(json.dumps(manifest, ensure_ascii=False))
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield url + "/tavro/firmware.json"
    httpd.shutdown()
    httpd.server_close()


@pytest.mark.parametrize("cache_home", [None, "elsewhere/cache"])
def test_download_lands_in_the_users_cache(home, headless, server, cache_home):
    variables = {"TAVRO_MANIFEST_URL": server}
    if cache_home:
        variables["XDG_CACHE_HOME"] = str(home / cache_home)
    target = (home / cache_home if cache_home else home / ".cache") / "tavro-sim" / "firmware-cache" / "clock.bin"
    sim = headless(**variables)
    assert [entry["id"] for entry in sim.call("upgrade_list")["firmware"]] == ["fw-clock"]
    sim.call("upgrade_download", {"id": "fw-clock"})
    deadline = time.monotonic() + 30
    while (download := sim.call("upgrade_status")["download"])["running"]:
        assert time.monotonic() < deadline, "the download did not end"
        time.sleep(0.05)
    sim.close()
    assert download["ok"], download["error"]
    assert download["target_path"] == str(target)
    assert target.read_bytes() == FIRMWARE


@pytest.fixture
def display():
    """An X server of our own (Xvfb), on the first free display number."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0",
                             "1600x1200x24"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    assert number, "Xvfb did not start"
    yield f":{number}"
    xvfb.terminate()
    xvfb.wait(timeout=10)


def test_window_opens_from_the_installed_module(home, display):
    window = subprocess.Popen(user_command(home, [PROGRAM], DISPLAY=display), cwd=home,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "TAVRO"],
                               env={**os.environ, "DISPLAY": display}, capture_output=True, text=True,
                               timeout=90)
        assert found.returncode == 0 and found.stdout.split(), "no window"
        assert window.poll() is None
        pid = subprocess.run(["xdotool", "getwindowpid", found.stdout.split()[0]],
                             env={**os.environ, "DISPLAY": display}, capture_output=True, text=True,
                             check=True).stdout.strip()
        maps = pathlib.Path(f"/proc/{pid}/maps").read_text()
        assert MODULE in maps, "the window module was not the installed one"
        # Closed the way a session ends it; runuser then ends too.
        os.kill(int(pid), signal.SIGTERM)
        window.wait(timeout=20)
    finally:
        if window.poll() is None:
            window.kill()
        errors = window.stderr.read()
        window.wait()
    assert "error while running" not in errors, errors
