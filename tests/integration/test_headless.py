"""The headless protocol: one answer a line, ids carried through, bad lines survived."""
import json

from conftest import run_sim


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
