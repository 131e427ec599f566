"""The page served by `tavro-sim --browser`, in a real browser: Debian's Chromium, driven through
chromedriver. The same checks as a few of the window's: start-up, keys, a dropped firmware (uploaded,
as a browser gives bytes, not paths), a simulated flash, the upgrade tab."""
import base64
import os
import pathlib
import sys
import tempfile

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from conftest import DEMO_FIRMWARE, SOURCE_DIR, Window, copy_program, make_firmware
from test_flash_tab import choose, open_dialog, show_tab, start
from test_upgrade_tab import CLOCK, STUDY, UpgradeServer
from test_window import wait_view

sys.path.insert(0, str(SOURCE_DIR / "tests" / "integration"))
from served_page import ServedPage  # noqa: E402

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def start_chromium(profile):
    """Headless Chromium that contacts nothing but the page: no background services, a new empty profile."""
    if not (os.path.exists(CHROMIUM) and os.path.exists(CHROMEDRIVER)):
        pytest.skip("Debian's chromium and chromium-driver are not installed")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", f"--user-data-dir={profile}", "--window-size=1600,1200"]:
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_script_timeout(30)
    return driver


@pytest.fixture(scope="module")
def page(tmp_path_factory):
    root = tmp_path_factory.mktemp("browser")
    home, work = root / "home", root / "work"
    home.mkdir()
    work.mkdir()
    for family, layout, size, name in DEMO_FIRMWARE:
        make_firmware(work, family, layout, size, name)
    server = UpgradeServer(root / "www", root / "nginx")
    server.publish([
        ("study-full", "学习播放器", "audio", "full", "1.3.0", "tavro-study-merged-v1.3.0.bin", STUDY, "files"),
        ("clock-app", "圆时钟", "clock", "app", "1.1.0", "tavro-clock-v1.1.0.bin", CLOCK, "files"),
    ])
    server.start()
    env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
               TAVRO_MANIFEST_URL=server.manifest_url)
    program = copy_program(root / "program")
    served = ServedPage([str(program)], work, env)
    driver = start_chromium(tempfile.mkdtemp(prefix="chromium-profile-", dir=root))
    try:
        driver.get(served.url)
        win = Window(driver, home, work)
        win.served = served
        win.manifest_url = server.manifest_url
        win.wait_started()
        yield win
    finally:
        driver.quit()
        served.close()
        server.stop()


def test_the_page_starts_as_in_the_window_and_keys_work(page):
    assert page.js("return document.querySelectorAll('.fw-item').length") == len(DEMO_FIRMWARE)
    assert page.js("return Object.isFrozen(window.__TAVRO__)")
    assert page.js("return window.__TAVRO__.snapshotPath") == \
        str(page.home / "Kerfen" / "Tavro" / "simulator-vanta" / "snapshot.bmp")
    assert page.js("return window.__TAVRO__.manifestUrl") == page.manifest_url
    assert page.js("return document.getElementById('screen').naturalWidth") > 0
    page.load("tavro-words-merged.bin")
    page.press("btn-pause")
    wait_view(page, lambda v: v["paused"], "pause")
    start_index = page.view()["index"]
    page.js("document.activeElement.blur()")
    expected = start_index
    for key, step, label in [(Keys.SPACE, +1, "OK / BOOT"), (Keys.ARROW_DOWN, +1, "DOWN / PWR"), (Keys.ARROW_UP, -1, "UP")]:
        page.key(key)
        expected = (expected + step) % 60
        wait_view(page, lambda v: v["index"] == expected and v["last_key"] == label, f"{label} → {expected}")
    page.screenshot("browser-simulator")


def drop_file(page, name, data):
    """Drops a file on the page as a browser hands it over: a drop event whose DataTransfer holds it."""
    page.js("""
        const bytes = Uint8Array.from(atob(arguments[1]), (c) => c.charCodeAt(0));
        const transfer = new DataTransfer();
        transfer.items.add(new File([bytes], arguments[0]));
        for (const type of ['dragenter', 'dragover', 'drop'])
          document.body.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
        """, name, base64.b64encode(data).decode())


def test_a_dropped_firmware_is_uploaded_and_loaded(page, tmp_path):
    data = (page.workdir / "tavro-clock.bin").read_bytes()
    drop_file(page, "拖入的 clock.bin", data)
    wait_view(page, lambda v: (v.get("firmware") or {}).get("name") == "拖入的 clock.bin", "the dropped file")
    view = page.view()
    assert view["kind"] == "clock"
    uploaded = pathlib.Path(view["firmware"]["path"])
    assert uploaded.read_bytes() == data and page.workdir not in uploaded.parents
    page.wait_text("kind-badge", "圆时钟")
    assert "show" not in page.el("drop-overlay").get_attribute("class").split()
    assert page.driver.current_url == page.served.url  # never navigated to the file


def test_a_simulated_flash_runs_to_its_end(page):
    choose(page, "sim", "tavro-words-merged.bin", "full")
    open_dialog(page)
    start(page)
    page.wait_text("flash-result", "模拟刷机成功 · 可应用到模拟器查看结果", timeout=30)
    assert (page.text("flash-stage"), page.text("flash-percent")) == ("完成", "100%")
    page.screenshot("browser-flash")


def test_the_upgrade_tab_lists_the_server(page):
    show_tab(page, "upgrade")
    page.wait(lambda: page.js("return [...document.querySelectorAll('#up-firmware-list .up-item')]"
                             ".map((e) => e.dataset.id)") == ["study-full", "clock-app"], 20, "the server list")
    assert page.text("up-count") == "2 个版本"
    assert page.text("up-meta") == f"固件清单来自 {page.manifest_url}"
    page.screenshot("browser-upgrade")
