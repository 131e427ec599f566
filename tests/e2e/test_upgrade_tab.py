"""The upgrade tab in the real window, against nginx on 127.0.0.1.

The program keeps its settings and download cache beside its executable (not when run as root:
Setup.data), so every test runs a
copy of the binary in a folder of its own. Installing runs `python3 -m esptool` from the
program's PATH: a folder first on PATH links `python3` to /usr/bin/python3, and PYTHONPATH holds
the stand-in esptool and the stand-in pyserial port listing of tests/standins."""
import hashlib
import json
import os
import shutil
import subprocess
import sys

import pytest
from selenium.common.exceptions import NoSuchFrameException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

from conftest import SOURCE_DIR, Window, copy_program, start_window, stop_window

sys.path.insert(0, str(SOURCE_DIR / "tools"))
sys.path.insert(0, str(SOURCE_DIR / "tests" / "integration"))
import make_firmware  # noqa: E402
from nginx_server import Nginx  # noqa: E402

STANDINS = SOURCE_DIR / "tests" / "standins"
PORTS = [["/dev/ttyUSB0", "CP2102 USB to UART"], ["/dev/ttyACM0", "TAVRO USB JTAG/serial"]]
UPDATED = "2026.12.15"


class UpgradeServer(Nginx):
    """nginx on a chosen 127.0.0.1 port: the manifest, files, and a slow folder (64 KiB/s)."""

    def __init__(self, root, work):
        (root / "tavro").mkdir(parents=True, exist_ok=True)
        super().__init__(work, root, extra="location /slow/ { limit_rate 64k; }", start=False)

    @property
    def manifest_url(self):
        return self.url("/tavro/firmware.json")

    def publish(self, entries):
        """Writes the manifest: entries are (id, title, kind, mode, version, name, data, folder)."""
        firmware = []
        for id, title, kind, mode, version, name, data, folder in entries:
            (self.root / folder).mkdir(exist_ok=True)
            (self.root / folder / name).write_bytes(data)
            firmware.append({"id": id, "name": name, "title": title, "kind": kind, "version": version,
                             "size": len(data), "sha256": hashlib.sha256(data).hexdigest(), "mode": mode,
                             "note": f"{title} 更新说明", "file": f"/{folder}/{name}"})
        manifest = {"schema": 1, "updated": UPDATED, "server": self.url("/"), "firmware": firmware}
        (self.root / "tavro" / "firmware.json").write_text(json.dumps(manifest, ensure_ascii=False, indent=2))


def firmware_bytes(family, layout, size, seed=3):
    return make_firmware.build(family=family, layout=layout, size=size, seed=seed)


class Setup:
    """Folders of one test: the program (a copy of the binary), its working folder, HOME, the server."""

    def __init__(self, tmp_path):
        self.tmp = tmp_path
        self.program = tmp_path / "program"
        self.work = tmp_path / "work"
        self.home = tmp_path / "home"
        self.python_dir = tmp_path / "python-bin"
        for folder in (self.program, self.work, self.home, self.python_dir):
            folder.mkdir()
        self.program_file = copy_program(self.program)
        # Where the program keeps settings, cache and key: beside it, but never for root (then in
        # the XDG folders, both set to HOME/.config by conftest.sim_env).
        self.data = self.home / ".config" / "tavro-sim" if os.geteuid() == 0 else self.program
        self.data.mkdir(parents=True, exist_ok=True)
        (self.python_dir / "python3").symlink_to("/usr/bin/python3")
        self.device_flash = tmp_path / "device-flash.bin"
        self.esptool_pids = tmp_path / "esptool-pids"
        self.server = UpgradeServer(tmp_path / "www", tmp_path / "nginx")
        self.driver = None

    def local_firmware(self, family, layout, size, name):
        (self.work / name).write_bytes(firmware_bytes(family, layout, size, seed=1))

    def config(self, **values):
        config = {"auto_update": False, "auto_install": False, "target_id": "", "port": ""}
        config.update(values)
        (self.data / "upgrade-config.json").write_text(json.dumps(config, ensure_ascii=False, indent=2))

    def saved_config(self):
        return json.loads((self.data / "upgrade-config.json").read_text(encoding="utf-8"),
                          object_pairs_hook=lambda pairs: [list(p) for p in pairs])

    def environment(self):
        return {
            "HOME": str(self.home),
            "PATH": f"{self.python_dir}{os.pathsep}{os.environ.get('PATH', '/usr/bin:/bin')}",
            "PYTHONPATH": f"{STANDINS}{os.pathsep}{STANDINS / 'ports'}",
            "TAVRO_MANIFEST_URL": self.server.manifest_url,
            "TAVRO_STANDIN_PORTS": json.dumps(PORTS),
            "ESPTOOL_STANDIN_FORM": "5",
            "ESPTOOL_STANDIN_FLASH": str(self.device_flash),
            "ESPTOOL_STANDIN_PIDFILE": str(self.esptool_pids),
        }

    def esptool_runs(self):
        """The pids of every stand-in esptool started so far."""
        if not self.esptool_pids.exists():
            return []
        return [line for line in self.esptool_pids.read_text().splitlines() if line.strip()]

    def open_window(self):
        """Starts the copied program through WebKitWebDriver with this test's environment."""
        self.driver = start_window(self.home, self.work, self.environment(), program=self.program_file)
        return UpgradeWindow(self.driver, self.home, self.work)

    def close(self):
        if self.driver:
            stop_window(self.driver)
        self.server.stop()


