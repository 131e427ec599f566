"""The flash tab and its confirmation dialog in the real window, driven like a person.

Simulated runs (full, app, injected fault, abort, apply) and real runs through the stand-in esptool:
esptool cannot be installed here, so the window's `python3` is Debian's /usr/bin/python3 (linked first
on PATH) with tests/standins on PYTHONPATH, and the stand-in pyserial lists one USB port.
"""
import contextlib
import json
import os
import pathlib
import shutil
import time
import zlib

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.select import Select

from conftest import DEMO_FIRMWARE, SOURCE_DIR, Window, make_firmware, start_window, stop_window

STANDINS = SOURCE_DIR / "tests" / "standins"
PORT = "/dev/ttyACM0"
PORT_DESC = "USB JTAG/serial debug unit"
# A file name that would become an element if any text of the tab were inserted as markup.
ODD_NAME = "<img src=x onerror=window.__injected=1>.bin"
SIM_HINT = "模拟端口仅用于演示，不会访问真实硬件。"
ACK_MESSAGE = "请先勾选「我已确认 TAVRO 已通过 USB 连接」"


def flash_environment(root, ports):
    """PATH, PYTHONPATH and the stand-ins' settings for a window whose flashes run the stand-in."""
    python_dir = root / "python-bin"
    python_dir.mkdir()
    (python_dir / "python3").symlink_to("/usr/bin/python3")
    return {
        "PATH": f"{python_dir}{os.pathsep}{os.environ.get('PATH', '')}",
        "PYTHONPATH": f"{STANDINS}{os.pathsep}{STANDINS / 'ports'}",
        "TAVRO_STANDIN_PORTS": json.dumps(ports),
        "ESPTOOL_STANDIN_FLASH": str(root / "device-flash.bin"),
        # Slow enough to watch (and photograph) the run, about three seconds.
        "ESPTOOL_STANDIN_DELAY": "0.1",
        # What one test wants of the next runs only (see standin_settings).
        "ESPTOOL_STANDIN_SETTINGS": str(root / "standin.json"),
    }


def open_window(root, env):
    home, work = root / "home", root / "work"
    home.mkdir(exist_ok=True)
    work.mkdir(exist_ok=True)
    with pytest.MonkeyPatch.context() as patch:
        for name in [n for n in os.environ if n.startswith(("ESPTOOL_STANDIN_", "TAVRO_STANDIN_"))]:
            patch.delenv(name)
        for name, value in env.items():
            patch.setenv(name, value)
        driver = start_window(home, work)
    return Window(driver, home, work)


@pytest.fixture(scope="module")
def window(tmp_path_factory):
    """The window over the demo firmware plus one oddly named file, with one real (stand-in) port."""
    root = tmp_path_factory.mktemp("flash-tab")
    (root / "work").mkdir()
    for family, layout, size, name in DEMO_FIRMWARE:
        make_firmware(root / "work", family, layout, size, name)
    shutil.copy(root / "work" / "tavro-clock.bin", root / "work" / ODD_NAME)
    win = open_window(root, flash_environment(root, [[PORT, PORT_DESC]]))
    win.flash_file = root / "device-flash.bin"
    win.wait_started()
    assert win.js("return document.querySelectorAll('#flash-fw option').length") == len(DEMO_FIRMWARE) + 1
    yield win
    stop_window(win.driver)


@contextlib.contextmanager
def held_esptool(win):
    """The real runs started inside the block hold their stand-in esptool half way through the
    write, until the test releases it (touches the gate) or the run is aborted; they record their
    process ids. Yields the gate, the file it waits on and the pid file."""
    gate, pids = win.workdir.parent / "hold-gate", win.workdir.parent / "held-pids"
    for path in (gate, gate.with_name("hold-gate.waiting"), pids):
        path.unlink(missing_ok=True)
    try:
        with standin_settings(win, GATE=str(gate), PIDFILE=str(pids)):
            yield gate, gate.with_name("hold-gate.waiting"), pids
    finally:
        gate.touch()  # a run the test did not end goes on to its end rather than hang


