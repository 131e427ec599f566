"""The simulated device through the real program's headless mode."""
import base64
import os
import sys

from conftest import SOURCE_DIR

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_firmware  # noqa: E402

START_MESSAGE = "尚未载入固件 · 可从列表选择或把 bin 拖到窗口"
VIEW_KEYS = ["png", "status", "message", "kind", "kind_label", "index", "total", "phase", "last_key", "paused",
             "firmware", "flash", "upgrade"]


def firmware(tmp_path, family, name=None, **kwargs):
    path = tmp_path / (name or f"{family}.bin")
    path.write_bytes(make_firmware.build(family, **kwargs))
    return str(path)


def ticks(headless, n):
    view = None
    for _ in range(n):
        view = headless.call("tick")
    return view


def test_first_tick_shows_the_live_clock(headless):
    view = headless.call("tick")
    assert list(view.keys()) == VIEW_KEYS
    assert isinstance(view["flash"], dict) and isinstance(view["upgrade"], dict)
    assert (view["kind"], view["total"], view["firmware"], view["message"]) == ("clock", 0, None, START_MESSAGE)
    assert view["status"] == "RTC 模拟时间偏移 +0/min · 按键调时"
    assert base64.b64decode(view["png"], validate=True).startswith(b"\x89PNG\r\n\x1a\n")


def test_key_text_is_checked_before_anything_changes(headless):
    for key in ["OK", "enter", ""]:
        assert headless.fails("press_key", {"key": key}) == f"未知按键: {key}"
    assert headless.fails("press_key", {}) == 'missing argument "key" for command press_key'
    view = headless.call("tick")
    assert (view["message"], view["last_key"]) == (START_MESSAGE, "-")


def test_messages_of_the_simulator_commands(headless):
    cases = [
        ("press_key", {"key": "ok"}, "按键 OK / BOOT · GPIO0 = 低电平"),
        ("press_key", {"key": "up"}, "按键 UP · GPIO39 = 低电平"),
        ("press_key", {"key": "down"}, "按键 DOWN / PWR · GPIO18 = 低电平"),
        ("press_key", {"key": "reset"}, "按键 RESET · EN / RST = 低电平"),
        ("set_time_offset", {"minutes": 0}, "RTC 模拟偏移 +0 分钟"),
        ("set_time_offset", {"minutes": -90}, "RTC 模拟偏移 -90 分钟"),
        ("set_paused", {"paused": True}, "已暂停自动轮播 / 播放"),
        ("set_paused", {"paused": True}, "已暂停自动轮播 / 播放"),
        ("set_paused", {"paused": False}, "已恢复自动播放"),
        ("reset_sim", {}, "模拟器已复位"),
    ]
    for cmd, args, message in cases:
        assert headless.call(cmd, args)["message"] == message, cmd
    view = headless.call("set_time_offset", {"minutes": -90})
    assert view["status"] == "RTC 模拟时间偏移 -90/min · 按键调时"


def test_reset_lifts_the_pause(headless):
    assert headless.call("set_paused", {"paused": True})["paused"] is True
    view = headless.call("reset_sim")
    assert (view["paused"], view["last_key"]) == (False, "RESET")


def test_word_carousel(headless, tmp_path):
    view = headless.call("load_firmware", {"path": firmware(tmp_path, "word")})
    assert (view["kind"], view["total"], view["index"], view["message"]) == ("word", 60, 0, "已载入 word.bin")
    assert headless.call("press_key", {"key": "up"})["index"] == 59
    assert headless.call("press_key", {"key": "ok"})["index"] == 0
    ticks(headless, 39)
    assert headless.call("press_key", {"key": "down"})["index"] == 1  # restarts the 40-tick count
    assert ticks(headless, 39)["index"] == 1
    assert ticks(headless, 1)["index"] == 2
    headless.call("set_paused", {"paused": True})
    assert ticks(headless, 45)["index"] == 2


def test_study_player_phases(headless, tmp_path):
    headless.call("load_firmware", {"path": firmware(tmp_path, "audio")})
    statuses = [ticks(headless, 15)["status"] for _ in range(4)]
    assert statuses == ["1/60 · 美式发音 US", "1/60 · 例句发音 SENT", "1/60 · 播放完成 · 等待按键",
                        "1/60 · 播放完成 · 等待按键"]
    headless.call("press_key", {"key": "ok"})
    ticks(headless, 15)
    view = headless.call("press_key", {"key": "up"})
    assert (view["phase"], view["status"]) == (3, "2/60 · 已跳过 · 等待按键")


def test_unknown_firmware(headless, tmp_path):
    view = headless.call("load_firmware", {"path": firmware(tmp_path, "unknown")})
    assert (view["kind"], view["kind_label"], view["total"], view["status"]) == \
        ("unknown", "未识别的镜像", 60, "未识别的固件")
    for key in ["ok", "up", "down"]:
        view = headless.call("press_key", {"key": key})
    view = ticks(headless, 50)
    assert (view["index"], view["last_key"]) == (0, "DOWN / PWR")


def test_failed_load_keeps_the_previous_firmware(headless, tmp_path):
    headless.call("load_firmware", {"path": firmware(tmp_path, "clock")})
    before = headless.call("tick")
    not_image = tmp_path / "notes.bin"
    not_image.write_bytes(b"\0" * 64)
    assert headless.fails("load_firmware", {"path": str(not_image)}) == \
        "未找到 0xE9 ESP32-S3 镜像头（支持 bin 与 merged-bin）"
    assert headless.fails("load_firmware", {"path": str(tmp_path / "missing.bin")}).startswith("读取失败: ")
    after = headless.call("tick")
    assert after["firmware"] == before["firmware"] and after["message"] == "已载入 clock.bin"


def test_snapshot(headless, tmp_path):
    headless.call("set_paused", {"paused": True})
    target = tmp_path / "snap.bmp"
    target.write_bytes(b"x" * 600000)
    assert headless.call("save_snapshot", {"path": str(target)}) is None
    data = target.read_bytes()
    assert len(data) == 480054 and data[:2] == b"BM"
    assert headless.call("tick")["message"] == "已暂停自动轮播 / 播放"

    error = headless.fails("save_snapshot", {"path": str(tmp_path / "missing" / "snap.bmp")})
    assert "No such file or directory" in error
    assert not (tmp_path / "missing").exists()
    assert headless.call("tick")["message"] == "已暂停自动轮播 / 播放"


def test_flash_outcome_reaches_the_message_and_apply_switches_the_firmware(headless, tmp_path):
    path = firmware(tmp_path, "audio", name="study.bin")
    assert headless.fails("flash_apply") == "只有刷机成功后才能应用到模拟器"
    headless.call("flash_start", {"path": path, "port": "COM5", "mode": "app", "injectFault": False})
    import time
    deadline = time.monotonic() + 20
    while True:
        view = headless.call("tick")
        if view["flash"]["ok"] or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    assert view["message"] == "模拟刷机成功 · study.bin 已写入 COM5"
    assert view["kind"] == "clock"  # flashing alone does not change the simulator
    view = headless.call("flash_apply")
    assert (view["kind"], view["message"]) == ("audio", "已把 study.bin 应用到模拟器")
    assert headless.call("tick")["message"] == "模拟刷机成功 · study.bin 已写入 COM5"