class UpgradeWindow(Window):
    def items(self):
        return self.js("return [...document.querySelectorAll('#up-firmware-list .up-item')].map(i => i.dataset.id)")

    def item(self, entry_id):
        return self.driver.find_element(By.CSS_SELECTOR, f'#up-firmware-list .up-item[data-id="{entry_id}"]')

    double_presses = 0

    def double_press(self, element):
        """Two quick presses, as a person double-clicks. Presses at one spot within the double-click
        time count on (a third, a fourth: no double click), so each gesture lands beside the last."""
        self.double_presses += 1
        side = 12 if self.double_presses % 2 else -12
        ActionChains(self.driver).move_to_element_with_offset(element, side, 0) \
            .click_and_hold().pause(0.06).release().pause(0.08) \
            .click_and_hold().pause(0.06).release().perform()

    def record_meta(self):
        """Records each text of up-meta with its colour: a refresh failure shows only until the next poll."""
        self.js("""
            window.__meta = [];
            const meta = document.getElementById('up-meta');
            new MutationObserver(() => window.__meta.push(
              [meta.textContent, getComputedStyle(meta.querySelector('.up-warn') || meta).color]))
              .observe(meta, { childList: true, characterData: true, subtree: true });""")

    def seen_meta(self):
        return self.js("return window.__meta || []")

    def wait_start_refresh_failed(self):
        """The start-up sequence is over, its refresh failed (no server yet)."""
        self.wait_started()
        assert not self.upgrade()["has_manifest"]

    def upgrade(self):
        return self.invoke("upgrade_status")

    def active_tab(self):
        return self.js("return document.querySelector('.tab.active').dataset.tab")

    def wait_message(self, expected, timeout=15):
        self.wait(lambda: expected in self.seen_messages(), timeout,
                  f"message {expected!r} (seen {self.seen_messages()[-6:]})")

    def wait_download_end(self, timeout=30):
        return self.wait(lambda: (lambda d: d if d["active"] and not d["running"] else None)(
            self.upgrade()["download"]), timeout, "the download to end")


@pytest.fixture
def setup(tmp_path):
    s = Setup(tmp_path)
    yield s
    s.close()


# --- manual use ------------------------------------------------------------------------------------

STUDY = firmware_bytes("audio", "merged", 393216)
CLOCK = firmware_bytes("clock", "app", 131072)
WORDS = firmware_bytes("word", "merged", 1048576)  # served at 64 KiB/s: a download that takes a while


