#!/usr/bin/python3
"""The look at a device, against esptool alone, on the same virtual device (`tavro-sim device` over
socket://, a two-slot flash with OTA data):

- `tavro-sim probe --port P` (chip, security, MAC, flash id, partition table, OTA data, the heads
  of the app slots: one esptool session) against `esptool flash-id` (goal: at most 1.5x);
- a real app-mode flash (`tavro-sim flash --mode app`) with `--backup` against one without: the
  ratio is the price of reading back what is about to be overwritten (esptool's read).

    bench/device_probe.py [--build build/default] [--rounds 3]

esptool 5 comes from build/esptool-5 (scripts/install-deps). Only loopback is contacted.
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

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))
import make_firmware  # noqa: E402
import make_flash  # noqa: E402


def timed(command, env):
    start = time.monotonic()
    done = subprocess.run(command, env=env, capture_output=True, text=True)
    wall = time.monotonic() - start
    if done.returncode != 0:
        raise RuntimeError(f"{command[1]} failed: {done.stdout}\n{done.stderr}")
    return wall


def figures(sim, esptool_python, rounds):
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        flash = tmp / "flash.bin"
        flash.write_bytes(make_flash.build(select=1))
        app = tmp / "clock.bin"
        app.write_bytes(make_firmware.build("clock", size=192 * 1024))
        # The program's python3 is the one of esptool 5's environment; its data stays in tmp.
        bin_dir = tmp / "bin"
        bin_dir.mkdir()
        (bin_dir / "python3").write_text(f"#!/bin/sh\nexec '{esptool_python}' \"$@\"\n")
        (bin_dir / "python3").chmod(0o755)
        env = dict(os.environ, PATH=f"{bin_dir}{os.pathsep}{os.environ['PATH']}", HOME=str(tmp),
                   XDG_CONFIG_HOME=str(tmp / "xdg"), XDG_CACHE_HOME=str(tmp / "xdg"), NO_COLOR="1")
        device = subprocess.Popen([str(sim), "device", "--flash", str(flash), "--size", "4M"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            url = device.stdout.readline().strip()
            probe, flash_id, plain, backed_up = [], [], [], []
            for _ in range(rounds):
                probe.append(timed([str(sim), "probe", "--port", url], env))
                flash_id.append(timed([str(esptool_python), "-m", "esptool", "--port", url, "flash-id"], env))
                plain.append(timed([str(sim), "flash", str(app), "--port", url, "--mode", "app"], env))
                backed_up.append(timed([str(sim), "flash", str(app), "--port", url, "--mode", "app", "--backup"], env))
        finally:
            device.stdin.close()
            device.wait(timeout=20)
    m = statistics.median
    return {"probe_s": m(probe), "flash_id_s": m(flash_id), "probe_ratio": m(probe) / m(flash_id),
            "flash_s": m(plain), "flash_backup_s": m(backed_up), "backup_ratio": m(backed_up) / m(plain)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build" / "default"))
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    print(json.dumps(figures(Path(args.build) / "tavro-sim", ROOT / "build" / "esptool-5" / "bin" / "python",
                             args.rounds)))


if __name__ == "__main__":
    main()
