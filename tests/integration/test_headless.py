"""The headless protocol: one answer a line, ids carried through, bad lines survived."""
import json
import os
import shutil
import subprocess

from conftest import REFUSE_THREADS, SIM, run_sim


def test_version_and_help():
    out = run_sim("--version")
    assert out.returncode == 0
    assert "1.2.1" in out.stdout
    out = run_sim("--help")
    assert out.returncode == 0
    assert "--headless" in out.stdout and "inspect" in out.stdout


def test_bad_lines_get_an_answer_and_the_program_goes_on(workdir, sim_env):
    lines = [
        "this is not json",
        json.dumps({"id": {"any": ["json"]}, "cmd": "upgrade_view", "args": {}}),
        json.dumps({"id": 3, "cmd": "list_firmware"}),
    ]
    out = run_sim("--headless", cwd=workdir, env=sim_env, input="\n".join(lines) + "\n")
    assert out.returncode == 0
    answers = [json.loads(line) for line in out.stdout.splitlines()]
    assert len(answers) == 3
    by_id = {json.dumps(a["id"]): a for a in answers}
    assert by_id["null"]["ok"] is False and by_id["null"]["error"]
    unknown = by_id[json.dumps({"any": ["json"]})]
    assert unknown == {"id": {"any": ["json"]}, "ok": False, "error": "unknown command: upgrade_view"}
    assert by_id["3"] == {"id": 3, "ok": True, "result": []}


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
