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

import pytest

BUILT_SIM = os.environ.get("TAVRO_SIM", "")
SOURCE_DIR = os.environ.get("TAVRO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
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
    copy = os.path.join(folder, "tavro-sim")
    shutil.copy2(program, copy)
    return copy


SIM = _SESSION_SIM = _private_copy(BUILT_SIM)
_programs = itertools.count()


def program_of_its_own(beside):
    """A link to the private copy in a folder of its own next to `beside`: one program folder per process."""
    folder = os.path.join(os.path.dirname(os.path.abspath(beside)), f"program-{next(_programs)}")
    os.mkdir(folder)
    path = os.path.join(folder, "tavro-sim")
    try:
        os.link(SIM, path)
    except OSError:
        shutil.copy2(SIM, path)
    return path


class Headless:
    """One `tavro-sim --headless` process; answers are matched to requests by id. Unless a test
    chose its own program, each process runs from a program folder of its own."""

    def __init__(self, cwd, env):
        program = program_of_its_own(cwd) if SIM == _SESSION_SIM else SIM
        self.proc = subprocess.Popen([program, "--headless"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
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
    return env


@pytest.fixture
def headless(workdir, sim_env):
    proc = Headless(workdir, sim_env)
    yield proc
    proc.close()


def run_sim(*args, cwd=None, env=None, input=None, timeout=60):
    return subprocess.run([SIM, *args], cwd=cwd, env=env, input=input, capture_output=True, text=True,
                          encoding="utf-8", errors="replace", timeout=timeout)