def process_gone(pid):
    """Whether the process has ended (a zombie waiting for its parent counts as ended)."""
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


@contextlib.contextmanager
def standin_settings(win, **values):
    """The stand-in esptool of the runs started inside the block behaves as `values` say."""
    path = win.workdir.parent / "standin.json"
    path.write_text(json.dumps(values))
    try:
        yield
    finally:
        path.unlink()


# --- gestures -----------------------------------------------------------------------------------


def show_tab(win, name):
    tab = win.driver.find_element(By.CSS_SELECTOR, f'.tab[data-tab="{name}"]')
    if "active" not in tab.get_attribute("class").split():
        win.press(tab)
    win.wait(lambda: win.el(f"page-{name}").is_displayed(), what=f"page-{name}")


def port_options(win):
    return win.js("return [...document.getElementById('flash-port').options].map(o => [o.value, o.textContent])")


def choose_kind(win, kind):
    radio = win.driver.find_element(By.CSS_SELECTOR, f'input[name="flash-kind"][value="{kind}"]')
    if not radio.is_selected():
        win.press(radio)
    win.wait_text("flash-mode-tag", "真实 · 会写入硬件" if kind == "real" else "模拟 · 不写硬件")
    first_port = PORT if kind == "real" else "COM3"
    win.wait(lambda: port_options(win)[:1] in ([[first_port, port_options(win)[0][1]]], [["", "未检测到可用设备"]]),
             what=f"the ports for {kind}")


def choose(win, kind="sim", firmware="tavro-study.bin", mode="full", fault=False):
    show_tab(win, "flash")
    choose_kind(win, kind)
    Select(win.el("flash-fw")).select_by_visible_text(firmware)
    radio = win.driver.find_element(By.CSS_SELECTOR, f'input[name="flash-mode"][value="{mode}"]')
    if not radio.is_selected():
        win.press(radio)
    if kind == "sim" and win.el("flash-fault").is_selected() != fault:
        win.press("flash-fault")
    assert win.el("flash-fw").get_attribute("value").endswith("/" + firmware)


def dialog_shown(win):
    return win.js("return document.getElementById('confirm-overlay').classList.contains('show')")


def open_dialog(win):
    win.wait(lambda: win.el("flash-start").is_enabled(), what="the start button")
    win.press("flash-start")
    win.wait(lambda: dialog_shown(win), what="the dialog")


def flash_view(win):
    return win.view()["flash"]


def wait_flash(win, condition, what, timeout=15):
    return win.wait(lambda: condition(flash_view(win)), timeout=timeout, what=what)


def log_lines(win):
    return win.js("return [...document.querySelectorAll('#flash-log > *')].map(e => [e.className, e.textContent])")


def classes(win, element_id):
    return win.el(element_id).get_attribute("class")


def summary_lines(win):
    return win.js("return document.getElementById('confirm-summary').innerText").split("\n")


def start(win):
    """Confirms the open dialog and waits for the running session."""
    win.press("confirm-ok")
    win.wait(lambda: not dialog_shown(win), what="the dialog to close")
    win.wait(lambda: not win.el("flash-abort").get_attribute("disabled"), what="abort to be enabled")


# --- the configuration card -----------------------------------------------------------------------


