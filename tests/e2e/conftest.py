"""Drives the real simulator window under Xvfb through WebKitWebDriver.

The window runs with --automation; WebKitWebDriver starts it from the capabilities, and selenium
clicks and types in it like a person (presses of about 150 ms). Screenshots go to TAVRO_E2E_ARTIFACTS.
"""
import http.server
import os
import pathlib
import shutil
import subprocess
import sys
import threading
import time

import pytest
from selenium import webdriver
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.webkitgtk.options import Options
from selenium.webdriver.webkitgtk.service import Service

SIM = os.environ.get("TAVRO_SIM", "")
SOURCE_DIR = pathlib.Path(os.environ.get("TAVRO_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
ARTIFACTS = pathlib.Path(os.environ.get("TAVRO_E2E_ARTIFACTS", "/tmp/tavro-e2e-artifacts"))
MAKE_FIRMWARE = SOURCE_DIR / "tools" / "make_firmware.py"
PYTHON = "/usr/bin/python3"
APP_NAME = "tavro-sim"
PRESS_SECONDS = 0.15

# The demo set that demo/prepare makes, listed in the order the backend sorts them.
DEMO_FIRMWARE = [
    ("clock", "app", 196608, "tavro-clock.bin"),
    ("word", "merged", 327680, "tavro-words-merged.bin"),
    ("audio", "app", 262144, "tavro-study.bin"),
    ("unknown", "app", 65536, "blink-demo.bin"),
]


def require_display():
    if not os.environ.get("DISPLAY"):
        pytest.skip("no X display (run under xvfb-run)")


def make_firmware(folder, family, layout, size, name):
    if not MAKE_FIRMWARE.exists():
        pytest.skip("the firmware generator is not in this tree yet")
    path = folder / name
    subprocess.run([PYTHON, str(MAKE_FIRMWARE), "--family", family, "--layout", layout, "--size", str(size),
                    "-o", str(path)], check=True)
    return path


def sim_env(home):
    env = dict(os.environ)
    env["HOME"] = str(home)
    env["GDK_BACKEND"] = "x11"
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    env.pop("WAYLAND_DISPLAY", None)
    # GTK and WebKit keep their caches until exit; a sanitizer build would call that a leak.
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    return env


class Window:
    """The driven window and the few gestures the tests use."""

    def __init__(self, driver, home, workdir):
        self.driver = driver
        self.home = home
        self.workdir = workdir

    def el(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def text(self, element_id):
        return self.driver.execute_script("return document.getElementById(arguments[0]).textContent", element_id)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait(self, condition, timeout=10, what="condition"):
        deadline = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}")
            time.sleep(0.05)

    def wait_text(self, element_id, expected, timeout=10):
        self.wait(lambda: self.text(element_id) == expected, timeout,
                  f"#{element_id} == {expected!r} (is {self.text(element_id)!r})")

    def press(self, element):
        """Mouse down, ~150 ms, mouse up: a person's click."""
        if isinstance(element, str):
            element = self.el(element)
        ActionChains(self.driver).move_to_element(element).click_and_hold().pause(PRESS_SECONDS) \
            .release().perform()

    def key(self, key):
        ActionChains(self.driver).key_down(key).pause(0.05).key_up(key).perform()

    def view(self):
        """The View the page painted last (read through the backend's own tick)."""
        return self.invoke("tick")

    def invoke(self, cmd, args=None):
        outcome = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__TAVRO__.invoke(arguments[0], arguments[1]).then("
            "  (result) => done({ ok: true, result }), (error) => done({ ok: false, error }));",
            cmd, args or {})
        if not outcome["ok"]:
            raise CommandFailed(outcome["error"])
        return outcome["result"]

    def record_messages(self):
        """Starts recording every text written into the message line (some last one poll only)."""
        self.js("""
            window.__seen = [];
            const line = document.getElementById('message-text');
            // Each write's own text: two writes in one task reach the observer together.
            new MutationObserver((records) => {
              for (const record of records) {
                if (record.type === 'characterData') window.__seen.push(record.target.data);
                for (const node of record.addedNodes) window.__seen.push(node.textContent);
              }
            }).observe(line, { childList: true, characterData: true, subtree: true });""")

    def seen_messages(self):
        return self.js("return window.__seen || []")

    def load(self, name):
        """Loads a listed firmware by clicking its entry (on the simulator tab)."""
        if not self.el("page-sim").is_displayed():
            self.press(self.driver.find_element(By.CSS_SELECTOR, '.tab[data-tab="sim"]'))
            self.wait(lambda: self.el("page-sim").is_displayed(), what="the simulator tab")
        item = self.driver.find_element(By.CSS_SELECTOR, f'.fw-item[data-path$="/{name}"]')
        self.press(item)
        self.wait(lambda: (self.view().get("firmware") or {}).get("name") == name, what=f"{name} loaded")

    def screenshot(self, name):
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        self.driver.save_screenshot(str(ARTIFACTS / f"{name}.png"))


class CommandFailed(Exception):
    pass


def start_window(home, workdir, extra_env=None):
    """Starts the window through WebKitWebDriver, in `workdir` with HOME=`home`."""
    require_display()
    if not shutil.which("WebKitWebDriver"):
        pytest.skip("WebKitWebDriver is not installed")
    # WebKitWebDriver starts the binary itself; a wrapper gives it our folder and HOME.
    launcher = workdir.parent / f"launch-{workdir.name}.sh"
    launcher.write_text(f"#!/bin/sh\ncd '{workdir}' || exit 1\nexport HOME='{home}'\nexec '{SIM}' \"$@\"\n")
    launcher.chmod(0o755)
    options = Options()
    options.binary_location = str(launcher)
    options.add_argument("--automation")
    options.set_capability("browserName", APP_NAME)
    service = Service(executable_path=shutil.which("WebKitWebDriver"), env={**sim_env(home), **(extra_env or {})},
                      log_path=str(workdir.parent / f"webdriver-{workdir.name}.log"))
    driver = webdriver.Remote(command_executor=service_url(service), options=options)
    driver.__tavro_service = service
    driver.set_script_timeout(30)
    return driver


def service_url(service):
    service.start()
    return service.service_url


def stop_window(driver):
    try:
        driver.quit()
    finally:
        driver.__tavro_service.stop()


@pytest.fixture(scope="module")
def demo_folder(tmp_path_factory):
    """A working folder holding the demo firmware, and a private HOME."""
    root = tmp_path_factory.mktemp("e2e")
    home = root / "home"
    work = root / "work"
    home.mkdir()
    work.mkdir()
    for family, layout, size, name in DEMO_FIRMWARE:
        make_firmware(work, family, layout, size, name)
    return home, work


@pytest.fixture(scope="module")
def window(demo_folder):
    home, work = demo_folder
    driver = start_window(home, work)
    win = Window(driver, home, work)
    # The start-up sequence has run once the preferred firmware is shown.
    win.wait(lambda: win.js("return document.querySelectorAll('.fw-item').length") == len(DEMO_FIRMWARE),
             timeout=20, what="the firmware list")
    yield win
    stop_window(driver)


class Recorder:
    """A real HTTP server on 127.0.0.1 that answers a small page to anything and records each request."""

    def __init__(self):
        self.requests = []
        recorder = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                recorder.requests.append(self.path)
                body = b"<!DOCTYPE html><title>elsewhere</title><p>elsewhere</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_POST = do_GET

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.server.server_address[1]}{path}"

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def recorder():
    server = Recorder()
    yield server
    server.stop()
