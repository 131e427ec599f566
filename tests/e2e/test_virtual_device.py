"""The window with its virtual device (TAVRO_VIRTUAL_DEVICE=1): a demo firmware flashed from the flash
tab by the real esptool 5 boots on the simulator's screen."""
import os

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.select import Select

from conftest import DEMO_FIRMWARE, Window, make_firmware, start_window, stop_window

DEVICE_DESC = "TAVRO 虚拟设备（模拟器）"


def esptool_5_folder(folder):
    """A folder for the front of PATH whose `python3` runs the virtual environment of the real esptool 5."""
    venv = os.environ.get("TAVRO_ESPTOOL_5")
    if not venv:
        pytest.skip("TAVRO_ESPTOOL_5 is not set (ctest sets it)")
    python = os.path.join(venv, "bin", "python")
    if not os.path.exists(python):
        pytest.fail(f"no esptool 5 in {venv}: run scripts/install-deps")
    folder.mkdir()
    (folder / "python3").write_text(f"#!/bin/sh\nexec '{python}' \"$@\"\n")
    (folder / "python3").chmod(0o755)
    return folder


@pytest.fixture
def window(tmp_path):
    home, work = tmp_path / "home", tmp_path / "work"
    home.mkdir()
    work.mkdir()
    for family, layout, size, name in DEMO_FIRMWARE:
        make_firmware(work, family, layout, size, name)
    python = esptool_5_folder(tmp_path / "python-bin")
    driver = start_window(home, work, {"PATH": f"{python}{os.pathsep}{os.environ.get('PATH', '')}",
                                       "TAVRO_VIRTUAL_DEVICE": "1"})
    win = Window(driver, home, work)
    win.wait_started()
    yield win
    stop_window(driver)


def test_a_demo_firmware_flashed_to_the_virtual_device_shows_on_the_screen(window):
    before = window.view()
    assert before["kind"] != "word"

    choose_the_virtual_device(window)
    Select(window.el("flash-fw")).select_by_visible_text("tavro-words-merged.bin")
    full = window.driver.find_element(By.CSS_SELECTOR, 'input[name="flash-mode"][value="full"]')
    if not full.is_selected():
        window.press(full)

    window.wait(lambda: window.el("flash-start").is_enabled(), what="the start button")
    window.press("flash-start")
    window.wait(lambda: window.el("confirm-ack").is_displayed(), what="the dialog")
    window.wait(lambda: " write-flash 0x0 " in window.text("confirm-command"), what="esptool 5's command")
    window.press("confirm-ack")
    window.press("confirm-ok")
    window.wait_text("flash-result", "真实刷机成功 · 可应用到模拟器查看结果", timeout=90)

    # the virtual device restarted with what it was flashed: the screen shows the word carousel
    window.wait(lambda: window.text("message-text").startswith("虚拟设备已重启"), timeout=20,
                what="the restart message")
    after = window.view()
    assert after["kind"] == "word" and after["png"] != before["png"]
    window.screenshot("virtual-device-flashed")


def choose_the_virtual_device(window):
    window.press(window.driver.find_element(By.CSS_SELECTOR, '.tab[data-tab="flash"]'))
    window.wait(lambda: window.el("page-flash").is_displayed(), what="the flash tab")
    window.press(window.driver.find_element(By.CSS_SELECTOR, 'input[name="flash-kind"][value="real"]'))
    ports = lambda: window.js(  # noqa: E731
        "return [...document.getElementById('flash-port').options].map(o => [o.value, o.textContent])")
    window.wait(lambda: any(DEVICE_DESC in text for _, text in ports()), timeout=30, what="the virtual device's port")
    url = next(value for value, text in ports() if DEVICE_DESC in text)
    Select(window.el("flash-port")).select_by_value(url)
    return url


def test_the_device_card_then_a_backup_restored_from_the_flash_tab(window):
    url = choose_the_virtual_device(window)
    window.press("device-probe")
    window.wait(lambda: "02:54:41:56:52:4f" in window.text("device-info"), timeout=60, what="the device card")
    info = window.text("device-info")
    assert "ESP32-S3 v0.2" in info and "没有分区表" in info, info
    assert window.text("device-backups") == "该设备还没有备份"
    assert window.el("flash-backup").is_selected(), "a real flash backs up by default"

    Select(window.el("flash-fw")).select_by_visible_text("tavro-clock.bin")
    window.press(window.driver.find_element(By.CSS_SELECTOR, 'input[name="flash-mode"][value="full"]'))
    window.press("flash-start")
    window.wait(lambda: window.el("confirm-ack").is_displayed(), what="the dialog")
    window.press("confirm-ack")
    window.press("confirm-ok")
    # An app alone written at 0x0 boots nothing: the flash ends failed, after its backup.
    window.wait(lambda: "备份完成" in window.text("flash-log"), timeout=90, what="the backup")
    window.wait(lambda: window.driver.find_elements(By.CSS_SELECTOR, "#device-backups .backup-restore"), timeout=90,
                what="the backup in the device's list")
    window.wait(lambda: window.el("flash-start").is_enabled(), timeout=90, what="the flash's end")
    window.screenshot("device-card-backup")

    window.press(window.driver.find_element(By.CSS_SELECTOR, "#device-backups .backup-restore"))
    window.wait(lambda: "读回校验通过" in window.text("flash-log"), timeout=90, what="the restore's read-back")
    window.wait_text("flash-result", "真实刷机成功 · 可应用到模拟器查看结果", timeout=30)
    assert url