def test_the_kinds_set_up_the_card_and_list_their_ports(window):
    choose(window, "sim")
    assert port_options(window) == [["COM3", "COM3 — USB-SERIAL CH340 (模拟端口)"],
                                    ["COM4", "COM4 — Silicon Labs CP210x (模拟端口)"],
                                    ["COM5", "COM5 — ESP32-S3 USB-JTAG (模拟端口)"]]
    assert (classes(window, "flash-mode-tag"), window.text("port-hint"), window.text("flash-start")) == \
        ("sim-tag", SIM_HINT, "开始模拟刷机")
    assert window.el("fault-row").is_displayed()
    assert window.js("return document.getElementById('flash-help').querySelectorAll('*').length") == 0

    choose_kind(window, "real")
    assert port_options(window) == [[PORT, f"{PORT} — {PORT_DESC}"]]
    assert not window.el("flash-port").get_attribute("disabled")
    assert classes(window, "flash-mode-tag") == "sim-tag real"
    window.wait_text("port-hint", "已检测到真实串口。烧录会写入硬件，请确认该端口对应 TAVRO。")
    assert classes(window, "port-hint") == "port-hint"
    assert window.text("flash-start") == "开始真实烧录"
    assert not window.el("fault-row").is_displayed()
    help_markup = window.js("return document.getElementById('flash-help').innerHTML")
    assert help_markup.startswith("调用本机 <b>python -m esptool v5.7.0</b> 真实写入 ESP32-S3")
    assert help_markup.count("<br>") == 2 and "<b>0x10000</b>" in help_markup

    choose_kind(window, "sim")
    assert window.el("fault-row").is_displayed() and window.text("flash-start") == "开始模拟刷机"


# --- simulated runs -------------------------------------------------------------------------------


def test_simulated_full_flash_succeeds_and_applies_to_the_simulator(window):
    choose(window, "sim", "tavro-words-merged.bin", "full")
    open_dialog(window)
    assert window.text("confirm-title") == "确认开始模拟刷机"
    assert summary_lines(window) == ["tavro-words-merged.bin", "模拟端口：COM3",
                                     "烧录模式：完整镜像 (bootloader + 分区表 + app) @0x0", "故障注入：否",
                                     "仅模拟流程，不会写入任何真实硬件。"]
    assert window.js("return document.querySelector('#confirm-summary b').textContent") == "tavro-words-merged.bin"
    assert not window.el("confirm-real").is_displayed()
    window.screenshot("flash-dialog-simulated")

    window.record_messages()
    start(window)
    assert window.el("flash-start").get_attribute("disabled")
    assert window.el("flash-apply").get_attribute("disabled")
    window.wait_text("flash-target", "模拟 · tavro-words-merged.bin → COM3")
    window.wait(lambda: window.text("flash-stage") == "写 app", what="the app being written")
    assert window.text("flash-result") == "正在烧录… 写 app"
    assert classes(window, "flash-result") == "flash-result dim"
    window.screenshot("flash-simulated-mid-run")

    window.wait_text("flash-result", "模拟刷机成功 · 可应用到模拟器查看结果")
    assert (window.text("flash-stage"), window.text("flash-percent")) == ("完成", "100%")
    assert (classes(window, "flash-stage"), classes(window, "flash-bar"), classes(window, "flash-result")) == \
        ("flash-stage done", "progress-bar done", "flash-result ok")
    assert window.js("return document.getElementById('flash-bar').style.width") == "100%"
    lines = log_lines(window)
    assert [text for _, text in lines] == flash_view(window)["logs"]
    assert lines[:2] == [["log-line", "esptool.py v5.7.0"], ["log-line", "Serial port COM3"]]
    assert ["log-line ok", "Hash of data verified."] in lines
    assert lines[-2:] == [["log-line ok", "Hard resetting via RTS pin..."],
                          ["log-line ok", "Flash complete. TAVRO is ready."]]
    # The log box is scrolled to its end.
    assert window.js("const b = document.getElementById('flash-log');"
                     "return b.scrollHeight - b.scrollTop - b.clientHeight < 2")
    window.wait(lambda: not window.el("flash-apply").get_attribute("disabled"), what="apply enabled")
    assert not window.el("flash-start").get_attribute("disabled")
    assert window.el("flash-abort").get_attribute("disabled")
    window.screenshot("flash-simulated-done")

    show_tab(window, "sim")
    window.load("tavro-clock.bin")
    show_tab(window, "flash")
    window.record_messages()
    window.press("flash-apply")
    window.wait(lambda: window.el("page-sim").is_displayed(), what="the simulator tab")
    assert window.js("return document.querySelector('.tab.active').dataset.tab") == "sim"
    window.wait_text("kind-badge", "单词轮播")
    assert window.view()["firmware"]["name"] == "tavro-words-merged.bin"
    window.wait(lambda: "已把 tavro-words-merged.bin 应用到模拟器" in window.seen_messages(), what="the apply message")


