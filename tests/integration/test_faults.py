"""Faults from outside: the program killed while it saves, files that vanish or cannot be
read, and a very large firmware file."""
import json
import os
import pathlib
import random
import shutil
import signal
import struct
import subprocess
import sys
import time

import conftest
from conftest import SIM, SOURCE_DIR, Headless

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_firmware  # noqa: E402

CONFIG_KEYS = ["auto_update", "auto_install", "target_id", "port"]


def settings(n):
    return {"autoUpdate": n % 2 == 0, "autoInstall": n % 3 == 0, "targetId": f"fw-{n}" + "词" * (n % 5),
            "port": f"/dev/ttyUSB{n % 10}"}


def as_file(args):
    return {"auto_update": args["autoUpdate"], "auto_install": args["autoInstall"],
            "target_id": args["targetId"], "port": args["port"]}


def one_answer(program, cwd, env, cmd, args=None):
    request = json.dumps({"id": 1, "cmd": cmd, "args": args or {}}, ensure_ascii=False)
    done = subprocess.run([str(program), "--headless"], cwd=cwd, env=env, input=request + "\n",
                          capture_output=True, text=True, encoding="utf-8", timeout=60)
    return json.loads(done.stdout)


def test_settings_survive_a_kill_at_any_moment(tmp_path, sim_env):
    """SIGKILL while upgrade_set_config writes over and over: the file always parses and holds
    one whole set of settings that was asked for, and the next start reads it."""
    program = tmp_path / "program"
    program.mkdir()
    shutil.copy2(SIM, program / "tavro-sim")
    data = conftest.data_folder(program, pathlib.Path(sim_env["HOME"]))
    config = data / "upgrade-config.json"
    rng = random.Random(9)
    asked = []
    for round in range(30):
        proc = subprocess.Popen([str(program / "tavro-sim"), "--headless"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=tmp_path, env=sim_env)
        # Up and reading before the writes begin, so that the kill lands among them.
        proc.stdin.write(b'{"id": "up", "cmd": "upgrade_status", "args": {}}\n')
        proc.stdin.flush()
        assert b'"up"' in proc.stdout.readline()
        lines = []
        for i in range(40):
            args = settings(round * 100 + i)
            asked.append(as_file(args))
            lines.append(json.dumps({"id": i, "cmd": "upgrade_set_config", "args": args}, ensure_ascii=False))
        proc.stdin.write(("\n".join(lines) + "\n").encode())
        proc.stdin.flush()
        time.sleep(rng.uniform(0, 0.03))
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        proc.stdin.close()
        proc.stdout.close()
        if not config.exists():
            continue  # killed before the first write ended
        saved = json.loads(config.read_text(encoding="utf-8"))
        assert list(saved) == CONFIG_KEYS
        assert saved in asked, saved

    assert config.exists(), "no write finished in any round"
    saved = json.loads(config.read_text(encoding="utf-8"))
    answer = one_answer(program / "tavro-sim", tmp_path, sim_env, "upgrade_status")
    assert answer["ok"] and answer["result"]["config"] == saved
    # A kill may leave the temporary file of an unfinished write; nothing else appears.
    assert {p.name for p in data.iterdir()} - {"tavro-sim", "upgrade-config.json"} <= {
        p.name for p in data.iterdir() if p.name.startswith(".upgrade-config.json.")}


def test_a_file_that_vanishes_after_listing_fails_to_load_and_changes_nothing(headless, workdir):
    (workdir / "clock.bin").write_bytes(make_firmware.build("clock"))
    (workdir / "word.bin").write_bytes(make_firmware.build("word"))
    assert [e["name"] for e in headless.call("list_firmware")] == ["clock.bin", "word.bin"]
    loaded = headless.call("load_firmware", {"path": str(workdir / "clock.bin")})
    assert loaded["kind"] == "clock"

    (workdir / "word.bin").unlink()
    error = headless.fails("load_firmware", {"path": str(workdir / "word.bin")})
    assert error == "读取失败: No such file or directory"
    view = headless.call("tick")
    assert view["kind"] == "clock" and view["firmware"]["name"] == "clock.bin"
    assert [e["name"] for e in headless.call("list_firmware")] == ["clock.bin"]


def test_unreadable_folders_and_entries_are_skipped(headless, home, workdir):
    """The tests run as root, for whom no permission bit keeps a folder shut: a folder that
    is a loop of links cannot be opened by anyone."""
    tavro = home / "Kerfen" / "Tavro"
    tavro.parent.mkdir(parents=True)
    os.symlink(tavro, tavro)  # ELOOP on every open
    (workdir / "good.bin").write_bytes(make_firmware.build("audio"))
    os.symlink(workdir / "loop.bin", workdir / "loop.bin")
    (workdir / "folder.bin").mkdir()
    os.symlink(workdir / "missing-target", workdir / "dangling.bin")
    listed = headless.call("list_firmware")
    assert [e["name"] for e in listed] == ["good.bin"]
    assert listed[0]["kind"] == "audio"
    assert headless.fails("load_firmware", {"path": str(workdir / "loop.bin")}).startswith("读取失败: ")
    assert headless.fails("load_firmware", {"path": str(workdir / "folder.bin")}) == "读取失败: Is a directory"


def big_firmware(path, size):
    """One application image whose single segment fills `size` bytes: binary filler with the
    word carousel's texts here and there, as a real image has."""
    block = bytearray(random.Random(5).randbytes(65536))
    for at in range(0, len(block), 8192):
        text = b"tavro GET http://127.0.0.1/api/dict/favs vondrel WiFi U1 word run\x00"
        block[at:at + len(text)] = text
    body_len = size - 24 - 8
    header = bytes([0xE9, 1, 2, 0x20]) + struct.pack("<I", 0x40375A3C) + bytes([0xEE, 0, 0, 0, 9, 0]) + bytes(10)
    with open(path, "wb") as out:
        out.write(header + struct.pack("<II", 0x3C000020, body_len))
        left = body_len
        while left:
            piece = block[:min(left, len(block))]
            out.write(piece)
            left -= len(piece)


def test_a_200_mb_firmware_loads_with_memory_bounded_by_its_size(workdir):
    size = 200 * 1024 * 1024
    path = workdir / "huge.bin"
    big_firmware(path, size)
    # The peak resident size of the inspect run alone, measured by a small parent of its own.
    measure = ("import resource, subprocess, sys\n"
               "done = subprocess.run(sys.argv[1:], capture_output=True, text=True)\n"
               "print(done.returncode)\n"
               "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
               "sys.stdout.write(done.stdout)\n")
    env = dict(os.environ)
    # The sanitizers' own bookkeeping would be measured too; quarantine is the big part.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
    done = subprocess.run(["/usr/bin/python3", "-c", measure, SIM, "inspect", str(path), "--json"],
                          capture_output=True, text=True, timeout=600, env=env)
    code, peak_kib, out = done.stdout.split("\n", 2)
    assert code == "0", done.stdout + done.stderr
    described = json.loads(out)
    described = described[0] if isinstance(described, list) else described
    assert described["size"] == size
    assert described["kind"] == "word"
    peak = int(peak_kib) * 1024
    print(f"peak RSS {peak / 2**20:.0f} MiB for a {size / 2**20:.0f} MiB file")
    assert peak < 3 * size, f"peak RSS {peak / 2**20:.0f} MiB"
