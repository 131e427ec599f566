"""The "镜像详情" section under the image info, and the flash dialog's warnings for a damaged file
and for another chip's firmware.

A sound merged image, an application whose checksum byte was changed (which breaks its SHA-256
too) and a merged ESP32-C3 image, all made by tools/make_firmware.py, loaded into the real window.
"""
import sys

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.select import Select

from conftest import ARTIFACTS, MAKE_FIRMWARE, Window, start_window, stop_window

GOOD = "study-merged.bin"
BROKEN = "study-broken.bin"
C3 = "c3-merged.bin"
C3_WARNING = "警告：这是 ESP32-C3 的固件（芯片 id 5），TAVRO 是 ESP32-S3，刷入后无法运行"
DIALOG_RED = "rgb(179, 38, 30)"
WARN_RGB = "rgb(216, 112, 80)"  # --warn
BROKEN_WARNING = "警告：镜像校验和与 SHA-256 摘要无效（app @0x0），刷入后设备可能无法启动"


@pytest.fixture(scope="module")
def window(tmp_path_factory):
    if not MAKE_FIRMWARE.exists():
        pytest.skip("the firmware generator is not in this tree yet")
    sys.path.insert(0, str(MAKE_FIRMWARE.parent))
    import make_firmware

    root = tmp_path_factory.mktemp("image-details")
    home, work = root / "home", root / "work"
    home.mkdir()
    work.mkdir()
    (work / GOOD).write_bytes(make_firmware.build("audio", "merged"))
    (work / BROKEN).write_bytes(make_firmware.build("audio", "app", broken="checksum"))
    (work / C3).write_bytes(make_firmware.build("word", "merged", chip="esp32c3"))
    win = Window(start_window(home, work), home, work)
    win.wait_started()
    assert win.js("return document.querySelectorAll('.fw-item').length") == 3
    yield win
    stop_window(win.driver)


def section(win):
    """Each block of the section: its title, its rows (label, value, warns) and its table."""
    return win.js("""
        return [...document.querySelectorAll('#image-details .details-block')].map((block) => ({
          title: block.querySelector('.details-title').textContent,
          rows: [...block.querySelectorAll('.info-row')].map((row) => [
            row.children[0].textContent, row.children[1].textContent, row.children[1].classList.contains('warn')]),
          table: [...block.querySelectorAll('tr')].map((tr) => [...tr.children].map((cell) => cell.textContent)),
        }));""")


def open_section(win):
    if not win.js("return document.getElementById('image-details-box').open"):
        win.press(win.driver.find_element(By.CSS_SELECTOR, "#image-details-box > summary"))
    win.wait(lambda: win.js("return document.getElementById('image-details-box').open"), what="the open section")


def photograph(win, name):
    """A screenshot with the section in sight; then the tabs and the list are brought back into it."""
    win.js("document.getElementById('image-details-box').scrollIntoView()")
    win.screenshot(name)
    win.js("document.querySelector('.tabs').scrollIntoView()")


def show_sim(win):
    tab = win.driver.find_element(By.CSS_SELECTOR, '.tab[data-tab="sim"]')
    if "active" not in tab.get_attribute("class").split():
        win.press(tab)
    win.wait(lambda: win.el("page-sim").is_displayed(), what="the simulator tab")


def dialog_summary(win, name):
    """Opens the simulated flash's dialog for `name`, reads its summary lines and cancels it."""
    win.press(win.driver.find_element(By.CSS_SELECTOR, '.tab[data-tab="flash"]'))
    win.wait(lambda: win.el("page-flash").is_displayed(), what="the flash tab")
    Select(win.el("flash-fw")).select_by_visible_text(name)
    win.wait(lambda: win.el("flash-start").is_enabled(), what="the start button")
    win.press("flash-start")
    win.wait(lambda: win.js("return document.getElementById('confirm-overlay').classList.contains('show')"),
             what="the dialog")
    lines = win.js("""
        return [...document.getElementById('confirm-summary').children]
          .filter((node) => node.tagName === 'B').map((node) => [node.textContent, getComputedStyle(node).color]);""")
    win.screenshot(f"image-details-dialog-{name.removesuffix('.bin')}")
    win.press("confirm-cancel")
    win.wait(lambda: not win.js("return document.getElementById('confirm-overlay').classList.contains('show')"),
             what="the dialog closed")
    show_sim(win)
    return lines