def test_list_select_download_install_and_save(setup):
    setup.local_firmware("audio", "app", 262144, "tavro-study.bin")
    setup.server.publish([
        ("study-full", "学习播放器 <b>完整</b>", "audio", "full", "1.3.0", "tavro-study-merged-v1.3.0.bin", STUDY,
         "files"),
        ("clock-app", "圆时钟", "clock", "app", "1.1.0", "tavro-clock-v1.1.0.bin", CLOCK, "files"),
        ("words", "单词轮播", "word", "full", "1.2.1", "tavro-words-merged-v1.2.1.bin", WORDS, "slow"),
    ])
    setup.server.start()
    window = setup.open_window()

    # The refresh at start fills the tab.
    window.wait(lambda: window.items() == ["study-full", "clock-app", "words"], 20, "the server list")
    window.press(window.driver.find_element(By.CSS_SELECTOR, '.tab[data-tab="upgrade"]'))
    window.wait(lambda: window.active_tab() == "upgrade", what="the upgrade tab")
    assert window.text("up-count") == "3 个版本"
    assert window.text("up-server-badge") == f"服务器 · v{UPDATED}"
    assert window.el("up-server-badge").get_attribute("class") == "sim-tag"
    # No update key installed: the manifest is taken unsigned, and the tab says so.
    assert window.text("up-signature") == "未签名"
    assert window.text("up-meta") == f"固件清单来自 {setup.server.manifest_url}"
    assert window.js("return document.querySelector('#up-meta b').textContent") == setup.server.manifest_url
    # Titles are text: the markup in one is shown, never made an element.
    first = window.item("study-full")
    assert window.js("return arguments[0].querySelector('.up-title').textContent", first) == "学习播放器 <b>完整</b>"
    assert window.js("return arguments[0].querySelectorAll('.up-title *').length", first) == 0
    assert window.js("return arguments[0].querySelector('.up-sub').innerText", first) == \
        f"v1.3.0 · 384.0 KB · 学习播放器 <b>完整</b> 更新说明\nSHA256 {hashlib.sha256(STUDY).hexdigest()[:12]}…"
    assert window.js("return [...arguments[0].querySelectorAll('.up-pill')].map(p => p.className + '=' + p.textContent)",
                     first) == ["up-pill kind-audio=学习播放器", "up-pill mode-full=完整镜像 @0x0"]
    assert window.js("return [...document.getElementById('up-target').options].map(o => o.value + '=' + o.text)") == \
        ["study-full=学习播放器 <b>完整</b> · v1.3.0", "clock-app=圆时钟 · v1.1.0", "words=单词轮播 · v1.2.1"]
    assert window.js("return [...document.getElementById('up-port').options].map(o => o.value + '=' + o.text)") == \
        [f"{name}={name} — {desc}" for name, desc in PORTS]
    window.screenshot("upgrade-tab-list")

    window.record_messages()
    window.press("up-refresh")
    window.wait_message("服务器固件列表已刷新 · 3 个版本")

    # A click selects: the item is marked, the choice follows, and the mark survives the polls.
    window.press(window.item("clock-app"))
    window.wait_message("已选择 圆时钟 v1.1.0 · 点下方「下载」按钮开始")
    assert window.js("return document.getElementById('up-target').value") == "clock-app"
    window.wait_for_polls("up-count")
    assert window.js("return [...document.querySelectorAll('.up-item.active')].map(i => i.dataset.id)") == \
        ["clock-app"]
    assert window.el("up-install").get_attribute("disabled") is not None

    # A double click downloads that entry, even though another one is selected.
    window.double_press(window.item("words"))
    window.wait_message("开始下载固件…")
    window.wait(lambda: window.text("up-stage") == "下载中", what="the download running")
    assert window.text("up-dl-name") == "tavro-words-merged-v1.2.1.bin"
    assert window.text("up-result") == "正在下载… 下载中"
    assert window.el("up-install").get_attribute("disabled") is not None
    window.double_press(window.item("words"))
    window.wait_message("下载启动失败：已有下载任务在进行")
    window.screenshot("upgrade-tab-downloading")

    download = window.wait_download_end()
    assert download["ok"] is True, download["error"]
    cached = setup.data / "firmware-cache" / "tavro-words-merged-v1.2.1.bin"
    assert cached.read_bytes() == WORDS
    window.wait_text("up-result", "固件已下载到缓存 · 可刷入设备")
    assert window.el("up-result").get_attribute("class") == "flash-result ok"
    assert window.el("up-stage").get_attribute("class") == "flash-stage done"
    assert window.el("up-dl-bar").get_attribute("class") == "progress-bar done"
    assert (window.text("up-stage"), window.text("up-dl-percent"), window.text("up-dl-size")) == \
        ("下载完成", "100%", "1.00 MB / 1.00 MB")
    window.wait(lambda: window.el("up-install").get_attribute("disabled") is None, what="install enabled")

    # Install: the chosen port, the entry's mode (full: the whole image at 0x0), the flash tab in front.
    window.js("document.getElementById('up-port').value = '/dev/ttyUSB0'")
    window.press("up-install")
    window.wait_message("自动安装：正在刷入 tavro-words-merged-v1.2.1.bin → /dev/ttyUSB0")
    window.wait(lambda: window.active_tab() == "flash", what="the flash tab")
    flash = window.wait(lambda: (lambda f: f if f["ok"] or f["failed"] else None)(window.view()["flash"]), 30,
                        "the install to end")
    assert flash["ok"] is True and flash["real"] is True
    assert (flash["name"], flash["port"]) == ("tavro-words-merged-v1.2.1.bin", "/dev/ttyUSB0")
    assert setup.device_flash.read_bytes()[:len(WORDS)] == WORDS
    assert any("0x00000000" in line for line in flash["logs"]), flash["logs"]
    window.wait(lambda: window.text("up-fl-percent") == "100%", what="the install step at 100%")
    assert window.text("up-fl-target") == "tavro-words-merged-v1.2.1.bin → /dev/ttyUSB0"
    assert window.el("up-fl-bar").get_attribute("class") == "progress-bar done"

    # Settings: a box ticked a while ago is what gets saved (polls leave it as the user set it).
    window.press(window.driver.find_element(By.CSS_SELECTOR, '.tab[data-tab="upgrade"]'))
    window.press("up-auto")
    window.wait_for_polls("up-count")
    # The double click selected its entry too: that is the choice saved.
    assert window.js("return document.getElementById('up-target').value") == "words"
    window.press("up-save")
    window.wait_message("升级设置已保存")
    assert setup.saved_config() == [["auto_update", True], ["auto_install", False], ["target_id", "words"],
                                    ["port", "/dev/ttyUSB0"]]
    assert window.js("return document.getElementById('up-auto').checked") is True