def test_simulated_app_flash_with_injected_fault_fails(window):
    choose(window, "sim", "tavro-study.bin", "app", fault=True)
    open_dialog(window)
    assert summary_lines(window)[2:4] == ["烧录模式：仅 app @0x10000", "故障注入：是（演示校验失败）"]
    start(window)
    # Failed from the first view on, while it still runs.
    assert flash_view(window)["running"]
    window.wait_text("flash-result", "刷机失败 · 校验未通过，设备可能无法启动")
    assert (classes(window, "flash-bar"), classes(window, "flash-stage")) == \
        ("progress-bar error", "flash-stage error")
    wait_flash(window, lambda v: not v["running"], "the end of the run")
    window.wait_text("flash-stage", "校验失败")
    assert window.text("flash-percent") == "97%"
    lines = log_lines(window)
    assert len(lines) == len(flash_view(window)["logs"])
    assert "Flash will be erased from 0x00000000 to 0x00004fff..." not in [text for _, text in lines]
    assert lines[-2:] == [["log-line err", "A fatal error occurred: MD5 of file does not match data in flash!"],
                          ["log-line err", "Flash verification FAILED. Device may not boot."]]
    assert window.el("flash-apply").get_attribute("disabled")
    assert window.text("message-text") == "刷机失败 · tavro-study.bin 校验未通过"
    window.screenshot("flash-simulated-fault")
    window.press("flash-fault")


def test_abort_stops_a_simulated_run(window):
    choose(window, "sim", "tavro-study.bin", "full")
    open_dialog(window)
    window.record_messages()
    start(window)
    window.wait(lambda: window.text("flash-stage") == "擦除 Flash", what="erasing")
    window.press("flash-abort")
    window.wait_text("flash-result", "刷机已中止")
    aborted = time.monotonic()
    assert (window.text("flash-stage"), classes(window, "flash-stage"), classes(window, "flash-bar")) == \
        ("已中止", "flash-stage error", "progress-bar")
    assert classes(window, "flash-result") == "flash-result err"
    assert log_lines(window)[-1] == ["log-line", "Aborted by user."]
    assert "模拟刷机已中止" in window.seen_messages()
    assert window.el("flash-abort").get_attribute("disabled") and window.el("flash-apply").get_attribute("disabled")
    window.wait(lambda: not window.el("flash-start").get_attribute("disabled"), what="start enabled again")
    # Nothing moves on after the abort: the simulated run's steps are at most 0.7 s apart on the
    # clock, so a run still going would have shown its next step in a view taken after that.
    percent = window.text("flash-percent")
    window.wait(lambda: time.monotonic() > aborted + 0.8, what="the time of the next step")
    after = flash_view(window)
    assert (after["stage"], after["logs"][-1]) == ("已中止", "Aborted by user.")
    window.wait_for_polls()
    assert window.text("flash-percent") == percent and log_lines(window)[-1][1] == "Aborted by user."


def test_the_dialog_cancels_and_keeps_the_device_keys_away(window):
    choose(window, "sim", "tavro-study.bin", "full")
    before = flash_view(window)
    last_key = window.view()["last_key"]
    open_dialog(window)
    # A device key press marks its key's elements at once, in the page's own key handler; the
    # test's listener comes after that handler.
    window.js("""document.activeElement.blur();
        window.__keys = [];
        document.addEventListener('keydown', (e) => window.__keys.push(e.key));
        window.__marks = new MutationObserver(() => {});
        window.__marks.observe(document.getElementById('device'), { attributes: true, subtree: true,
                                                                   attributeFilter: ['class'] });""")
    window.key(Keys.ARROW_DOWN)
    window.key("r")
    window.wait(lambda: window.js("return window.__keys") == ["ArrowDown", "r"], what="the keys to reach the page")
    assert window.js("return window.__marks.takeRecords().length") == 0
    assert window.view()["last_key"] == last_key
    assert dialog_shown(window)
    window.press("confirm-cancel")
    window.wait(lambda: not dialog_shown(window), what="the dialog to close")
    # Escape closes it too; the focus sits on cancel, so a space bar cannot start anything.
    open_dialog(window)
    assert window.js("return document.activeElement.id") == "confirm-cancel"
    window.key(Keys.ESCAPE)
    window.wait(lambda: not dialog_shown(window), what="the dialog to close on Escape")
    # A start would have been asked in the same key handler that closed the dialog, before this.
    after = flash_view(window)
    assert (after["running"], after["logs"]) == (False, before["logs"])