def test_sound_merged_image(window):
    win = window
    win.load(GOOD)
    details = win.view()["firmware"]["details"]
    open_section(win)
    win.wait(lambda: len(section(win)) == 4, what="four blocks")
    # The ten rows stay as they were; the section comes under them.
    assert win.js("return document.querySelectorAll('#image-info .info-row').length") == 10
    summary, boot, app, table = section(win)

    assert summary["rows"] == [["结论", "未发现损坏", False]]
    assert boot["title"] == "镜像 1 · bootloader @0x0"
    assert ["校验和", "有效", False] in boot["rows"] and ["SHA-256", "有效", False] in boot["rows"]
    description = details["images"][0]["bootloader_description"]
    assert ["引导程序版本", str(description["version"]), False] in boot["rows"]
    assert ["IDF", description["idf_ver"], False] in boot["rows"]

    assert app["title"] == "镜像 2 · app @0x10000"
    description = details["images"][1]["app_description"]
    for row in (["版本", description["version"]], ["项目", "tavro_study"],
                ["编译时间", f'{description["date"]} {description["time"]}'], ["IDF", description["idf_ver"]]):
        assert row + [False] in app["rows"]
    segments = details["images"][1]["segments"]
    assert app["table"][0] == ["段", "加载地址", "长度", "区域"]
    assert app["table"][1:] == [[str(n + 1), f'0x{s["load_addr"]:08X}', f'0x{s["data_len"]:X}', s["region"]]
                                for n, s in enumerate(segments)]

    assert table["title"] == "分区表 @0x8000"
    assert table["rows"] == [["MD5", "有效", False]]
    assert table["table"][1:] == [["nvs", "data", "nvs", "0x9000", "0x6000", "—"],
                                  ["phy_init", "data", "phy", "0xF000", "0x1000", "—"],
                                  ["factory", "app", "factory", "0x10000", "0x100000", "—"]]
    assert win.js("return document.querySelectorAll('#image-details .warn').length") == 0

    photograph(win, "image-details-merged")
    assert not any(line[0].startswith("警告") for line in dialog_summary(win, GOOD))


def test_the_poll_leaves_the_open_section_alone(window):
    win = window
    win.load(GOOD)
    open_section(win)
    win.js("""
        window.__detailWrites = 0;
        new MutationObserver((records) => { window.__detailWrites += records.length; })
          .observe(document.getElementById('image-details-box'),
                   { childList: true, subtree: true, characterData: true, attributes: true });""")
    win.wait_for_polls(count=5)
    assert win.js("return window.__detailWrites") == 0
    assert win.js("return document.getElementById('image-details-box').open")


def test_corrupted_checksum(window):
    win = window
    win.load(BROKEN)
    details = win.view()["firmware"]["details"]
    assert details["corrupt"]
    checksum, digest = details["images"][0]["checksum"], details["images"][0]["digest"]
    open_section(win)
    win.wait(lambda: len(section(win)) == 2, what="the new file's blocks")
    summary, app = section(win)
    assert summary["rows"] == [["结论", "已损坏", True]]
    assert app["title"] == "镜像 1 · app @0x0"
    assert app["rows"][:6] == [
        ["校验和", "无效", True],
        ["校验和 存储值", f'0x{checksum["stored"]:02X}', True],
        ["校验和 计算值", f'0x{checksum["computed"]:02X}', True],
        ["SHA-256", "无效", True],
        ["SHA-256 存储值", digest["stored"], True],
        ["SHA-256 计算值", digest["computed"], True],
    ]
    assert ["项目", "tavro_study", False] in app["rows"]
    colours = win.js("return [...document.querySelectorAll('#image-details .warn')].map((n) => getComputedStyle(n).color)")
    assert len(colours) == 7 and set(colours) == {WARN_RGB}

    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    win.el("image-details-box").screenshot(str(ARTIFACTS / "image-details-broken-section.png"))
    photograph(win, "image-details-broken")

    lines = dialog_summary(win, BROKEN)
    assert [BROKEN_WARNING, DIALOG_RED] in lines


def test_another_chips_image_is_named_and_warned_about(window):
    win = window
    # Chosen in the flash tab without being loaded: the dialog asks the backend about the file.
    lines = dialog_summary(win, C3)
    assert [C3_WARNING, DIALOG_RED] in lines
    assert sum(text.startswith("警告") for text, _ in lines) == 1

    win.load(C3)
    open_section(win)
    win.wait(lambda: len(section(win)) == 4, what="the C3 file's blocks")
    summary, boot, app, _ = section(win)
    assert summary["rows"] == [["结论", "未发现损坏", False]]
    for block in (boot, app):
        assert ["芯片", "ESP32-C3（id 5）", True] in block["rows"]
        assert ["Flash", "DIO, 4MB, 80m", False] in block["rows"]
        assert ["芯片版本", "v0.3 – v1.99", False] in block["rows"]
    assert [row[3] for row in app["table"][1:]] == ["DROM", "DRAM", "IRAM", "IROM"]
    photograph(win, "image-details-c3")