def test_refresh_failure_and_a_failed_download(setup):
    setup.server.publish([("bad", "坏文件", "clock", "app", "1.0.0", "bad.bin", CLOCK, "files")])
    # The digest of other bytes: the download ends failed.
    manifest = json.loads((setup.server.root / "tavro" / "firmware.json").read_text())
    manifest["firmware"][0]["sha256"] = hashlib.sha256(b"other").hexdigest()
    (setup.server.root / "tavro" / "firmware.json").write_text(json.dumps(manifest, ensure_ascii=False))
    window = setup.open_window()  # the server is not up yet: the refresh at start fails
    window.wait_start_refresh_failed()
    assert window.text("up-server-badge") == "服务器 · 未连接"
    assert window.text("up-count") == "0 个版本"
    assert window.text("up-firmware-list") == "点击「刷新服务器列表」获取可升级固件…"

    window.press(window.driver.find_element(By.CSS_SELECTOR, '.tab[data-tab="upgrade"]'))
    window.record_messages()
    window.record_meta()
    window.press("up-refresh")
    window.wait(lambda: any(m.startswith("固件列表刷新失败：") for m in window.seen_messages()),
                what="the refresh failure message")
    failure = next(m for m in window.seen_messages() if m.startswith("固件列表刷新失败：")) \
        .removeprefix("固件列表刷新失败：")
    # In the warning colour until the next poll puts the manifest source back.
    window.wait(lambda: [f"刷新失败：{failure}", "rgb(216, 112, 80)"] in window.seen_meta(),
                what=f"the meta warning (seen {window.seen_meta()})")
    window.wait_text("up-meta", f"固件清单来自 {setup.server.manifest_url}")

    setup.server.start()
    window.press("up-refresh")
    window.wait(lambda: window.items() == ["bad"], what="the list")
    window.wait_text("up-meta", f"固件清单来自 {setup.server.manifest_url}")
    window.double_press(window.item("bad"))
    download = window.wait_download_end()
    assert download["failed"] is True
    window.wait(lambda: window.text("up-result").startswith("下载失败：SHA-256"), what="the failure shown")
    assert window.el("up-result").get_attribute("class") == "flash-result err"
    assert window.el("up-stage").get_attribute("class") == "flash-stage error"
    assert window.el("up-dl-bar").get_attribute("class") == "progress-bar error"
    assert window.el("up-install").get_attribute("disabled") is not None
    window.screenshot("upgrade-tab-failed")