def test_a_second_start_while_running_is_refused(window):
    # A real run held half way: it is still going however slow the machine is.
    choose(window, "real", "tavro-study.bin", "app")
    with held_esptool(window) as (_, waiting, _):
        open_dialog(window)
        window.press("confirm-ack")
        start(window)
        window.wait(waiting.exists, timeout=30, what="esptool half way")
        window.record_messages()
        # The button is disabled while the run goes on; a start through the backend is refused all the same.
        choose_kind(window, "sim")
        assert window.el("flash-start").get_attribute("disabled")
        window.js("document.getElementById('flash-start').disabled = false;"
                  "document.getElementById('flash-start').click()")
        window.wait(lambda: dialog_shown(window), what="the dialog")
        window.press("confirm-ok")
        window.wait(lambda: "刷机启动失败: 已有刷机任务在运行，请先等待或中止" in window.seen_messages(),
                    what="the refusal")
        running = flash_view(window)
        assert (running["running"], running["real"], running["name"]) == (True, True, "tavro-study.bin")
        window.press("flash-abort")
        wait_flash(window, lambda v: not v["running"], "the end of the run")


# --- real runs through the stand-in esptool -----------------------------------------------------------


def test_real_flash_shows_the_command_needs_the_acknowledgement_and_writes_the_device(window):
    choose(window, "real", "tavro-study.bin", "app")
    path = window.el("flash-fw").get_attribute("value")
    open_dialog(window)
    assert window.text("confirm-title") == "⚠ 确认真实烧录到硬件"
    assert window.el("confirm-real").is_displayed()
    assert not window.el("confirm-ack").is_selected()
    command = window.invoke("flash_preview", {"path": path, "port": PORT, "mode": "app"})
    assert command == f"python3 -m esptool --chip esp32s3 --port {PORT} -b 460800 write_flash --verify 0x10000 {path}"
    window.wait_text("confirm-command", command)
    assert summary_lines(window) == ["tavro-study.bin", f"真实串口：{PORT}", "烧录模式：仅 app @0x10000",
                                     "此操作将真实写入 ESP32-S3 Flash，覆盖原有固件，可能导致设备不可用。"]
    window.screenshot("flash-dialog-real")

    # Without the acknowledgement the dialog stays and nothing starts.
    window.record_messages()
    window.press("confirm-ok")
    window.wait(lambda: ACK_MESSAGE in window.seen_messages(), what="the acknowledgement message")
    assert dialog_shown(window)
    assert not flash_view(window)["running"]

    window.press("confirm-ack")
    assert window.el("confirm-ack").is_selected()
    start(window)
    window.wait_text("flash-target", f"真实 · tavro-study.bin → {PORT}")
    window.wait(lambda: window.text("flash-stage") == "写 Flash", what="the write")
    window.screenshot("flash-real-mid-run")
    assert log_lines(window)[:2] == [["log-line", "$ " + command], ["log-line", "真实烧录已启动，正在连接 ESP32-S3…"]]

    window.wait_text("flash-result", "真实刷机成功 · 可应用到模拟器查看结果", timeout=30)
    assert (window.text("flash-stage"), window.text("flash-percent"), classes(window, "flash-bar")) == \
        ("完成", "100%", "progress-bar done")
    assert log_lines(window)[-1] == ["log-line ok", "Flash complete. TAVRO is ready."]
    window.wait_text("message-text", f"真实刷机成功 · tavro-study.bin 已写入 {PORT}")
    written = window.flash_file.read_bytes()
    firmware = (window.workdir / "tavro-study.bin").read_bytes()
    assert written[0x10000:0x10000 + len(firmware)] == firmware
    window.screenshot("flash-real-done")


