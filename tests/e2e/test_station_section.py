"""The flash tab's "批量烧录" section in the real window: tick two real ports, start both at once,
follow a row per device, abort one of them while the other goes on.

esptool is the stand-in (see test_flash_tab): the window's `python3` is Debian's with tests/standins
on PYTHONPATH, and the stand-in pyserial lists two USB ports.
"""
import pytest
from selenium.webdriver.common.by import By

from conftest import DEMO_FIRMWARE, make_firmware, stop_window
from test_flash_tab import choose, flash_environment, held_esptool, open_window

PORTS = [["/dev/ttyACM0", "USB JTAG/serial debug unit"], ["/dev/ttyACM1", "USB-SERIAL CH340"]]


@pytest.fixture(scope="module")
def window(tmp_path_factory):
    root = tmp_path_factory.mktemp("station")
    (root / "work").mkdir()
    for family, layout, size, name in DEMO_FIRMWARE:
        make_firmware(root / "work", family, layout, size, name)
    win = open_window(root, flash_environment(root, PORTS))
    win.flash_file = root / "device-flash.bin"
    win.wait_started()
    yield win
    stop_window(win.driver)


def press(win, element):
    """A person's click on an element of the section, which sits below the fold of the flash tab."""
    if isinstance(element, str):
        element = win.el(element)
    win.js("arguments[0].scrollIntoView({block: 'center'})", element)
    win.press(element)


def port_boxes(win):
    return win.driver.find_elements(By.CSS_SELECTOR, "#station-ports input[type=checkbox]")


def rows(win):
    """Each device row as (port, state, stage)."""
    return win.js("return [...document.querySelectorAll('#station-rows .station-row')].map(r => ["
                  "r.querySelector('.station-port-name').textContent, r.querySelector('.station-state').textContent,"
                  "r.querySelector('.station-stage').textContent])")


def abort_button(win, port):
    return win.driver.find_element(By.CSS_SELECTOR, f'#station-rows .station-row[data-port="{port}"] .station-abort')


def test_two_devices_flash_at_once_and_one_is_aborted_alone(window):
    # The study player's application alone, in mode app: nothing for the pre-flight check to warn about.
    choose(window, "real", "tavro-study.bin", "app")
    boxes = port_boxes(window)
    labels = window.js("return [...document.querySelectorAll('#station-ports label')].map(l => l.textContent)")
    assert labels == [f"{name} · {desc}" for name, desc in PORTS]
    assert window.el("station-start").get_attribute("disabled") is not None
    for box in boxes:
        press(window, box)
    window.wait_text("station-start", "开始批量烧录（2 台）")

    press(window, "station-start")
    window.wait(lambda: len(rows(window)) == 2, what="a row per device")
    window.wait_text("station-summary", "全部成功 · 2 台设备已写入 tavro-study.bin", timeout=40)
    assert rows(window) == [[name, "成功", "完成"] for name, _ in PORTS]
    bars = window.js("return [...document.querySelectorAll('#station-rows .progress-bar')].map(b => b.style.width)")
    assert bars == ["100%", "100%"]
    firmware = (window.workdir / "tavro-study.bin").read_bytes()
    assert window.flash_file.read_bytes()[0x10000:0x10000 + len(firmware)] == firmware
    window.screenshot("station-done")

    # Both hold half way through the write; the first is aborted, the second goes on to its end.
    with held_esptool(window) as (gate, waiting, _pids):
        press(window, "station-start")
        window.wait(lambda: [r[1] for r in rows(window)] == ["烧录中", "烧录中"], what="both running")
        window.wait(waiting.exists, timeout=30, what="the stand-ins half way")
        window.wait(lambda: all(r[2] == "写 Flash" for r in rows(window)), timeout=20, what="both writing")
        assert window.el("station-start").get_attribute("disabled") is not None
        window.screenshot("station-running")
        press(window, abort_button(window, PORTS[0][0]))
        window.wait(lambda: rows(window)[0][1] == "已中止", what="the first row aborted")
        assert rows(window)[1][1] == "烧录中"
        assert abort_button(window, PORTS[0][0]).get_attribute("disabled") is not None
        gate.touch()
        window.wait_text("station-summary", "1 台成功，1 台未成功", timeout=30)
    assert [r[1] for r in rows(window)] == ["已中止", "成功"]
    # The single-device card never took part.
    assert not window.invoke("flash_status")["active"]