# --- automatic update -------------------------------------------------------------------------------

AUTO_CASES = {
    # loaded firmware, tracked id, manifest (id, kind, mode, version, name), expected message, downloaded id
    "already-latest": (
        "tavro-study-v1.2.0.bin", "study",
        [("clock", "clock", "app", "9.0.0", "tavro-clock.bin"),
         ("study", "audio", "app", "1.2", "tavro-study-v1.2.0.bin")],
        "自动升级：T-study 已是最新 (v1.2)", None),
    "newer": (
        "tavro-study-v1.2.0.bin", "study",
        [("clock", "clock", "app", "9.0.0", "tavro-clock.bin"),
         ("study", "audio", "app", "1.10.0", "tavro-study-v1.2.0.bin")],
        "自动升级：发现 T-study v1.10.0，开始下载", "study"),
    "target-fallback": (
        "tavro-study-v1.2.0.bin", "gone",
        [("word", "word", "full", "1.0.0", "tavro-words.bin"),
         ("study", "audio", "app", "1.2.0", "tavro-study-v1.2.0.bin")],
        "自动升级：发现 T-word v1.0.0，开始下载", "word"),
}


@pytest.mark.parametrize("case", AUTO_CASES)
def test_automatic_update_runs_once_the_manifest_is_in(setup, case):
    loaded, target, entries, message, downloaded = AUTO_CASES[case]
    setup.local_firmware("audio", "app", 262144, loaded)
    setup.server.publish([(id, f"T-{id}", kind, mode, version, name, CLOCK, "files")
                          for id, kind, mode, version, name in entries])
    setup.config(auto_update=True, target_id=target)
    # The server comes up only once the messages are recorded: the check runs after the first good refresh.
    window = setup.open_window()
    window.wait_start_refresh_failed()
    # The boxes take the saved settings from the first view that arrives (the first poll).
    window.wait(lambda: window.js("return document.getElementById('up-auto').checked"), what="up-auto ticked")
    assert window.js("return document.getElementById('up-auto-install').checked") is False
    window.wait(lambda: (window.view().get("firmware") or {}).get("name") == loaded, what="the local firmware")
    window.record_messages()
    setup.server.start()
    window.press(window.driver.find_element(By.CSS_SELECTOR, '.tab[data-tab="upgrade"]'))
    window.press("up-refresh")
    window.wait_message(message)
    if downloaded is None:
        # A download would have been asked right after the decision's message.
        window.wait_for_polls("up-count")
        assert window.upgrade()["download"]["active"] is False
        assert window.js("return document.querySelectorAll('.up-item.active').length") == 0
    else:
        download = window.wait_download_end()
        assert download["ok"] is True, download["error"]
        assert download["name"] == dict((e[0], e[4]) for e in entries)[downloaded]
        window.wait(lambda: window.js("return [...document.querySelectorAll('.up-item.active')]"
                                      ".map(i => i.dataset.id)") == [downloaded], what="the target marked")
    # Once per page life: a second refresh decides nothing again.
    seen = len(window.seen_messages())
    window.press("up-refresh")
    # The page decides while it draws the refreshed list, before it reports the refresh.
    window.wait_message("服务器固件列表已刷新 · 2 个版本")
    assert not any(m.startswith("自动升级") for m in window.seen_messages()[seen:])


