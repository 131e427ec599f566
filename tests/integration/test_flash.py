"""The simulated flash through the headless mode: a whole run with its messages."""
import os
import sys
import time

import pytest

from conftest import SOURCE_DIR, poll_until_done

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_firmware  # noqa: E402


@pytest.fixture
def firmware(tmp_path):
    # A sound ESP32-S3 application: flashed in mode app, the guard has nothing to warn about.
    path = tmp_path / "fw dir" / "clock.bin"
    path.parent.mkdir()
    path.write_bytes(make_firmware.build("clock"))
    return path


def test_a_simulated_run_ends_in_success(headless, firmware):
    view = headless.call("flash_start", {"path": str(firmware), "port": "COM3", "mode": "app", "injectFault": False})
    assert view == {"active": True, "running": True, "ok": False, "failed": False, "aborted": False, "real": False,
                    "name": "clock.bin", "path": str(firmware), "port": "COM3", "mode": "app", "command": "",
                    "progress": 0, "stage": "准备", "logs": [], "hint": "",
                    "refusal": "", "backup": "", "boot": ""}
    started = time.monotonic()
    done = poll_until_done(headless)
    assert time.monotonic() - started >= 4.0
    assert done["ok"] and done["stage"] == "完成" and done["progress"] == 100
    assert len(done["logs"]) == 30
    assert done["logs"][-1] == "Flash complete. TAVRO is ready."
    # Finished sessions can be replaced; the refusal of a running one shows
    # the busy message.
    headless.call("flash_start", {"path": str(firmware), "port": "COM4", "mode": "full", "injectFault": True})
    assert headless.fails("flash_start", {"path": str(firmware), "port": "COM4", "mode": "full",
                                          "injectFault": False}) == "已有刷机任务在运行，请先等待或中止"
    failing = headless.call("flash_status")
    assert failing["failed"] and failing["running"]
    aborted = headless.call("flash_abort")
    assert aborted["aborted"] and aborted["logs"][-1] == "Aborted by user."
    assert headless.call("flash_abort") == aborted


def test_bad_requests_are_refused(headless, firmware, tmp_path):
    cases = [
        ("flash_start", {"path": str(firmware), "port": "COM3", "mode": "APP", "injectFault": False},
         "烧录模式只能是 full 或 app"),
        ("flash_start", {"path": str(tmp_path), "port": "COM3", "mode": "app", "injectFault": False}, "固件文件不存在"),
        ("flash_start_real", {"path": str(firmware), "port": "   ", "mode": "app"}, "请选择真实串口"),
        ("flash_preview", {"path": str(tmp_path / "nope.bin"), "port": "", "mode": "full"}, "固件文件不存在"),
    ]
    for cmd, args, error in cases:
        assert headless.fails(cmd, args) == error
    assert headless.fails("flash_start", {"path": str(firmware), "port": "COM3", "mode": "app"}).startswith(
        "missing argument")
    assert headless.call("flash_status")["active"] is False
