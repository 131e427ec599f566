"""The station log in a folder someone else can write: a named pipe or a link in its place neither
hangs the program nor sends the record elsewhere; the flash goes on and the refusal is told once."""
import os
import pathlib

import pytest

from conftest import WINE, Headless, data_folder, program_of_its_own
from test_station import devices, esptool_env, flash, image, poll_station, written  # noqa: F401 - fixtures

pytestmark = pytest.mark.skipif(bool(WINE), reason="named pipes and links in a folder are the POSIX build's")


def station_log(program, env):
    folder = data_folder(pathlib.Path(program).parent, pathlib.Path(env["HOME"]))
    folder.mkdir(parents=True, exist_ok=True)
    return folder / "station-log.jsonl"


def plant(log, kind, tmp_path):
    """A pipe or a link where the log goes; for a link, the file it points at."""
    if kind == "fifo":
        os.mkfifo(log)
        return None
    target = tmp_path / "someone-elses-file"
    target.write_text("theirs\n")
    log.symlink_to(target)
    return target


@pytest.mark.parametrize("kind", ["fifo", "symlink"])
def test_flash_ends_and_tells_once_when_the_log_is_not_a_file(devices, esptool_env, workdir, image, tmp_path,
                                                              kind):
    program = program_of_its_own(workdir)
    log = station_log(program, esptool_env)
    target = plant(log, kind, tmp_path)
    url, flash_file = devices()
    done = flash(program, esptool_env, workdir, str(image), "--port", url, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    assert written(flash_file, image.read_bytes())
    problems = [line for line in done.stderr.splitlines() if "记录写入失败" in line]
    assert len(problems) == 1 and "不是普通文件" in problems[0], done.stderr
    if target:
        assert target.read_text() == "theirs\n" and log.is_symlink()
    else:
        assert log.is_fifo()


def test_headless_answers_while_the_log_is_a_pipe(devices, esptool_env, workdir, image, tmp_path):
    sim = Headless(workdir, esptool_env)
    try:
        program = sim.proc.args[0]
        log = station_log(program, esptool_env)
        plant(log, "fifo", tmp_path)
        url, flash_file = devices()
        sim.call("station_start", {"path": str(image), "ports": [url], "mode": "full"})
        view = poll_station(sim, lambda v: not v["running"])
        assert view["devices"][0]["state"] == "ok" and written(flash_file, image.read_bytes())
        assert "不是普通文件" in view["record_error"]
        assert sim.call("tick")["png"]
        sim.proc.stdin.close()
        assert sim.proc.wait(timeout=30) == 0
    finally:
        sim.close()