def test_automatic_install_of_the_update_then_consume(setup):
    setup.local_firmware("audio", "app", 262144, "tavro-study.bin")
    setup.server.publish([
        ("clock-app", "圆时钟", "clock", "app", "1.1.0", "tavro-clock-v1.1.0.bin", CLOCK, "files"),
        ("study-full", "学习播放器", "audio", "full", "1.3.0", "tavro-study-merged-v1.3.0.bin", STUDY, "files"),
    ])
    setup.server.start()
    # The saved port is the second one listed: the install goes there, not to the first.
    setup.config(auto_update=True, auto_install=True, target_id="", port="/dev/ttyACM0")
    window = setup.open_window()

    window.wait(lambda: window.active_tab() == "flash", 40, "the automatic install to show the flash tab")
    assert window.js("return document.getElementById('up-port').value") == "/dev/ttyACM0"
    flash = window.wait(lambda: (lambda f: f if f["ok"] or f["failed"] else None)(window.view()["flash"]), 30,
                        "the install to end")
    assert flash["ok"] is True and flash["real"] is True
    # One install runs esptool a few times (a look at the device, the write, a look at what boots).
    runs_of_one_install = setup.esptool_runs()
    assert (flash["name"], flash["port"]) == ("tavro-study-merged-v1.3.0.bin", "/dev/ttyACM0")
    assert (setup.data / "firmware-cache" / "tavro-study-merged-v1.3.0.bin").read_bytes() == STUDY
    assert setup.device_flash.read_bytes()[:len(STUDY)] == STUDY
    window.wait_text("up-fl-target", "tavro-study-merged-v1.3.0.bin → /dev/ttyACM0")

    # Consumed: the finished download is no longer announced, so the flash outcome stays in the message.
    # Each tick announces what finished; a few of them (the test's own and the page's) change nothing.
    window.record_messages()
    for _ in range(3):
        assert window.view()["message"] == "真实刷机成功 · tavro-study-merged-v1.3.0.bin 已写入 /dev/ttyACM0"
    window.wait_for_polls("up-count")
    window.wait_for_polls()
    assert window.text("message-text") == "真实刷机成功 · tavro-study-merged-v1.3.0.bin 已写入 /dev/ttyACM0"
    assert not any("下载完成" in m for m in window.seen_messages())
    # Installed once, though the poll saw the finished download many times: one write, and no
    # esptool run after the install's.
    assert flash["logs"].count("$ " + flash["command"]) == 1, flash["logs"]
    assert setup.esptool_runs() == runs_of_one_install
    window.screenshot("upgrade-auto-install-flash-tab")


def test_a_reloaded_page_does_not_install_the_same_download_again(setup):
    setup.local_firmware("audio", "app", 262144, "tavro-study.bin")
    setup.server.publish([
        ("study-full", "学习播放器", "audio", "full", "1.3.0", "tavro-study-merged-v1.3.0.bin", STUDY, "files"),
    ])
    setup.server.start()
    # Automatic update stays off: with it on, every page start downloads anew (as specified) and
    # that fresh download is rightly installed again. Only automatic install is under test here.
    setup.config(auto_update=False, auto_install=True, target_id="", port="/dev/ttyACM0")
    window = setup.open_window()
    window.wait(lambda: window.upgrade()["has_manifest"], 20, "the manifest")
    window.js("window.__TAVRO__.invoke('upgrade_download', {id: 'study-full'}); return true;")
    flash = window.wait(lambda: (lambda f: f if f["ok"] or f["failed"] else None)(window.view()["flash"]), 40,
                        "the automatic install to end")
    assert flash["ok"] is True, flash["logs"][-3:]
    runs_of_one_install = setup.esptool_runs()
    window.wait(lambda: window.upgrade()["download"]["consumed"] is True, what="the download handed over")
    flash = window.view()["flash"]  # as the first page leaves it

    # WebKit's context menu offers Reload: the new page knows nothing of the old one's install.
    window.js("location.reload();")

    def reloaded():
        try:
            return window.js("return document.readyState === 'complete' && "
                             "document.getElementById('up-auto-install').checked")
        except NoSuchFrameException:  # the script met the old page's unload
            return False
    window.wait(reloaded, timeout=20, what="the reloaded page with automatic install on")
    # Several of the reloaded page's upgrade polls, each of which sees the finished download.
    window.wait_for_polls("up-count", 4)
    after = window.view()["flash"]
    assert {k: v for k, v in after.items() if k != "logs"} == {k: v for k, v in flash.items() if k != "logs"}
    assert after["logs"].count("$ " + after["command"]) == 1, after["logs"]
    assert setup.esptool_runs() == runs_of_one_install


