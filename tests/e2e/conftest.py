"""Drives the real simulator window under Xvfb through WebKitWebDriver.

The window runs with --automation; WebKitWebDriver starts it from the capabilities, and selenium
clicks and types in it like a person (presses of about 150 ms). Screenshots go to TAVRO_E2E_ARTIFACTS.

Every program a test starts is a private copy (the binary and its window module, in a temporary
folder), so the settings, download cache and firmware a build keeps beside itself never reach a
test; and every window is given its manifest URL (a closed loopback port unless the test serves one).
"""
import http.server
import os
import pathlib
import shlex
import shutil
import socket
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
WINDOW_MODULE = "libtavro-window.so"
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


_closed_port = None


def closed_manifest_url():
    """A manifest URL on a loopback port that refuses every connection. The socket stays bound (never
    listening) for the whole run, so nothing else can take the port in between."""
    global _closed_port
    if _closed_port is None:
        _closed_port = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        _closed_port.bind(("127.0.0.1", 0))
    return f"http://127.0.0.1:{_closed_port.getsockname()[1]}/tavro/firmware.json"


def copy_program(folder):
    """A private copy of the program and of the window module it loads from its own folder first."""
    folder.mkdir(parents=True, exist_ok=True)
    built = pathlib.Path(SIM)
    shutil.copy2(built, folder / built.name)
    shutil.copy2(built.parent / WINDOW_MODULE, folder / WINDOW_MODULE)
    return folder / built.name


def sim_env(home):
    env = dict(os.environ)
    env["HOME"] = str(home)
    # Settings and cache in one user folder when the program's own is not used (run as root).
    env["XDG_CONFIG_HOME"] = env["XDG_CACHE_HOME"] = str(home / ".config")
    env["TAVRO_MANIFEST_URL"] = closed_manifest_url()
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

    def wait_started(self, timeout=60):
        """The page's start-up sequence is over: first firmware shown, port lists answered, first
        manifest refresh ended (the page marks its document then)."""
        self.wait(lambda: self.js("return document.documentElement.dataset.startup") == "done", timeout,
                  "the start-up sequence")

    def wait_for_polls(self, element_id="key-text", count=2):
        """Waits until the page's poll has drawn `count` views asked for after this call. A poll writes
        a text only when it differs, so a stale text put into an element it writes every time (the
        simulator's key line by default, the upgrade tab's count with "up-count") is put back by the
        next one; the second restore comes from a poll started after the first."""
        for _ in range(count):
            self.js("document.getElementById(arguments[0]).textContent = '(poll pending)'", element_id)
            self.wait(lambda: self.text(element_id) != "(poll pending)", what=f"a poll to redraw #{element_id}")

    def wait_text(self, element_id, expected, timeout=10):
        self.wait(lambda: self.text(element_id) == expected, timeout,
                  f"#{element_id} == {expected!r} (is {self.text(element_id)!r})")

    def press(self, element):
        """Scrolled into sight as a person would, then mouse down, ~150 ms, mouse up: a person's click."""
        if isinstance(element, str):
            element = self.el(element)
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'nearest'})", element)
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


def start_window(home, workdir, extra_env=None, program=None):
    """Starts the window through WebKitWebDriver, in `workdir` with HOME=`home`, from `program` (a
    private copy, made beside `workdir` when none is given). `extra_env` adds to the environment; the
    manifest URL is a closed loopback port unless it names one."""
    require_display()
    if not shutil.which("WebKitWebDriver"):
        pytest.skip("WebKitWebDriver is not installed")
    if program is None:
        program = copy_program(workdir.parent / f"program-{workdir.name}")
    # WebKit tells a WebDriver double click by the time between the presses as the window handles
    # them; on a loaded machine that can pass GTK's 400 ms. GTK's settings in the private HOME
    # allow two seconds.
    gtk_settings = home / ".config" / "gtk-3.0" / "settings.ini"
    gtk_settings.parent.mkdir(parents=True, exist_ok=True)
    gtk_settings.write_text("[Settings]\ngtk-double-click-time=2000\n")
    env = {**sim_env(home), **(extra_env or {})}
    # WebKitWebDriver starts the binary itself; a wrapper gives it our folder and environment, and
    # tells its process id (exec keeps it).
    pid_file = workdir.parent / f"pid-{workdir.name}"
    exports = "".join(f"export {key}={shlex.quote(str(value))}\n"
                      for key, value in {"HOME": home, "XDG_CONFIG_HOME": env["XDG_CONFIG_HOME"],
                                         "XDG_CACHE_HOME": env["XDG_CACHE_HOME"],
                                         "TAVRO_MANIFEST_URL": env["TAVRO_MANIFEST_URL"],
                                         **(extra_env or {})}.items())
    launcher = workdir.parent / f"launch-{workdir.name}.sh"
    launcher.write_text(f"#!/bin/sh\ncd {shlex.quote(str(workdir))} || exit 1\n{exports}"
                        f"echo $$ > {shlex.quote(str(pid_file))}\nexec {shlex.quote(str(program))} \"$@\"\n")
    launcher.chmod(0o755)
    options = Options()
    options.binary_location = str(launcher)
    options.add_argument("--automation")
    options.set_capability("browserName", APP_NAME)
    service = Service(executable_path=shutil.which("WebKitWebDriver"), env=env,
                      log_path=str(workdir.parent / f"webdriver-{workdir.name}.log"))
    driver = webdriver.Remote(command_executor=service_url(service), options=options)
    driver.__tavro_service = service
    driver.set_script_timeout(30)
    # The window module in use is the copy's own, never the build folder's.
    maps = pathlib.Path(f"/proc/{pid_file.read_text().strip()}/maps").read_text()
    assert str(pathlib.Path(program).parent / WINDOW_MODULE) in maps, "the window module is not the copy's"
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
    win.wait_started()
    assert win.js("return document.querySelectorAll('.fw-item').length") == len(DEMO_FIRMWARE)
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
