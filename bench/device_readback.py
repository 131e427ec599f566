#!/usr/bin/python3
"""The real esptool 5 reading 1 MiB back from `tavro-sim device`, over rfc2217:// and over socket://
(the same device, interleaved rounds): wall time of each and their ratio.

    bench/device_readback.py [--build build/default] [--rounds 3] [--size 1048576]

esptool 5 comes from build/esptool-5 (scripts/install-deps). Only loopback is contacted.
"""
import argparse
import json
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def read_back(esptool_python, url, size, out):
    start = time.monotonic()
    done = subprocess.run([str(esptool_python), "-m", "esptool", "--chip", "esp32s3", "--port", url,
                           "read-flash", "0x0", str(size), str(out)], capture_output=True, text=True)
    wall = time.monotonic() - start
    if done.returncode != 0:
        raise RuntimeError(f"esptool failed on {url}: {done.stdout}{done.stderr}")
    return wall


def readback_figures(sim, esptool_python, rounds, size=1 << 20):
    """Medians of the read-back's wall time over each link, in seconds."""
    device = subprocess.Popen([str(sim), "device", "--size", "4M"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        socket_url = device.stdout.readline().strip()
        rfc2217_url = device.stdout.readline().strip()
        walls = {"socket": [], "rfc2217": []}
        with tempfile.TemporaryDirectory() as tmp:
            for _ in range(rounds):
                for name, url in (("rfc2217", rfc2217_url), ("socket", socket_url)):
                    walls[name].append(read_back(esptool_python, url, size, Path(tmp) / f"{name}.bin"))
    finally:
        device.stdin.close()
        device.wait(timeout=20)
    m = statistics.median
    return {"rfc2217_s": m(walls["rfc2217"]), "socket_s": m(walls["socket"]),
            "ratio": m(walls["rfc2217"]) / m(walls["socket"])}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build" / "default"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--size", type=int, default=1 << 20)
    args = parser.parse_args()
    figures = readback_figures(Path(args.build) / "tavro-sim", ROOT / "build" / "esptool-5" / "bin" / "python",
                               args.rounds, args.size)
    print(json.dumps(figures))


if __name__ == "__main__":
    sys.exit(main())
