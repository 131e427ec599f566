"""Drives the real tavro-sim binary: its headless JSON-lines mode and its subcommands."""
import atexit
import itertools
import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time

import pytest

BUILT_SIM = os.environ.get("TAVRO_SIM", "")
SOURCE_DIR = os.environ.get("TAVRO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
# The Windows build runs under Wine: TAVRO_WINE names wine64, TAVRO_SIM the .exe.
WINE = os.environ.get("TAVRO_WINE", "")
EXE_NAME = "tavro-sim.exe" if WINE else "tavro-sim"


def sim_command(program=None):
    """The command line that starts the program (by default TAVRO_SIM), under Wine when asked."""
    program = str(program or SIM)
    return [WINE, program] if WINE else [program]


def host_path(text):
    """A path the program printed, as this machine names it: Wine shows "/tmp/x" as "Z:\\tmp\\x"."""
    if WINE and len(text) > 2 and text[1] == ":" and text[0] in "Zz":
        return text[2:].replace("\\", "/")
    return text


# Root never keeps settings, cache, key or update state beside the program (an installed program's
# folder would be /usr/bin): its data goes to the XDG folders, which sim_env puts under HOME.
DATA_IN_USER_FOLDERS = not WINE and hasattr(os, "geteuid") and os.geteuid() == 0


def data_folder(program, home):
    """Where a program started from `program` with HOME `home` (and sim_env) keeps its settings
    and cache: its own folder when that is the user's alone, else the user's XDG folders."""
    return home / "xdg" / "tavro-sim" if DATA_IN_USER_FOLDERS else program


# Tests that do not apply to the Windows build, with the reason.
LINUX_ONLY = {
    "test_only_the_window_loads_gtk_and_webkit": "the Windows build has no window module",
    "test_settings_survive_a_kill_at_any_moment": "kills by POSIX signal",
    "test_unreadable_folders_and_entries_are_skipped": "POSIX file modes",
    "test_a_200_mb_firmware_loads_with_memory_bounded_by_its_size": "measures with POSIX resource limits",
    "test_list_firmware_reads_the_fixed_and_the_working_folder": "the fixed folder is D:\\Kerfen\\Tavro",
    "test_a_refused_thread_fails_its_request_alone": "refuses threads through LD_PRELOAD",
    "test_an_endless_line_takes_no_more_memory_than_a_bounded_one": "measures memory through /proc",
    "test_requests_beyond_the_bound_wait_their_turn": "its python3 is a POSIX shell script",
    "test_the_terminal_monitor_resets_saves_and_quits_on_its_keys": "feeds the keys through a POSIX pipe",
    "test_the_station_checks_that_each_written_unit_boots": "runs the Linux python3 with the stand-in esptool",
}
# Whole files that test Linux peers (the font generator, python3 with the stand-in esptool).
LINUX_ONLY_FILES = {"test_gen_font16.py": "tests the build's font generator, not the program",
                    "test_flash_real.py": "runs the Linux python3 with the stand-in esptool",
                    "test_flash_esptool.py": "runs the real esptool in Linux virtual environments",
                    "test_virtual_device.py": "runs the real esptool in Linux virtual environments",
                    "test_station.py": "runs the Linux python3 with the real esptool",
                    "test_device_check.py": "runs the Linux python3 with the real and the stand-in esptool"}


# The real esptool releases the tests run: scripts/install-deps makes a virtual environment for
# each (tests/peers/esptool-versions), ctest names them in TAVRO_ESPTOOL_<major>.
ESPTOOL_MAJORS = (4, 5)


def esptool_python(major):
    """The python of the virtual environment that holds the real esptool `major`."""
    venv = os.environ.get(f"TAVRO_ESPTOOL_{major}")
    if not venv:
        pytest.skip(f"TAVRO_ESPTOOL_{major} is not set (ctest sets it)")
    python = os.path.join(venv, "bin", "python")
    if not os.path.exists(python):
        pytest.fail(f"no esptool {major} in {venv}: run scripts/install-deps")
    return python


def python_folder(folder, python, script=""):
    """A folder for the front of the program's PATH whose `python3` runs `python` (a script, not a
    link: a virtual environment's python is found by the path it is started with). `script`, shell
    lines run first with the arguments in "$@"."""
    folder.mkdir()
    wrapper = folder / "python3"
    wrapper.write_text(f"#!/bin/sh\n{script}\nexec '{python}' \"$@\"\n")
    wrapper.chmod(0o755)
    return folder


def esptool_env(sim_env, folder, term=None):
    """The program's environment with `folder` (see python_folder) first on PATH: none of the
    stand-in's variables, Python's or the virtual device's, TERM as a terminal leaves it or none."""
    env = {k: v for k, v in sim_env.items()
           if not k.startswith(("ESPTOOL_", "PYTHON", "TAVRO_VIRTUAL_DEVICE")) and k not in ("TERM", "NO_COLOR")}
    env["PATH"] = str(folder) + os.pathsep + env.get("PATH", "")
    if term:
        env["TERM"] = term
    return env


def program_env(sim_env, tmp_path, major, term=None):
    """The program's environment: `python3` runs the virtual environment of esptool `major` (which
    holds pyserial too)."""
    return esptool_env(sim_env, python_folder(tmp_path / f"python-{major}", esptool_python(major)), term)


def pytest_collection_modifyitems(config, items):
    if not WINE:
        return
    for item in items:
        name = item.originalname if hasattr(item, "originalname") else item.name
        reason = LINUX_ONLY.get(name) or LINUX_ONLY_FILES.get(os.path.basename(str(item.fspath)))
        if reason:
            item.add_marker(pytest.mark.skip(reason=f"not under Wine: {reason}"))


def _wineserver():
    return os.path.join(os.path.dirname(WINE), "wineserver")


def pytest_configure(config):
    # One wineserver kept for the whole run: each start of the program then costs far less. The
    # first program started also starts Wine's services, which keep the standard handles they were
    # given: started here with none, they never hold a test's pipes open (the test would wait for
    # an end of output that never comes).
    if WINE and os.path.exists(_wineserver()):
        subprocess.run([_wineserver(), "-p"], check=False)
        subprocess.run([WINE, "wineboot"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)


def pytest_unconfigure(config):
    if WINE and os.path.exists(_wineserver()):
        subprocess.run([_wineserver(), "-k"], check=False)
# Preloaded to make the system refuse every thread the program starts (built beside the tests).
REFUSE_THREADS = os.environ.get("TAVRO_REFUSE_THREADS") or os.path.join(
    os.path.dirname(BUILT_SIM), "tests", "libtavro-refuse-threads.so")


def _private_copy(program):
    """The program copied into a private temporary folder: the settings and download cache it keeps
    beside itself are then the tests' own, never those of the build folder a developer uses."""
    if not program:
        return ""
    folder = tempfile.mkdtemp(prefix="tavro-sim-")
    atexit.register(shutil.rmtree, folder, True)
    copy = os.path.join(folder, EXE_NAME)
    shutil.copy2(program, copy)
    return copy


SIM = _SESSION_SIM = _private_copy(BUILT_SIM)
_programs = itertools.count()


def program_of_its_own(beside):
    """A link to the private copy in a folder of its own next to `beside`: one program folder per process."""
    folder = os.path.join(os.path.dirname(os.path.abspath(beside)), f"program-{next(_programs)}")
    os.mkdir(folder)
    path = os.path.join(folder, EXE_NAME)
    try:
        os.link(SIM, path)
    except OSError:
        shutil.copy2(SIM, path)
    return path


class Headless:
    """One `tavro-sim --headless` process; answers are matched to requests by id. Unless a test
    chose its own program, each process runs from a program folder of its own."""

    def __init__(self, cwd, env, args=()):
        program = program_of_its_own(cwd) if SIM == _SESSION_SIM else SIM
        self.proc = subprocess.Popen(sim_command(program) + ["--headless", *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, cwd=cwd, env=env, text=True, encoding="utf-8",
                                     bufsize=1)
        self.answers = {}
        self.lines = queue.Queue()
        self.next_id = 0
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            answer = json.loads(line)
            self.lines.put(answer)
            with self.cond:
                self.answers[json.dumps(answer["id"])] = answer
                self.cond.notify_all()

    def send(self, cmd, args=None, id=None):
        if id is None:
            self.next_id += 1
            id = self.next_id
        request = {"id": id, "cmd": cmd}
        if args is not None:
            request["args"] = args
        self.send_raw(json.dumps(request, ensure_ascii=False))
        return id

    def send_raw(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def wait(self, id, timeout=20):
        key = json.dumps(id)
        with self.cond:
            assert self.cond.wait_for(lambda: key in self.answers, timeout), f"no answer for {id}"
            return self.answers.pop(key)

    def call(self, cmd, args=None):
        """The command's answer: result on success, raises CommandFailed on failure."""
        answer = self.wait(self.send(cmd, args))
        if not answer["ok"]:
            raise CommandFailed(answer["error"])
        return answer["result"]

    def fails(self, cmd, args=None):
        answer = self.wait(self.send(cmd, args))
        assert not answer["ok"], f"{cmd} unexpectedly succeeded"
        return answer["error"]

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class CommandFailed(Exception):
    pass


def poll_until_done(sim, limit=60):
    """Asks for the flash session's view until it no longer runs, and returns that view."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        view = sim.call("flash_status")
        if not view["running"]:
            return view
        time.sleep(0.1)
    raise AssertionError("the flash never ended")


@pytest.fixture
def home(tmp_path):
    """A private HOME, so the fixed firmware folder is the test's own."""
    path = tmp_path / "home"
    path.mkdir()
    return path


@pytest.fixture
def workdir(tmp_path):
    path = tmp_path / "work"
    path.mkdir()
    return path


@pytest.fixture
def sim_env(home):
    env = dict(os.environ)
    env["HOME"] = str(home)
    # The user folders the program may fall back to stay inside the test's HOME, settings and
    # cache in one (data_folder).
    env["XDG_CONFIG_HOME"] = env["XDG_CACHE_HOME"] = str(home / "xdg")
    return env


@pytest.fixture
def sims(workdir):
    """Starts `--headless` programs (environment, extra arguments) and closes them at the end."""
    procs = []

    def start(env, args=()):
        procs.append(Headless(workdir, env, args))
        return procs[-1]

    yield start
    for proc in procs:
        proc.close()


@pytest.fixture
def device(tmp_path):
    """Starts `tavro-sim device` over a flash file that begins with `content`: its URL and the file."""
    procs = []

    def start(content=b"", size="4M"):
        path = tmp_path / f"flash-{len(procs)}.bin"
        path.write_bytes(content + b"\xFF" * (4 * 1024 * 1024 - len(content)))
        proc = subprocess.Popen(sim_command() + ["device", "--flash", str(path), "--size", size],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        procs.append(proc)
        return proc.stdout.readline().strip(), path

    yield start
    end_devices(procs)


def end_devices(procs):
    """Ends `tavro-sim device` processes as a user does, by ending their input; kills what stays."""
    for proc in procs:
        proc.stdin.close()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


@pytest.fixture
def headless(workdir, sim_env):
    proc = Headless(workdir, sim_env)
    yield proc
    proc.close()


def run_sim(*args, cwd=None, env=None, input=None, timeout=60):
    return subprocess.run(sim_command() + list(args), cwd=cwd, env=env, input=input, capture_output=True, text=True,
                          encoding="utf-8", errors="replace", timeout=timeout)
