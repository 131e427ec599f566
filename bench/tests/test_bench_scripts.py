"""The benchmark scripts on a machine where things go wrong: a window that never shows its first
frame, a script that dies without figures, a build that is missing. Nothing here is timed."""
import importlib.util
import json
import os
import subprocess
import sys
from importlib.machinery import SourceFileLoader
from pathlib import Path

import pytest

BENCH = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(BENCH))
import window  # noqa: E402


def load_run():
    """bench/run as a module (it has no .py suffix)."""
    loader = SourceFileLoader("bench_run", str(BENCH / "run"))
    spec = importlib.util.spec_from_loader("bench_run", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def without_display(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY")}
    return {**env, **extra}


def test_a_window_that_never_shows_its_frame_is_tried_again_then_reported(tmp_path):
    # The "program" exits at once, as a window that crashes on start-up; its floors are copies of it.
    log = tmp_path / "starts.log"
    sim = tmp_path / "sim"
    sim.write_text('#!/bin/sh\necho "$0" >> "$STARTS_LOG"\necho "cannot open the window" >&2\nexit 3\n')
    sim.chmod(0o755)
    for floor in ("floor-screen", "floor-poll"):
        (tmp_path / "floors" / floor).mkdir(parents=True)
        (tmp_path / "floors" / floor / "libtavro-window.so").write_bytes(b"")

    done = subprocess.run(["/usr/bin/python3", str(BENCH / "window.py"), str(sim), "--floors",
                           str(tmp_path / "floors"), "--starts", "2", "--idle", "1", "--json"],
                          env=without_display(STARTS_LOG=str(log)), capture_output=True, text=True, timeout=120)

    assert done.returncode == 1, done.stderr
    result = json.loads(done.stdout.strip().splitlines()[-1])
    # Its own display was used and still answered at the end.
    assert "The X.Org Foundation, 1920x1200" in result["display"]
    for figures in (result, result["floor_screen"], result["floor_poll"]):
        assert figures["error"].startswith(f"calibration: {window.ATTEMPTS} attempts failed")
        assert "exited with 3" in figures["error"] and "cannot open the window" in figures["error"]
        assert figures["starts"] == [] and figures["start_s"] is None
    # Every program was tried, each exactly ATTEMPTS times: a failed one is not started again.
    starts = log.read_text().splitlines()
    assert len(starts) == 3 * window.ATTEMPTS
    assert {Path(s).parent.name for s in starts} == {tmp_path.name, "floor-screen", "floor-poll"}


@pytest.mark.parametrize("script, figures, why", [
    # A wrapper's cleanup can change the exit status after the figures were printed.
    ('print("progress"); print(\'{"start_s": 1.5}\'); raise SystemExit(5)', {"start_s": 1.5}, None),
    ('import sys; print("Traceback: the display went away", file=sys.stderr); raise SystemExit(1)', None,
     ["exited with status 1", "the display went away"]),
    ('print("not json")', None, ["exited with status 0 and printed no figures"]),
    ('print("[1, 2]")', None, ["printed no figures"]),
])
def test_a_scripts_figures_are_its_last_json_line_else_its_error_lines(tmp_path, script, figures, why):
    path = tmp_path / "figures.py"
    path.write_text(script)
    got, failure = load_run().script_figures(["/usr/bin/python3", str(path)])
    assert got == figures
    if why is None:
        assert failure is None
    else:
        assert all(text in failure for text in why), failure


def test_every_group_that_fails_is_a_failed_row_and_the_run_goes_on(tmp_path):
    done = subprocess.run([str(BENCH / "run"), "--quick", "--build", str(tmp_path / "missing")],
                          env=without_display(), capture_output=True, text=True, timeout=300)
    assert done.returncode == 1, done.stderr
    lines = done.stdout.splitlines()
    failed = {line.split(":", 1)[0].removeprefix("FAILED ") for line in lines if line.startswith("FAILED ")}
    assert {"tick and text scan", "idle CPU", "inspect", "download", "esptool 5 into tavro-sim device",
            "window", "station"} <= failed
    # The table comes first, each failed group a row of its own.
    assert lines[0].startswith("path")
    assert any(line.startswith("window ") and " failed " in line for line in lines)
    assert "tavro-sim" in done.stdout
