"""The headless protocol: one answer a line, ids carried through, bad lines survived."""
import json
import os
import shutil
import subprocess
import time

from conftest import REFUSE_THREADS, SIM, Headless, run_sim


def test_version_and_help():
    out = run_sim("--version")
    assert out.returncode == 0
    assert "1.2.1" in out.stdout
    out = run_sim("--help")
    assert out.returncode == 0
    assert "--headless" in out.stdout and "inspect" in out.stdout


def test_bad_lines_get_an_answer_and_the_program_goes_on(workdir, sim_env):
    deep = "[" * 60000 + "]" * 60000
    lines = [
        "this is not json",
        # An id is echoed only when it is a string or a number.
        json.dumps({"id": {"any": ["json"]}, "cmd": "upgrade_view", "args": {}}),
        # The JSON reader recurses per level: the program used to die here, with every request.
        '{"id": 5, "cmd": "tick", "args": {"x": ' + deep + "}}",
        # Longer than a request line may be; read to its end and thrown away.
        json.dumps({"id": 6, "cmd": "load_firmware", "args": {"path": "x" * (2 << 20)}}),
        json.dumps({"id": 3, "cmd": "list_firmware"}),
    ]
    out = run_sim("--headless", cwd=workdir, env=sim_env, input="\n".join(lines) + "\n")
    assert out.returncode == 0, out.stderr
    answers = [json.loads(line) for line in out.stdout.splitlines()]
    assert sorted((json.dumps(a["id"]), a["ok"], a["error"] if not a["ok"] else "") for a in answers) == [
        ("3", True, ""),
        ("null", False, "request is nested more than 64 levels deep"),
        ("null", False, "request is not valid JSON"),
        ("null", False, "request line is longer than 1048576 bytes"),
        ("null", False, "unknown command: upgrade_view"),
    ]


def peak_memory_kib(pid):
    return int(next(line.split()[1] for line in open(f"/proc/{pid}/status") if line.startswith("VmHWM:")))


def test_an_endless_line_takes_no_more_memory_than_a_bounded_one(headless):
    # 64 MiB without a line end, then a request: answered, and the program never held the line.
    proc = headless.proc
    assert headless.call("list_firmware") == []
    before = peak_memory_kib(proc.pid)
    for _ in range(64):
        proc.stdin.write("x" * (1 << 20))
    proc.stdin.write("\n")
    proc.stdin.flush()
    assert headless.call("list_firmware") == []
    grown = peak_memory_kib(proc.pid) - before
    assert grown < 24 * 1024, f"the peak grew by {grown} KiB"


def test_requests_beyond_the_bound_wait_their_turn(workdir, sim_env, tmp_path):
    # Each port listing runs a `python3` that holds until the gate opens: only 16 run at once,
    # the rest start as those end, and every request is answered.
    started, gate = tmp_path / "started", tmp_path / "gate"
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    python = bin_dir / "python3"
    python.write_text(f"#!/bin/sh\necho x >> '{started}'\nwhile [ ! -e '{gate}' ]; do sleep 0.05; done\n")
    python.chmod(0o755)
    env = dict(sim_env, PATH=str(bin_dir) + os.pathsep + sim_env["PATH"])
    sim = Headless(workdir, env)
    try:
        ids = [sim.send("list_ports", {"real": True}) for _ in range(40)]
        count = lambda: len(started.read_text().splitlines()) if started.exists() else 0  # noqa: E731
        deadline = time.monotonic() + 30
        while count() < 16 and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(1)
        assert count() == 16
        gate.touch()
        assert all(sim.wait(id, timeout=60)["result"] == [] for id in ids)
        assert count() == 40
    finally:
        gate.touch()
        sim.close()


def test_end_of_input_ends_the_program(headless):
    headless.proc.stdin.close()
    assert headless.proc.wait(timeout=10) == 0


def test_only_the_window_loads_gtk_and_webkit(headless, tmp_path):
    # The command-line modes start fast because the window's libraries stay in their module.
    assert headless.call("tick")["png"]
    maps = open(f"/proc/{headless.proc.pid}/maps").read()
    assert "libgtk-3" not in maps and "libwebkit2gtk" not in maps
    # A module next to the program that cannot be loaded is named in the start failure, never
    # passed over for another one.
    program = tmp_path / "program"
    program.mkdir()
    shutil.copy2(SIM, program / "tavro-sim")
    (program / "libtavro-window.so").write_text("not a library\n")
    env = dict(os.environ, LD_LIBRARY_PATH=str(program))
    env.pop("DISPLAY", None)
    out = subprocess.run([program / "tavro-sim"], env=env, capture_output=True, text=True, timeout=60)
    assert out.returncode != 0
    assert out.stderr.startswith("error while running TAVRO simulator: ")
    assert str(program / "libtavro-window.so") in out.stderr


def test_a_refused_thread_fails_its_request_alone(workdir, sim_env):
    # A process at its thread limit: each request is answered with the reason, and the program
    # still ends at end of input (its count of running requests stays right).
    env = dict(sim_env, LD_PRELOAD=REFUSE_THREADS, ASAN_OPTIONS="verify_asan_link_order=0")
    lines = [json.dumps({"id": 1, "cmd": "tick"}), json.dumps({"id": "two", "cmd": "list_firmware"})]
    out = run_sim("--headless", cwd=workdir, env=env, input="\n".join(lines) + "\n", timeout=30)
    assert out.returncode == 0, out.stderr
    answers = sorted((json.loads(line) for line in out.stdout.splitlines()), key=lambda a: str(a["id"]))
    assert [a["id"] for a in answers] == [1, "two"]
    for answer in answers:
        assert answer["ok"] is False
        assert answer["error"].startswith("no thread could be started for this command: ")