# --- the update key ------------------------------------------------------------------------------

def make_key_pair(folder, name):
    public, secret = folder / f"{name}.pub", folder / f"{name}.key"
    subprocess.run(["minisign", "-G", "-W", "-p", str(public), "-s", str(secret)], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return public, secret


def sign(secret, file, comment):
    subprocess.run(["minisign", "-S", "-s", str(secret), "-m", str(file), "-t", comment], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def test_a_swapped_server_is_refused_with_automatic_install_on(setup):
    """Someone answers for the upgrade server with their own firmware and a manifest whose SHA-256
    matches it, signed with their own key. With the owner's key installed, automatic update and
    automatic install on, nothing is downloaded or flashed and the tab says why; once the real
    server answers with its signed manifest, the update goes through."""
    owner_public, owner_secret = make_key_pair(setup.tmp, "owner")
    _, attacker_secret = make_key_pair(setup.tmp, "attacker")
    shutil.copy2(owner_public, setup.data / "update-key.pub")
    setup.local_firmware("audio", "app", 262144, "tavro-study.bin")
    evil = firmware_bytes("audio", "merged", 393216, seed=9)
    manifest = setup.server.root / "tavro" / "firmware.json"
    setup.server.publish([
        ("study-full", "学习播放器", "audio", "full", "1.3.0", "tavro-study-merged-v1.3.0.bin", evil, "files"),
    ])
    sign(attacker_secret, manifest, "TAVRO 升级服务器")
    setup.server.start()
    setup.config(auto_update=True, auto_install=True, target_id="", port="/dev/ttyACM0")
    window = setup.open_window()
    window.press(window.driver.find_element(By.CSS_SELECTOR, '.tab[data-tab="upgrade"]'))

    # The refusal stays in the tab (not only until the next poll), naming the signature.
    window.wait(lambda: window.text("up-meta").startswith("清单读取失败：固件清单签名无效: 签名来自密钥 "), 30,
                "the refusal in the tab")
    assert window.js("return getComputedStyle(document.querySelector('#up-meta .up-warn')).color") == \
        "rgb(216, 112, 80)"
    window.wait_for_polls("up-count", 3)
    assert window.text("up-meta").startswith("清单读取失败：固件清单签名无效: ")
    assert window.items() == [] and window.text("up-count") == "0 个版本"
    assert window.text("up-server-badge") == "服务器 · 未连接"
    assert not window.el("up-signature").is_displayed()
    assert window.text("up-dl-name") == "未开始" and window.text("up-result") == "尚未升级"
    assert window.active_tab() == "upgrade"
    assert not (setup.data / "firmware-cache").exists()
    assert not setup.esptool_pids.exists() and not setup.device_flash.exists()
    window.screenshot("upgrade-signature-refused")

    # The real server again: the owner's firmware and the manifest the owner signed.
    setup.server.publish([
        ("study-full", "学习播放器", "audio", "full", "1.3.0", "tavro-study-merged-v1.3.0.bin", STUDY, "files"),
    ])
    (manifest.parent / "firmware.json.minisig").unlink()
    sign(owner_secret, manifest, "TAVRO 升级服务器 · 2026.12.15")
    window.press("up-refresh")
    window.wait(lambda: window.text("up-signature") == "已签名 · TAVRO 升级服务器 · 2026.12.15", 20,
                "the signed tag")
    assert window.el("up-signature").get_attribute("class") == "sim-tag sig-ok"
    assert window.text("up-meta") == f"固件清单来自 {setup.server.manifest_url}"
    window.wait(lambda: window.active_tab() == "flash", 40, "the automatic install of the signed update")
    flash = window.wait(lambda: (lambda f: f if f["ok"] or f["failed"] else None)(window.view()["flash"]), 30,
                        "the install to end")
    assert flash["ok"] is True and flash["name"] == "tavro-study-merged-v1.3.0.bin"
    assert setup.device_flash.read_bytes()[:len(STUDY)] == STUDY
    window.press(window.driver.find_element(By.CSS_SELECTOR, '.tab[data-tab="upgrade"]'))
    window.wait(lambda: window.active_tab() == "upgrade", what="the upgrade tab")
    window.screenshot("upgrade-signature-verified")
