#!/usr/bin/python3
"""The real esptool 5 writing a 4 MiB merged image into `tavro-sim device`: wall time, and the
device's CPU time as a share of esptool's (goal: at most 10 %, so the device is never the
bottleneck).

    bench/device_flash.py [--build build/default] [--rounds 3]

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


def cpu_seconds(pid):
    """User + system CPU time of a running process, from /proc."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def one_flash(sim, esptool_python, image):
    device = subprocess.Popen([str(sim), "device"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        url = device.stdout.readline().strip()
        before = cpu_seconds(device.pid)
        start = time.monotonic()
        flash = subprocess.Popen([str(esptool_python), "-m", "esptool", "--chip", "esp32s3", "--port", url,
                                  "write-flash", "0x0", str(image)], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True)
        _, status, usage = os.wait4(flash.pid, 0)
        wall = time.monotonic() - start
        device_cpu = cpu_seconds(device.pid) - before
        if status != 0:
            raise RuntimeError(f"esptool failed: {flash.stderr.read()}")
        return wall, usage.ru_utime + usage.ru_stime, device_cpu
    finally:
        device.stdin.close()
        device.wait(timeout=20)


def flash_figures(sim, esptool_python, rounds):
    """Medians of the wall time, esptool's CPU time and the device's, in seconds."""
    with tempfile.TemporaryDirectory() as tmp:
        image = Path(tmp) / "merged.bin"
        image.write_bytes(make_firmware.build("word", layout="merged", size=4 * 1024 * 1024))
        runs = [one_flash(sim, esptool_python, image) for _ in range(rounds)]
    m = statistics.median
    wall, esptool_cpu, device_cpu = (m(r[i] for r in runs) for i in range(3))
    return {"wall_s": wall, "esptool_cpu_s": esptool_cpu, "device_cpu_s": device_cpu,
            "device_share": device_cpu / esptool_cpu}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build" / "default"))
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    figures = flash_figures(Path(args.build) / "tavro-sim", ROOT / "build" / "esptool-5" / "bin" / "python",
                            args.rounds)
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