def test_real_flash_of_an_oddly_named_file_shows_every_text_as_text(window):
    choose(window, "real", ODD_NAME, "full")
    path = window.el("flash-fw").get_attribute("value")
    open_dialog(window)
    window.wait(lambda: window.text("confirm-command").endswith(f" write_flash --verify 0x0 {path}"), what="preview")
    assert summary_lines(window)[0] == ODD_NAME
    window.press("confirm-ack")
    start(window)
    window.wait_text("flash-result", "真实刷机成功 · 可应用到模拟器查看结果", timeout=30)
    assert window.text("flash-target") == f"真实 · {ODD_NAME} → {PORT}"
    assert log_lines(window)[0][1].endswith(path)
    assert window.js("return document.querySelectorAll('#page-flash img, #confirm-overlay img').length") == 0
    assert window.js("return window.__injected === undefined")
    firmware = (window.workdir / ODD_NAME).read_bytes()
    assert window.flash_file.read_bytes()[:len(firmware)] == firmware
    choose_kind(window, "sim")


def test_a_start_the_backend_refuses_is_reported_and_closes_the_dialog(window):
    choose(window, "real", "tavro-study.bin", "app")
    open_dialog(window)
    window.press("confirm-ack")
    # The file goes away between the choice and the confirmation.
    moved = window.workdir / "tavro-study.bin.away"
    (window.workdir / "tavro-study.bin").rename(moved)
    try:
        window.record_messages()
        window.press("confirm-ok")
        window.wait(lambda: "刷机启动失败: 固件文件不存在" in window.seen_messages(), what="the refusal")
        assert not dialog_shown(window)
        assert not flash_view(window)["running"]
    finally:
        moved.rename(window.workdir / "tavro-study.bin")


def test_real_abort_stops_esptool(window):
    choose(window, "real", "tavro-study.bin", "app")
    with held_esptool(window) as (_, waiting, pids):
        open_dialog(window)
        window.press("confirm-ack")
        window.record_messages()
        start(window)
        window.wait(waiting.exists, timeout=30, what="esptool half way")
        window.press("flash-abort")
        window.wait_text("flash-result", "刷机已中止")
        assert (window.text("flash-stage"), classes(window, "flash-stage")) == ("已中止", "flash-stage error")
        assert log_lines(window)[-1] == ["log-line", "Aborted by user."]
        assert "真实刷机已中止" in window.seen_messages()
        # esptool is stopped, so nothing more can come from it: the views after its end show nothing
        # after the abort.
        ids = pids.read_text().split()
        window.wait(lambda: all(process_gone(pid) for pid in ids), what=f"esptool {ids} to end")
        assert flash_view(window)["logs"][-1] == "Aborted by user."
        window.wait_for_polls()
        assert log_lines(window)[-1] == ["log-line", "Aborted by user."]
    choose_kind(window, "sim")


# --- a computer without firmware files or a device --------------------------------------------------


