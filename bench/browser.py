#!/usr/bin/python3
"""The browser mode's start and idle CPU, measured from outside, to be read beside the window's
(bench/window.py): `tavro-sim --browser --no-open` with the page in Debian's headless Chromium,
started once before the runs (a user's browser is already running).

    bench/browser.py SIM [--starts 7] [--idle 15] [--settle 5] [--json]

- start: process start -> the address printed, and -> the page's device screen showing the first
  frame in the browser (the screen image decoded: the page is served with the frame in it).
  Median of several starts, each in a fresh HOME and working folder. The CPU time the program used
  until then is printed too.
- idle CPU: user + system time over `--idle` seconds, from `--settle` s after the start-up sequence
  (clock face, simulator tab), of the program alone and of the program with every Chromium
  process, as % of one core.
Only 127.0.0.1 is contacted: the manifest URL is a closed loopback port, and Chromium runs without
its background services in a new, empty profile.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

sys.path.insert(0, str(Path(__file__).resolve().parent))
from window import closed_url, cpu_seconds, tree  # noqa: E402


def chromium(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", f"--user-data-dir={profile}", "--window-size=1600,1200"]:
        options.add_argument(flag)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def start_program(sim, home):
    env = dict(os.environ, HOME=str(home), TAVRO_MANIFEST_URL=closed_url())
    (home / "work").mkdir()
    started = time.perf_counter()
    proc = subprocess.Popen([str(sim), "--browser", "--no-open"], cwd=home / "work", env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    url = proc.stdout.readline().strip()
    return proc, url, started, time.perf_counter() - started


def stop_program(driver, proc):
    driver.get("about:blank")
    proc.terminate()
    proc.wait(timeout=20)


def wait(condition, timeout=60):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError("the page did not start")
        time.sleep(0.01)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sim")
    parser.add_argument("--starts", type=int, default=7)
    parser.add_argument("--idle", type=float, default=15)
    parser.add_argument("--settle", type=float, default=5)
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    sim = Path(args.sim).resolve()

    with tempfile.TemporaryDirectory(prefix="tavro-browser-bench-") as tmp:
        driver = chromium(Path(tmp) / "profile")
        browser_pid = driver.service.process.pid
        proc = None
        try:
            address, shown, shown_cpu = [], [], []
            for i in range(args.starts):
                home = Path(tmp) / f"home-{i}"
                home.mkdir()
                proc, url, started, printed = start_program(sim, home)
                driver.get(url)
                wait(lambda: driver.execute_script(
                    "const s = document.getElementById('screen'); return !!s && s.complete && s.naturalWidth > 0"))
                shown.append(time.perf_counter() - started)
                shown_cpu.append(cpu_seconds([proc.pid]))
                address.append(printed)
                if i < args.starts - 1:
                    stop_program(driver, proc)
            # The last start stays for the idle measurement.
            wait(lambda: driver.execute_script("return document.documentElement.dataset.startup") == "done")
            time.sleep(args.settle)
            browser = tree(browser_pid)
            own_before, all_before = cpu_seconds([proc.pid]), cpu_seconds(browser + [proc.pid])
            t0 = time.monotonic()
            time.sleep(args.idle)
            wall = time.monotonic() - t0
            own = 100 * (cpu_seconds([proc.pid]) - own_before) / wall
            together = 100 * (cpu_seconds(tree(browser_pid) + [proc.pid]) - all_before) / wall
            stop_program(driver, proc)
        finally:
            driver.quit()
            # A start that failed leaves its program serving: it must not outlive the measurement.
            if proc and proc.poll() is None:
                proc.terminate()
                proc.wait(timeout=20)

    m = statistics.median
    figures = {"address_s": m(address), "start_s": m(shown), "start_cpu_s": m(shown_cpu),
               "idle_cpu_percent": own, "idle_cpu_with_browser_percent": together}
    if args.json:
        print(json.dumps(figures))
    else:
        for name, value in figures.items():
            print(f"{name:32} {value:.4g}")


if __name__ == "__main__":
    main()
