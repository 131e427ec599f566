"""The flash tab's "串口监视" section in the real window: a real flash ends and the monitor opens
on its own on the flashed port (when the box is ticked), the device's boot lines and its app
version appear coloured by level, the level filter hides and shows them, and the log is saved.

The device is a small raw socket:// peer on loopback that prints an ESP32-S3 boot log to each
client; esptool is the stand-in of test_flash_tab, which lists that URL as the machine's port.
"""
import socket
import threading

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.select import Select

from conftest import DEMO_FIRMWARE, make_firmware, stop_window
from test_flash_tab import dialog_shown, flash_environment, open_window, show_tab

BOOT_LOG = [
    "ESP-ROM:esp32s3-20210327",
    "rst:0x1 (POWERON),boot:0x8 (SPI_FAST_FLASH_BOOT)",
    "\x1b[0;32mI (31) boot: ESP-IDF v5.1.2 2nd stage bootloader\x1b[0m",
    "\x1b[0;32mI (270) app_init: Project name:     tavro_word\x1b[0m",
    "\x1b[0;32mI (275) app_init: App version:      2.4.1\x1b[0m",
    "\x1b[0;33mW (290) spi_flash: Detected size(16384k) larger than the size in the binary image header\x1b[0m",
    "\x1b[0;31mE (295) wifi: not configured\x1b[0m",
    "\x1b[0;32mI (300) main_task: Calling app_main()\x1b[0m",
]


@pytest.fixture(scope="module")
def device():
    listener = socket.create_server(("127.0.0.1", 0))

    def serve():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            conn.sendall("".join(line + "\r\n" for line in BOOT_LOG).encode())
            threading.Thread(target=lambda c=conn: (c.recv(1 << 16), c.close()), daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()
    yield f"socket://127.0.0.1:{listener.getsockname()[1]}"
    # A close alone leaves the thread blocked in accept(), taking the connections of whatever
    # socket gets the same descriptor next.
    listener.shutdown(socket.SHUT_RDWR)
    listener.close()


@pytest.fixture(scope="module")
def window(tmp_path_factory, device):
    root = tmp_path_factory.mktemp("monitor")
    (root / "work").mkdir()
    for family, layout, size, name in DEMO_FIRMWARE:
        make_firmware(root / "work", family, layout, size, name)
    win = open_window(root, flash_environment(root, [[device, "USB JTAG/serial debug unit"]]))
    win.wait_started()
    yield win
    stop_window(win.driver)


def press(win, element):
    if isinstance(element, str):
        element = win.el(element)
    win.js("arguments[0].scrollIntoView({block: 'center'})", element)
    win.press(element)


def monitor_lines(win):
    return win.js("return [...document.querySelectorAll('#monitor-log .mon-line')].map(e => [e.className, e.textContent])")


def test_a_real_flash_opens_the_monitor_and_the_boot_lines_appear(window, device):
    show_tab(window, "flash")
    press(window, window.driver.find_element(By.CSS_SELECTOR, 'input[name="flash-kind"][value="real"]'))
    window.wait(lambda: window.el("flash-port").get_attribute("value") == device, what="the device's port")
    Select(window.el("flash-fw")).select_by_visible_text("tavro-study.bin")
    press(window, window.driver.find_element(By.CSS_SELECTOR, 'input[name="flash-mode"][value="app"]'))
    press(window, "monitor-after-flash")
    assert window.el("monitor-after-flash").is_selected()

    press(window, "flash-start")
    window.wait(lambda: dialog_shown(window), what="the dialog")
    window.press("confirm-ack")  # the acknowledgement a real flash asks for
    window.press("confirm-ok")
    window.wait(lambda: "监视中" in window.text("monitor-state"), timeout=40,
                what=f"the monitor to open by itself ({window.text('flash-result')} / {window.text('message-text')})")
    assert window.text("monitor-state") == f"监视中 · {device} @ 115200"
    window.wait(lambda: any("Calling app_main()" in text for _, text in monitor_lines(window)), what="the boot log")
    lines = dict((text, cls) for cls, text in monitor_lines(window))
    assert lines["I (275) app_init: App version:      2.4.1"] == "mon-line mon-i"
    assert lines["E (295) wifi: not configured"] == "mon-line mon-e"
    assert lines["W (290) spi_flash: Detected size(16384k) larger than the size in the binary image header"] \
        == "mon-line mon-w"
    assert lines["ESP-ROM:esp32s3-20210327"] == "mon-line"
    window.screenshot("monitor-boot-log")

    # Only errors: the information lines go, the plain ROM lines and the monitor's own stay.
    for level in "WIDV":
        press(window, window.driver.find_element(By.CSS_SELECTOR, f'#monitor-levels input[value="{level}"]'))
    window.wait(lambda: not any("App version" in text for _, text in monitor_lines(window)), what="I lines hidden")
    shown = [text for _, text in monitor_lines(window)]
    assert "E (295) wifi: not configured" in shown and "ESP-ROM:esp32s3-20210327" in shown
    for level in "WIDV":
        press(window, window.driver.find_element(By.CSS_SELECTOR, f'#monitor-levels input[value="{level}"]'))
    window.wait(lambda: any("App version" in text for _, text in monitor_lines(window)), what="I lines back")

    # Saved: every line, without colour codes.
    saved = window.workdir / "boot.log"
    window.el("monitor-save-path").clear()
    window.el("monitor-save-path").send_keys(str(saved))
    press(window, "monitor-save")
    window.wait(saved.exists, what="the saved log")
    text = saved.read_text()
    assert "I (275) app_init: App version:      2.4.1\n" in text and "\x1b" not in text

    press(window, "monitor-toggle")
    window.wait(lambda: window.text("monitor-state").startswith("已停止"), what="the monitor to stop")