def test_no_firmware_and_no_device(tmp_path):
    win = open_window(tmp_path, flash_environment(tmp_path, []))
    try:
        win.wait_started()
        assert win.text("firmware-list") == "目录中没有找到 .bin 固件"
        show_tab(win, "flash")
        # A simulated start with nothing to flash: the label says "固件" and the backend refuses.
        open_dialog(win)
        assert summary_lines(win)[0] == "固件"
        win.record_messages()
        win.press("confirm-ok")
        win.wait(lambda: "刷机启动失败: 固件文件不存在" in win.seen_messages(), what="the start failure")
        assert not dialog_shown(win)

        choose_kind(win, "real")
        assert port_options(win) == [["", "未检测到可用设备"]]
        assert win.el("flash-port").get_attribute("disabled")
        win.wait_text("port-hint", "未检测到 USB 烧录口。请插上 TAVRO 并确认驱动，或切回「模拟演示」。")
        assert classes(win, "port-hint") == "port-hint warn"
        win.wait(lambda: win.el("flash-start").get_attribute("disabled"), what="start disabled")
        # Clicked before a view could disable it, the start refuses by itself and opens no dialog.
        win.record_messages()
        win.js("const b = document.getElementById('flash-start'); b.disabled = false; b.click();")
        win.wait(lambda: "未检测到真实烧录口，请连接设备或切回模拟演示" in win.seen_messages(), what="the refusal")
        assert not dialog_shown(win)
        win.screenshot("flash-no-device")
    finally:
        stop_window(win.driver)


def test_a_real_flash_that_fails_verification(tmp_path):
    env = flash_environment(tmp_path, [[PORT, PORT_DESC]])
    env["ESPTOOL_STANDIN_FAIL"] = "verify"
    (tmp_path / "work").mkdir()
    make_firmware(tmp_path / "work", "audio", "app", 262144, "tavro-study.bin")
    win = open_window(tmp_path, env)
    try:
        win.wait_started()
        assert win.js("return document.querySelectorAll('#flash-fw option').length") == 1
        choose(win, "real", "tavro-study.bin", "app")
        open_dialog(win)
        win.press("confirm-ack")
        start(win)
        win.wait_text("flash-result", "真实刷机失败 · esptool 校验未通过，设备可能无法启动", timeout=30)
        assert (win.text("flash-stage"), classes(win, "flash-stage"), classes(win, "flash-bar")) == \
            ("烧录失败", "flash-stage error", "progress-bar error")
        lines = log_lines(win)
        assert ["log-line err", "A fatal error occurred: MD5 of file does not match data in flash!"] in lines
        assert lines[-1] == ["log-line", "esptool 退出码 2，烧录未成功。"]
        assert win.el("flash-apply").get_attribute("disabled")
        win.wait_text("message-text", f"真实刷机失败 · tavro-study.bin 写入 {PORT} 未通过校验")
        win.screenshot("flash-real-failed")
    finally:
        stop_window(win.driver)


def test_the_log_keeps_its_height_and_scroll_position_with_thousands_of_lines(window):
    firmware = (window.workdir / "tavro-study.bin").read_bytes()
    block = max(1, len(zlib.compress(firmware, 9)) // 3000)
    gate = window.workdir.parent / "log-gate"
    choose(window, "real", "tavro-study.bin", "app")
    box_height = "return document.getElementById('flash-log').getBoundingClientRect().height"
    height = window.js(box_height)
    with standin_settings(window, BLOCK=block, DELAY=0, GATE=str(gate)):
        open_dialog(window)
        window.press("confirm-ack")
        start(window)
        # Half way esptool waits for the gate: some 1500 lines are in by then.
        window.wait(lambda: (gate.parent / "log-gate.waiting").exists(), timeout=30, what="half way")
        window.wait(lambda: window.js("return document.querySelectorAll('#flash-log > *').length") > 1000,
                    what="the lines so far")
        assert window.js(box_height) == height
        # The user scrolls up to read; new lines must not pull the box away from there.
        window.js("document.getElementById('flash-log').scrollTop = 40")
        gate.touch()
        window.wait_text("flash-result", "真实刷机成功 · 可应用到模拟器查看结果", timeout=60)
    logs = flash_view(window)["logs"]
    assert len(logs) > 2000
    assert window.js("return document.querySelectorAll('#flash-log > *').length") == len(logs)
    assert log_lines(window)[-1] == ["log-line ok", "Flash complete. TAVRO is ready."]
    assert window.js("return document.getElementById('flash-log').scrollTop") == 40
    assert window.js(box_height) == height
    choose_kind(window, "sim")
