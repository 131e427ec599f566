"""The real window, driven like a person: start-up, the firmware list, keys, controls, tabs, drops."""
import os
import pathlib
import subprocess
import time

import pytest
from PIL import ImageGrab
from selenium.common.exceptions import NoSuchFrameException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from conftest import (ARTIFACTS, DEMO_FIRMWARE, PYTHON, CommandFailed, Window, closed_manifest_url, copy_program,
                      require_display, sim_env, start_window, stop_window)

TITLE = "TAVRO 固件模拟器 · GTK WebKit"
PAPER = (0xED, 0xE9, 0xE0)
DRAG_SOURCE = pathlib.Path(__file__).with_name("drag_source.py")


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True).stdout


def window_id(pid=None):
    """The simulator's window: the one of process `pid`, or the first one open."""
    if pid is not None:
        return xdotool("search", "--all", "--pid", str(pid), "--name", "^TAVRO 固件模拟器").split()[0]
    return xdotool("search", "--name", "^TAVRO 固件模拟器").split()[0]


def window_geometry(wid):
    """(x, y, width, height) of the window on the screen."""
    info = subprocess.run(["xwininfo", "-id", wid], check=True, capture_output=True, text=True).stdout
    fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
    return tuple(int(fields[key]) for key in
                 ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


def screen_size():
    image = ImageGrab.grab(xdisplay=os.environ["DISPLAY"])
    return image.size


def grab_window(name):
    x, y, w, h = window_geometry(window_id())
    image = ImageGrab.grab(bbox=(x, y, x + w, y + h), xdisplay=os.environ["DISPLAY"])
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    image.save(ARTIFACTS / f"{name}.png")
    return image


def near(color, expected, tolerance=3):
    return all(abs(a - b) <= tolerance for a, b in zip(color[:3], expected))


def wait_view(window, condition, what):
    return window.wait(lambda: condition(window.view()), what=what)


# --- start-up -----------------------------------------------------------------------------------


def test_start_up_without_firmware_shows_the_clock(tmp_path):
    home, work = tmp_path / "home", tmp_path / "work"
    home.mkdir()
    work.mkdir()
    driver = start_window(home, work)
    try:
        window = Window(driver, home, work)
        window.wait_started()
        assert window.text("firmware-list") == "目录中没有找到 .bin 固件"
        # What the window hands the page at document start.
        assert window.js("return window.__TAVRO__.snapshotPath") == \
            str(home / "Kerfen" / "Tavro" / "simulator-vanta" / "snapshot.bmp")
        assert window.js("return window.__TAVRO__.manifestUrl") == closed_manifest_url()
        assert window.js("return Object.isFrozen(window.__TAVRO__)")
        window.wait(lambda: window.js("return document.getElementById('screen').naturalWidth") == 400,
                    what="the first frame")
        # The page arrives with the screen in it, before any script has asked for a frame.
        served = window.driver.execute_async_script(
            "fetch('index.html').then((r) => r.text()).then(arguments[0], (e) => arguments[0](String(e)));")
        assert '<img id="screen" src="data:image/png;base64,iVBORw0KGgo' in served
        assert window.text("kind-badge") == "未载入"
        assert window.el("kind-badge").get_attribute("class") == "kind-badge clock"
        assert window.text("progress") == "0 / 0"
        assert window.text("message-text") == "尚未载入固件 · 可从列表选择或把 bin 拖到窗口"
        assert window.js("return [...document.querySelectorAll('#image-info .info-row')].map(r => r.textContent)") \
            == ["状态未载入镜像"]
        assert window.js("return document.querySelectorAll('.phase-cell.on').length") == 0
        view = window.view()
        assert (view["kind"], view["total"], view["firmware"]) == ("clock", 0, None)
        window.screenshot("start-without-firmware")
    finally:
        stop_window(driver)


def test_start_up_loads_the_study_player_though_a_clock_comes_first(window):
    listed = window.invoke("list_firmware")
    names = [entry["name"] for entry in listed]
    assert sorted(names) == sorted(name for *_, name in DEMO_FIRMWARE)
    assert names.index("tavro-clock.bin") < names.index("tavro-study.bin")
    shown = window.js("return [...document.querySelectorAll('.fw-item .fw-name')].map(e => e.textContent)")
    assert shown == names

    window.wait_text("kind-badge", "学习播放器")
    window.wait(lambda: window.js("return document.querySelector('.fw-item.active .fw-name').textContent")
                == "tavro-study.bin", what="the loaded entry highlighted")
    assert window.el("kind-badge").get_attribute("class") == "kind-badge audio"
    assert window.text("progress").endswith(" / 60")
    rows = window.js("return [...document.querySelectorAll('#image-info .info-row')]"
                     ".map(r => [r.children[0].textContent, r.children[1].textContent])")
    assert [label for label, _ in rows] == ["文件", "固件类型", "文件大小", "镜像段", "芯片 ID", "入口地址",
                                            "分区表", "WiFi", "服务器账号", "服务器"]
    values = dict(rows)
    assert values["文件"] == "tavro-study.bin"
    assert values["文件大小"] == "256.0 KB"
    assert values["芯片 ID"] == "0x0009"
    assert values["分区表"] == "无（单独 app）"
    # The flash tab's firmware choice follows the load.
    assert window.js("return document.getElementById('flash-fw').selectedOptions[0].textContent") == \
        "tavro-study.bin"


def test_screen_is_the_frame_at_twice_its_size_with_sharp_pixels(window):
    window.wait(lambda: window.js("return document.getElementById('screen').complete && "
                                  "document.getElementById('screen').naturalWidth") == 400, what="a frame")
    src = window.el("screen").get_attribute("src")
    assert src.startswith("data:image/png;base64,iVBORw0KGgo")
    screen = window.js("""const s = document.getElementById('screen');
        return [s.naturalWidth, s.naturalHeight, s.clientWidth, s.clientHeight,
                getComputedStyle(s).imageRendering, s.alt];""")
    assert screen[:4] == [400, 300, 800, 600]
    assert screen[4] in ("pixelated", "crisp-edges")
    assert screen[5] == "TAVRO 墨水屏模拟输出"


FIXED_TEXTS = {
    "status-text": None, "message-text": None, "key-text": None,
    "progress": None, "kind-badge": None, "image-info": None, "firmware-list": None,
    "btn-reset-sim": "↺ 复位", "btn-snapshot": "⬇ 导出画面", "time-offset-out": "0 min",
    "flash-mode-tag": "模拟 · 不写硬件", "port-hint": "模拟端口仅用于演示，不会访问真实硬件。",
    "flash-start": "开始模拟刷机", "flash-stage": "待机", "flash-percent": "0%", "flash-target": "未开始",
    "flash-abort": "■ 中止", "flash-apply": "▶ 应用到模拟器", "flash-result": "尚未刷机",
    "up-server-badge": "服务器 · 未连接", "up-refresh": "↻ 刷新服务器列表", "up-save": "保存设置",
    "up-count": "0 个版本", "up-stage": "待机", "up-dl-percent": "0%", "up-dl-name": "未开始", "up-dl-size": "—",
    "up-fl-percent": "0%", "up-fl-target": "未开始", "up-fl-stage": "待机", "up-result": "尚未升级",
    "up-install": "▶ 刷入已下载固件", "confirm-title": "确认开始模拟刷机", "confirm-summary": "",
    "confirm-cancel": "取消", "confirm-ok": "确认刷机", "drop-overlay": "松开以载入 bin 固件",
    "device": None, "screen": None, "btn-ok": None, "btn-up": None, "btn-down": None, "btn-reset": None,
    "btn-pause": None, "phase-row": "英式 UK 美式 US 例句 SENT 等待按键", "time-offset": None,
    "page-sim": None, "page-flash": None, "page-upgrade": None, "flash-fw": None, "flash-port": None,
    "fault-row": "演示校验失败（故障分支）", "flash-fault": None, "flash-bar": None, "flash-log": None,
    "flash-help": None, "confirm-overlay": None, "confirm-real": None, "confirm-command": None,
    "confirm-ack": None, "up-auto": None, "up-auto-install": None, "up-target": None, "up-port": None,
    "up-meta": None, "up-firmware-list": None, "up-dl-bar": None, "up-fl-bar": None, "app": None,
}


def test_every_element_and_fixed_text_is_there(window):
    # Nobody listens at the manifest URL: the refresh at start failed and put its warning in the
    # manifest line, and the upgrade poll after it puts the source back; from then on it stays.
    window.wait_for_polls("up-count")
    assert window.text("up-meta") == f"固件清单来自 {closed_manifest_url()}"
    assert window.driver.title == TITLE
    assert window.js("return document.documentElement.lang") == "zh-CN"
    for element_id, text in FIXED_TEXTS.items():
        assert window.js("return document.getElementById(arguments[0]) !== null", element_id), element_id
        if text is not None:
            assert " ".join(window.text(element_id).split()) == text, element_id
    keys = window.js("return [...document.querySelectorAll('#device [data-key]')].map(e => e.id + '=' + e.dataset.key)")
    assert sorted(keys) == ["btn-down=down", "btn-ok=ok", "btn-reset=reset", "btn-up=up"]
    titles = window.js("return ['btn-ok','btn-up','btn-down','btn-reset'].map(i => document.getElementById(i).title)")
    assert titles == ["OK / BOOT · GPIO0 · 空格", "UP · GPIO39 · ↑", "DOWN / PWR · GPIO18 · ↓", "RESET · EN/RST · R"]
    tabs = window.js("return [...document.querySelectorAll('.tab')].map(t => t.dataset.tab + '=' + t.textContent)")
    assert tabs == ["sim=模拟控制", "flash=刷机", "upgrade=升级中心"]
    body = window.js("return document.body.textContent")
    for text in ["TAVRO 固件模拟器", "载入真实 bin · 复刻 400×300 黑白墨水屏与实体按键 · 真实烧录 / 模拟刷机", "v1.2.1",
                 "Velmora TAVRO", '4.2" E-PAPER · 400×300', "BOOT / 确认", "正面圆形按键 · GPIO0 · 低电平有效",
                 "点击载入 · 或拖放 bin 到窗口", "按键映射", "按规格放置", "RTC 偏移",
                 "DOWN · GPIO18 · 右侧下 / 电源", "RESET · EN/RST · 左侧针孔",
                 "模拟器复刻镜像解析、1bpp 屏幕渲染、按键状态机与刷机流程模拟，不是 Xtensa 指令级仿真。",
                 "ESP32-S3 · SSD2683 · PCF8563 · ES8311", "我已确认 TAVRO 已通过 USB 连接，且上方串口选择正确",
                 "完整镜像 @0x0", "仅 app @0x10000", "① 下载固件", "② 刷入设备", "自动升级跟踪的固件", "自动安装串口",
                 "点击「刷新服务器列表」获取可升级固件…", "固件清单来自 "]:
        assert text in body, text
    slider = window.js("const s = document.getElementById('time-offset'); return [s.min, s.max, s.step, s.value]")
    assert slider == ["-60", "60", "1", "0"]


def test_window_is_centred_paper_coloured_and_sized(window):
    wid = window_id()
    x, y, width, height = window_geometry(wid)
    assert (width, height) == (1360, 1000)
    screen_w, screen_h = screen_size()
    assert abs(x - (screen_w - width) // 2) <= 1 and abs(y - (screen_h - height) // 2) <= 1
    hints = subprocess.run(["xprop", "-id", wid, "WM_NORMAL_HINTS", "_NET_WM_ICON", "WM_CLASS"],
                           capture_output=True, text=True).stdout
    assert "minimum size: 1120 by 720" in hints
    assert "_NET_WM_ICON(CARDINAL)" in hints
    image = grab_window("window-start")
    assert near(image.getpixel((width - 3, height - 3)), PAPER)


# --- the firmware list and the keys --------------------------------------------------------------


def test_clicking_an_entry_loads_it(window):
    window.load("tavro-clock.bin")
    window.wait_text("kind-badge", "圆时钟")
    window.wait_text("progress", "0 / 0")
    assert window.text("message-text") == "已载入 tavro-clock.bin"
    assert window.js("return document.querySelector('.fw-item.active .fw-name').textContent") == "tavro-clock.bin"
    assert window.js("return document.querySelectorAll('.fw-item.active').length") == 1
    assert window.js("return document.querySelector('#image-info .info-value').textContent") == "tavro-clock.bin"


def record_pressed_looks(window):
    window.js("""
        window.__pressed = [];
        for (const key of document.querySelectorAll('#device [data-key]'))
          new MutationObserver(() => { if (key.classList.contains('active')) window.__pressed.push(key.dataset.key); })
            .observe(key, { attributes: true, attributeFilter: ['class'] });""")


def test_keys_by_mouse_press_with_the_pressed_look(window):
    window.load("tavro-clock.bin")
    record_pressed_looks(window)
    for element_id, label in [("btn-up", "UP"), ("btn-up", "UP"), ("btn-down", "DOWN / PWR"),
                              ("btn-ok", "OK / BOOT"), ("btn-reset", "RESET")]:
        before = window.view()["message"]
        window.press(element_id)
        window.wait_text("key-text", f"按键: {label}")
        assert window.text("message-text").startswith(f"按键 {label} · ") or before.startswith(f"按键 {label}")
    assert window.js("return window.__pressed") == ["up", "up", "down", "ok", "reset"]
    # The look goes again by itself.
    window.wait(lambda: window.js("return document.querySelectorAll('#device .active').length") == 0,
                what="the pressed look to go")


def test_keyboard_presses_one_key_per_stroke(window):
    window.load("tavro-words-merged.bin")
    window.press("btn-pause")
    wait_view(window, lambda v: v["paused"], "pause")
    start = window.view()["index"]
    window.js("document.activeElement.blur()")
    steps = [(Keys.SPACE, +1, "OK / BOOT"), (Keys.ENTER, +1, "OK / BOOT"), (Keys.ARROW_DOWN, +1, "DOWN / PWR"),
             (Keys.ARROW_UP, -1, "UP"), (Keys.ARROW_DOWN, +1, "DOWN / PWR")]
    expected = start
    for key, step, label in steps:
        window.key(key)
        expected = (expected + step) % 60
        wait_view(window, lambda v: v["index"] == expected and v["last_key"] == label, f"{label} → {expected}")
    window.key("r")
    wait_view(window, lambda v: v["last_key"] == "RESET" and v["index"] == 0, "RESET by R")


def test_holding_space_sends_one_press(window):
    window.load("tavro-words-merged.bin")
    if not window.view()["paused"]:
        window.press("btn-pause")
    wait_view(window, lambda v: v["paused"], "pause")
    # What reaches the page (listened to after the page's own handler), and each press the page
    # makes: a press marks its key's elements at once.
    window.js("""document.activeElement.blur();
        window.__keys = [];
        document.addEventListener('keydown', (e) => window.__keys.push(e.repeat ? 'repeat' : 'down'));
        document.addEventListener('keyup', () => window.__keys.push('up'));
        window.__marks = 0;
        new MutationObserver((records) => {
          for (const r of records) if (!r.oldValue.split(' ').includes('active')) window.__marks++;
        }).observe(document.getElementById('btn-ok'), { attributes: true, attributeFilter: ['class'],
                                                         attributeOldValue: true });""")
    start = window.view()["index"]
    wid = window_id()
    xdotool("windowfocus", "--sync", wid)
    xdotool("keydown", "--window", wid, "space")
    try:
        # Held until repeats the page must ignore have come (an X server without key repeat sends none).
        try:
            repeated = window.wait(lambda: window.js("return window.__keys").count("repeat") >= 3, 5, "key repeats")
        except AssertionError:
            repeated = False
    finally:
        xdotool("keyup", "--window", wid, "space")
    window.wait(lambda: window.js("return window.__keys")[-1:] == ["up"], what="the key's release")
    keys = window.js("return window.__keys")
    assert keys[0] == "down" and keys.count("down") == 1, keys
    wait_view(window, lambda v: v["index"] == (start + 1) % 60 and v["last_key"] == "OK / BOOT", "one OK press")
    assert window.js("return window.__marks") == 1
    if not repeated:
        pytest.skip("this X server sends no key repeats; only the single press was checked")


def test_arrows_on_the_focused_slider_move_it_and_press_nothing(window):
    window.load("tavro-clock.bin")
    window.press("btn-ok")
    wait_view(window, lambda v: v["last_key"] == "OK / BOOT", "OK")
    window.js("document.getElementById('time-offset').focus()")
    window.record_messages()
    window.key(Keys.ARROW_UP)
    window.wait_text("time-offset-out", "1 min")
    window.wait(lambda: "RTC 模拟偏移 +1 分钟" in window.seen_messages(), what="the offset message")
    view = window.view()
    assert view["last_key"] == "OK / BOOT"
    assert window.text("key-text") == "按键: OK / BOOT"
    # Back to zero for the tests after this one.
    window.key(Keys.ARROW_DOWN)
    window.wait_text("time-offset-out", "0 min")


# --- controls -----------------------------------------------------------------------------------


def test_pause_resume_and_reset(window):
    window.load("tavro-study.bin")
    window.press("btn-pause")
    window.wait_text("btn-pause", "▶ 继续")
    assert "active" in window.el("btn-pause").get_attribute("class").split()
    assert window.text("message-text") in ("已暂停自动轮播 / 播放",)
    window.press("btn-pause")
    window.wait_text("btn-pause", "⏸ 暂停")
    assert "active" not in window.el("btn-pause").get_attribute("class").split()
    window.wait_text("message-text", "已恢复自动播放")
    window.press("btn-pause")
    window.wait_text("btn-pause", "▶ 继续")
    window.press("btn-reset-sim")
    window.wait_text("btn-pause", "⏸ 暂停")
    window.wait_text("message-text", "模拟器已复位")
    assert window.text("key-text") == "按键: RESET"
    lit = window.js("return [...document.querySelectorAll('.phase-cell.on')].map(c => c.dataset.phase)")
    assert lit == [str(window.view()["phase"])]


def test_slider_dragged_by_mouse_sets_the_offset(window):
    window.load("tavro-clock.bin")
    window.record_messages()
    slider = window.el("time-offset")
    # Past either end of the track, as a person overshoots; the value stops at the limit.
    reach = slider.size["width"] // 2 + 12
    ActionChains(window.driver).move_to_element(slider).click_and_hold().pause(0.1) \
        .move_by_offset(reach, 0).pause(0.1).release().perform()
    window.wait_text("time-offset-out", "60 min")
    window.wait(lambda: "RTC 模拟偏移 +60 分钟" in window.seen_messages(), what="the offset message")
    ActionChains(window.driver).move_to_element(slider).click_and_hold().pause(0.1) \
        .move_by_offset(-reach, 0).pause(0.1).release().perform()
    window.wait_text("time-offset-out", "-60 min")
    window.wait(lambda: "RTC 模拟偏移 -60 分钟" in window.seen_messages(), what="the negative offset")
    window.js("const s = document.getElementById('time-offset'); s.value = 0;"
              "s.dispatchEvent(new Event('change'));")


def test_snapshot_reports_failure_then_success(window):
    folder = window.home / "Kerfen" / "Tavro" / "simulator-vanta"
    assert not folder.exists()
    window.record_messages()
    window.press("btn-snapshot")
    window.wait(lambda: any(m.startswith("导出失败: ") for m in window.seen_messages()), what="导出失败")
    folder.mkdir(parents=True)
    window.record_messages()
    window.press("btn-snapshot")
    window.wait(lambda: "画面已导出到 simulator-vanta/snapshot.bmp" in window.seen_messages(), what="导出 message")
    assert (folder / "snapshot.bmp").stat().st_size == 480054
    # The backend's message comes back at the next poll.
    window.wait(lambda: window.text("message-text") != "画面已导出到 simulator-vanta/snapshot.bmp",
                what="the next poll")


# --- tabs ---------------------------------------------------------------------------------------


def test_tabs_switch_pages_and_each_is_photographed(window):
    window.load("tavro-study.bin")
    for name in ["flash", "upgrade", "sim"]:
        window.press(window.driver.find_element(By.CSS_SELECTOR, f'.tab[data-tab="{name}"]'))
        window.wait(lambda: window.el(f"page-{name}").is_displayed(), what=f"page-{name}")
        active = window.js("return [...document.querySelectorAll('.tab.active')].map(t => t.dataset.tab)")
        assert active == [name]
        shown = [page for page in ("sim", "flash", "upgrade") if window.el(f"page-{page}").is_displayed()]
        assert shown == [name]
        time.sleep(0.3)
        window.screenshot(f"tab-{name}")
        grab_window(f"window-tab-{name}")


# --- drops --------------------------------------------------------------------------------------


def drag_files(window, paths, during=None):
    """Drags `paths` from a small source window onto the simulator and drops them there."""
    source = subprocess.Popen([PYTHON, str(DRAG_SOURCE), *map(str, paths)], stdout=subprocess.PIPE, text=True)
    try:
        assert source.stdout.readline().strip() == "ready"
        x, y, w, h = window_geometry(window_id())
        target = (x + w // 3, y + h // 2)
        xdotool("mousemove", "--sync", "60", "60")
        xdotool("mousedown", "1")
        for step in range(1, 21):
            px = 60 + (target[0] - 60) * step // 20
            py = 60 + (target[1] - 60) * step // 20
            xdotool("mousemove", str(px), str(py))
            time.sleep(0.03)
        time.sleep(0.3)
        xdotool("mousemove", str(target[0] + 5), str(target[1] + 5))
        time.sleep(0.3)
        if during:
            during()
        xdotool("mouseup", "1")
        source.wait(timeout=15)
    finally:
        if source.poll() is None:
            source.kill()
            source.wait()


def test_dropping_files_loads_the_first_and_never_navigates(window, tmp_path):
    window.load("tavro-clock.bin")
    first = window.workdir / "tavro-study.bin"
    second = window.workdir / "tavro-words-merged.bin"

    def overlay_is_shown():
        window.wait(lambda: window.js("return document.getElementById('drop-overlay').classList.contains('show')"),
                    what="the drop overlay")
        grab_window("window-drop-overlay")

    drag_files(window, [first, second, window.workdir / "blink-demo.bin"], during=overlay_is_shown)
    wait_view(window, lambda v: (v["firmware"] or {}).get("path") == str(first), "the first dropped file")
    window.wait_text("kind-badge", "学习播放器")
    assert not window.js("return document.getElementById('drop-overlay').classList.contains('show')")
    assert window.driver.current_url == "tavro://app/index.html"

    text = tmp_path / "notes.txt"
    text.write_text("not a firmware image\n")
    window.record_messages()
    drag_files(window, [text], during=overlay_is_shown)
    window.wait(lambda: any(m.startswith("载入失败: ") for m in window.seen_messages()),
                what=f"载入失败 (seen {window.seen_messages()})")
    assert window.driver.current_url == "tavro://app/index.html"
    assert (window.view()["firmware"] or {}).get("path") == str(first)


def test_a_dropped_html_file_is_never_opened(window, tmp_path, recorder):
    page = tmp_path / "elsewhere.html"
    page.write_text(f'<!DOCTYPE html><img src="{recorder.url("/from-dropped-page")}">'
                    f'<script>location = "{recorder.url("/from-dropped-script")}"</script>\n')
    window.record_messages()
    drag_files(window, [page])
    # The drop reached the page as an event (it offered the file to the loader), not the view.
    window.wait(lambda: any(m.startswith("载入失败: ") for m in window.seen_messages()),
                what=f"载入失败 (seen {window.seen_messages()})")
    assert recorder.requests == []
    app_page_is_shown(window)


# --- the bridge ---------------------------------------------------------------------------------


def test_failures_reject_with_exactly_the_message_text(window):
    for cmd, args, message in [
        ("press_key", {"key": "OK"}, "未知按键: OK"),
        ("no_such_command", {}, "unknown command: no_such_command"),
        ("press_key", {}, 'missing argument "key" for command press_key'),
    ]:
        with pytest.raises(CommandFailed) as failure:
            window.invoke(cmd, args)
        assert failure.value.args[0] == message


def app_page_is_shown(window):
    """The app's own page is still the one loaded, and its bridge still answers."""
    assert window.driver.current_url == "tavro://app/index.html"
    assert len(window.driver.window_handles) == 1
    assert window.js("return document.getElementById('app') !== null && typeof window.__TAVRO__.invoke")\
        == "function"
    assert window.invoke("list_firmware")


def test_the_view_never_leaves_the_page(window, recorder, tmp_path):
    """Scripts, links, pop-ups and frames pointing at a real server on loopback fetch nothing from it."""
    snapshot = tmp_path / "from-data-frame.bmp"
    window.js("window.open(arguments[0])", recorder.url("/popup"))
    window.js("""
        const frame = (src) => {
          const f = document.createElement('iframe');
          f.src = src;
          f.className = 'probe';
          document.body.append(f);
        };
        frame(arguments[0]);
        // A foreign document that would fetch from the server and call the bridge if it ever ran.
        frame('data:text/html,<script>fetch(' + JSON.stringify(arguments[1]) + ');'
              + 'window.webkit.messageHandlers.tavro.postMessage(' + JSON.stringify(JSON.stringify(
                  { cmd: 'save_snapshot', args: { path: arguments[2] } })) + ')</script>');""",
              recorder.url("/frame"), recorder.url("/from-data-frame"), str(snapshot))
    for target in ("", "_blank"):
        window.js("""
            const a = document.createElement('a');
            a.id = 'probe-link';
            a.href = arguments[0];
            a.target = arguments[1];
            a.textContent = 'elsewhere';
            a.style.cssText = 'position:fixed;left:8px;top:8px;z-index:99999;padding:12px;background:#fff';
            document.body.append(a);""", recorder.url("/link" + target), target)
        window.press("probe-link")
        window.js("document.getElementById('probe-link').remove()")
    window.js("window.location.href = arguments[0]", recorder.url("/location"))
    time.sleep(1.5)
    window.js("for (const f of document.querySelectorAll('iframe.probe')) f.remove()")
    assert recorder.requests == []
    assert not snapshot.exists()
    app_page_is_shown(window)


def test_only_the_page_itself_reaches_the_bridge(window, tmp_path):
    """A frame inside the page (same origin, so it has the message handler) cannot run a command."""
    from_frame, from_page = tmp_path / "from-frame.bmp", tmp_path / "from-page.bmp"
    outcome = window.driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const frame = document.createElement('iframe');
        document.body.append(frame);
        const handlers = frame.contentWindow.webkit?.messageHandlers;
        if (!handlers?.tavro) { frame.remove(); done('no handler in the frame'); return; }
        handlers.tavro.postMessage(JSON.stringify({ cmd: 'save_snapshot', args: { path: arguments[0] } }))
          .then(() => 'answered', (error) => 'refused: ' + (error?.message ?? error))
          .then((text) => { frame.remove(); done(text); });""", str(from_frame))
    assert outcome == "refused: commands are accepted only from the simulator's own page"
    # The same command from the page itself works: the frame was refused, not the command.
    window.invoke("save_snapshot", {"path": str(from_page)})
    assert from_page.stat().st_size > 0
    assert not from_frame.exists()
    app_page_is_shown(window)


# --- start-up without the driver ----------------------------------------------------------------


def test_start_without_a_display_fails_with_the_message(tmp_path):
    env = sim_env(tmp_path)
    env.pop("DISPLAY", None)
    env["GDK_BACKEND"] = "x11"
    program = copy_program(tmp_path / "program")
    result = subprocess.run([program], cwd=tmp_path, env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode != 0
    assert result.stderr.startswith("error while running TAVRO simulator: ")


def test_the_page_appears_soon_after_start(tmp_path):
    require_display()
    # No timing target here (that is for benchmarks); the time is recorded for people to look at.
    program = copy_program(tmp_path / "program")
    started = time.monotonic()
    proc = subprocess.Popen([program], cwd=tmp_path, env=sim_env(tmp_path))
    try:
        def brand_mark_drawn():
            try:
                x, y, _, _ = window_geometry(window_id(proc.pid))
            except (subprocess.CalledProcessError, IndexError):
                return False
            # The dark "TR" square sits at the top left of the page.
            pixel = ImageGrab.grab(bbox=(x + 30, y + 30, x + 31, y + 31), xdisplay=os.environ["DISPLAY"]).getpixel((0, 0))
            return near(pixel, (0x23, 0x20, 0x1C), 6)
        deadline = started + 20
        while not brand_mark_drawn():
            assert time.monotonic() < deadline, "the page did not appear"
            assert proc.poll() is None, "the window ended"
            time.sleep(0.05)
        elapsed = time.monotonic() - started
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        (ARTIFACTS / "start-to-page-seconds.txt").write_text(f"{elapsed:.2f}\n")
    finally:
        proc.terminate()
        proc.wait(timeout=10)


def test_answers_for_a_reloaded_page_are_dropped_safely(window):
    # Calls still running when the page goes away answer into nothing; the new page works.
    window.js("for (let i = 0; i < 30; i++) window.__TAVRO__.invoke(i % 2 ? 'tick' : 'list_firmware');"
              "location.reload();")
    def reloaded():
        try:
            return window.js("return document.readyState === 'complete' && "
                             "document.querySelectorAll('.fw-item').length") == len(DEMO_FIRMWARE)
        except NoSuchFrameException:  # the script met the old page's unload
            return False

    window.wait(reloaded, timeout=20, what="the reloaded page")
    assert window.invoke("list_firmware")
    window.wait(lambda: window.js("return document.getElementById('screen').naturalWidth") == 400,
                what="a frame after the reload")


def test_narrow_window_puts_the_panel_under_the_device(window):
    window.driver.set_window_rect(width=1200, height=900)
    try:
        window.wait(lambda: window.js("return window.innerWidth") <= 1280, what="the narrow window")
        layout = window.js("""
            const device = document.getElementById('device').getBoundingClientRect();
            const panel = document.querySelector('.panel-col').getBoundingClientRect();
            const columns = getComputedStyle(document.getElementById('page-sim')).gridTemplateColumns.split(' ');
            return [device.bottom <= panel.top, columns.length, device.width, window.innerWidth];""")
        assert layout[0] and layout[1] == 2
        assert layout[2] <= min(872, layout[3])
        time.sleep(0.3)
        window.screenshot("narrow-window")
    finally:
        window.driver.set_window_rect(width=1360, height=1000)
