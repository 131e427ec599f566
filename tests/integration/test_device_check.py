"""A real write with eyes open: the program looks at the device first (device_probe and the look
before each write), refuses what a device's security state makes unsafe, backs up what it is about
to overwrite and can restore it, makes the device boot what was written (erasing an OTA data that
selects another slot) and writes the copy of the image it took at the start.

The real esptool 4 and 5 run against the program's virtual device; the security states (which the
virtual device does not take yet) come from the stand-in esptool (tests/standins/esptool/cmds.py),
whose device answers GET_SECURITY_INFO as ESPTOOL_STANDIN_SECURITY says."""
import hashlib
import json
import os
import random
import stat
import struct
import subprocess
import sys
import time
import zlib

import pytest

from conftest import (ESPTOOL_MAJORS, SOURCE_DIR, data_folder, poll_until_done, program_env, run_sim,
                      sim_command)

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_firmware  # noqa: E402

STANDINS = os.path.join(SOURCE_DIR, "tests", "standins")
OTADATA, SLOTS, SLOT_SIZE = 0xD000, (0x10000, 0x110000), 0x100000
MAC = "02:54:41:56:52:4f"


def ota_entry(seq):
    """One otadata entry: sequence, 20 bytes of label, state, CRC-32 of the sequence's bytes."""
    return struct.pack("<I20sII", seq, b"\xFF" * 20, 0xFFFFFFFF, zlib.crc32(struct.pack("<I", seq), 0xFFFFFFFF))


def two_slot_flash(select, slots=("audio", "word")):
    """A device that updated itself over the air: bootloader, a table with otadata and two OTA
    slots, an app in each, and otadata selecting slot `select`."""
    entry = make_firmware.partition_entry
    rows = (entry(1, 2, 0x9000, 0x4000, "nvs") + entry(1, 0, OTADATA, 0x2000, "otadata")
            + entry(1, 1, 0xF000, 0x1000, "phy_init") + entry(0, 0x10, SLOTS[0], SLOT_SIZE, "ota_0")
            + entry(0, 0x11, SLOTS[1], SLOT_SIZE, "ota_1"))
    rows += b"\xEB\xEB" + b"\xFF" * 14 + hashlib.md5(rows).digest()
    flash = bytearray(b"\xFF" * (SLOTS[1] + SLOT_SIZE))
    boot = make_firmware.bootloader(random.Random(3))
    flash[:len(boot)] = boot
    flash[0x8000:0x8000 + len(rows)] = rows
    flash[OTADATA:OTADATA + 32] = ota_entry(select + 1)
    for at, family in zip(SLOTS, slots):
        app = make_firmware.build(family, size=0x9000)
        flash[at:at + len(app)] = app
    return bytes(flash)


@pytest.mark.parametrize("major", ESPTOOL_MAJORS)
def test_the_card_tells_chip_security_partitions_and_the_app_otadata_boots(sims, sim_env, tmp_path, device, major):
    url, _ = device(two_slot_flash(select=1))
    env = program_env(sim_env, tmp_path, major)
    sim = sims(env)
    card = sim.call("device_probe", {"port": url})
    assert {k: card[k] for k in ("port", "chip", "revision", "mac", "flash_size", "security", "boot_slot")} == {
        "port": url, "chip": "ESP32-S3", "revision": "v0.2", "mac": MAC, "flash_size": 4 * 1024 * 1024,
        "security": {"secure_boot": False, "flash_encryption": False, "secure_download": False},
        "boot_slot": "ota_1"}
    assert [(p["label"], p["type"], p["subtype"], p["offset"], p["size"]) for p in card["partitions"]] == [
        ("nvs", "data", "nvs", 0x9000, 0x4000), ("otadata", "data", "ota", OTADATA, 0x2000),
        ("phy_init", "data", "phy", 0xF000, 0x1000), ("ota_0", "app", "ota_0", SLOTS[0], SLOT_SIZE),
        ("ota_1", "app", "ota_1", SLOTS[1], SLOT_SIZE)]
    app = card["running_app"]
    assert (app["project"], app["version"], app["idf_ver"]) == ("tavro_words", "1.2.0", "v5.1.2")
    assert app["elf_sha256"] == hashlib.sha256(b"tavro_words").hexdigest()

    # The command line shows the same card.
    shown = run_sim("probe", "--port", url, "--json", env=env)
    assert shown.returncode == 0, shown.stderr
    assert json.loads(shown.stdout) == card
    text = run_sim("probe", "--port", url, env=env)
    assert "ota_1" in text.stdout and "tavro_words 1.2.0" in text.stdout and MAC in text.stdout


def test_a_device_that_does_not_answer_fails_the_probe_in_chinese(sims, sim_env, tmp_path):
    proc = subprocess.Popen(sim_command() + ["device", "--fault", "no-sync"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    try:
        url = proc.stdout.readline().strip()
        sim = sims(program_env(sim_env, tmp_path, 5))
        error = sim.fails("device_probe", {"port": url})
        assert error.startswith("读取设备信息失败：") and "Failed to connect" in error and "BOOT" in error, error
    finally:
        proc.stdin.close()
        proc.wait(timeout=10)


def backups_of(sim, home):
    return data_folder(os.path.dirname(sim.proc.args[0]), home) / "backups"


def region(data, at, size):
    return data[at:at + size]


@pytest.mark.parametrize("major", ESPTOOL_MAJORS)
def test_backup_then_app_flash_over_ota_1_boots_the_new_app_and_the_backup_restores(sims, sim_env, home, tmp_path,
                                                                                    device, major):
    before = two_slot_flash(select=1)
    url, flash_file = device(before)
    clock = tmp_path / "clock.bin"
    clock.write_bytes(make_firmware.build("clock"))
    sim = sims(program_env(sim_env, tmp_path, major))

    sim.call("flash_start_real", {"path": str(clock), "port": url, "mode": "app", "backup": True})
    done = poll_until_done(sim, limit=120)
    assert done["ok"], done["logs"]
    assert done["boot"] == "设备将启动：tavro_clock 1.2.0（ota_0）" and done["boot"] in done["logs"]
    erase = [line for line in done["logs"] if line.startswith("设备的 otadata 选择了 ota_1（0x110000）")]
    assert len(erase) == 1, done["logs"]
    after = flash_file.read_bytes()
    assert region(after, SLOTS[0], clock.stat().st_size) == clock.read_bytes()
    assert region(after, OTADATA, 0x2000) == b"\xFF" * 0x2000

    # The backup holds exactly what the write replaced, each region and its record on disk, owner only.
    backup_id = done["backup"]
    folder = backups_of(sim, home) / backup_id
    assert backup_id.startswith("02-54-41-56-52-4f/")
    size = clock.stat().st_size
    assert (folder / "0x00010000.bin").read_bytes() == region(before, SLOTS[0], size)
    assert (folder / "0x0000d000.bin").read_bytes() == region(before, OTADATA, 0x2000)
    record = json.loads((folder / "backup.json").read_text())
    assert (record["chip"], record["mac"], record["reason"]) == ("ESP32-S3", MAC, "clock.bin")
    assert [(r["offset"], r["size"], r["sha256"]) for r in record["regions"]] == [
        (SLOTS[0], size, hashlib.sha256(region(before, SLOTS[0], size)).hexdigest()),
        (OTADATA, 0x2000, hashlib.sha256(region(before, OTADATA, 0x2000)).hexdigest())]
    assert record["regions"][0]["app"]["project"] == "tavro_study"
    for path in [folder, *folder.iterdir()]:
        assert stat.S_IMODE(path.stat().st_mode) & 0o077 == 0, path
    assert [b["id"] for b in sim.call("backup_list", {"mac": MAC})] == [backup_id]

    sim.call("backup_restore", {"id": backup_id, "port": url})
    restored = poll_until_done(sim, limit=120)
    assert restored["ok"], restored["logs"]
    assert "读回校验通过：2 个区域与备份一致" in restored["logs"]
    assert flash_file.read_bytes()[:len(before)] == before
    assert sim.call("device_probe", {"port": url})["boot_slot"] == "ota_1"

    assert sim.call("backup_delete", {"id": backup_id}) == {"deleted": backup_id}
    assert sim.call("backup_list", {}) == [] and not folder.exists()


BAD_IDS = ["../../etc", "02-54-41-56-52-4f/../../x", "02-54-41-56-52-4f", "/tmp/x", "02-54-41-56-52-4f/20261218T023300Z/..",
           "02-54-41-56-52-4F/20261218T023300Z", "02-54-41-56-52-4f\\20261218T023300Z", ""]


def test_a_backup_id_is_checked_never_joined_raw(headless):
    for bad in BAD_IDS:
        assert headless.fails("backup_restore", {"id": bad, "port": "socket://127.0.0.1:9"}) == "备份编号无效", bad
        assert headless.fails("backup_delete", {"id": bad}) == "备份编号无效", bad


def test_a_backup_that_fails_writes_nothing(sims, sim_env, home, tmp_path, device):
    before = two_slot_flash(select=0)
    url, flash_file = device(before)
    sim = sims(program_env(sim_env, tmp_path, 5))
    # The backups folder cannot be made: a file stands where it goes.
    backups = backups_of(sim, home)
    backups.parent.mkdir(parents=True, exist_ok=True)
    backups.write_text("not a folder")
    clock = tmp_path / "clock.bin"
    clock.write_bytes(make_firmware.build("clock"))
    sim.call("flash_start_real", {"path": str(clock), "port": url, "mode": "app", "backup": True})
    done = poll_until_done(sim, limit=120)
    assert done["failed"] and done["hint"].startswith("备份失败，未写入任何内容："), done["logs"]
    assert not any(line.startswith("Writing at") for line in done["logs"])
    assert flash_file.read_bytes()[:len(before)] == before


def test_what_is_written_is_the_image_as_it_was_at_the_start(sims, sim_env, home, tmp_path, device):
    """The file is replaced right after each start: the device gets the start's bytes, and the
    station's records name their digest."""
    merged = make_firmware.build("word", layout="merged", size=0x10000 + 0x8000)
    other = make_firmware.build("clock", layout="merged", size=0x10000 + 0x8000)
    image = tmp_path / "image.bin"
    sim = sims(program_env(sim_env, tmp_path, 5))

    url, flash_file = device(b"")
    image.write_bytes(merged)
    sim.call("flash_start_real", {"path": str(image), "port": url, "mode": "full"})
    image.write_bytes(other)
    assert poll_until_done(sim, limit=120)["ok"]
    assert flash_file.read_bytes()[:len(merged)] == merged

    urls = [device(b"") for _ in range(2)]
    image.write_bytes(merged)
    sim.call("station_start", {"path": str(image), "ports": [u for u, _ in urls], "mode": "full", "backup": True})
    image.write_bytes(other)
    end = time.monotonic() + 120
    while (view := sim.call("station_status"))["running"]:
        assert time.monotonic() < end
        time.sleep(0.2)
    assert [d["state"] for d in view["devices"]] == ["ok", "ok"], view
    assert view["sha256"] == hashlib.sha256(merged).hexdigest()
    for (_, path), shown in zip(urls, view["devices"]):
        assert path.read_bytes()[:len(merged)] == merged
        # the station backed each device up first (an erased flash, but its own)
        assert shown["backup"] and (backups_of(sim, home) / shown["backup"] / "backup.json").exists()
    log = data_folder(os.path.dirname(sim.proc.args[0]), home) / "station-log.jsonl"
    records = [json.loads(line) for line in log.read_text().splitlines()]
    assert {r["sha256"] for r in records} == {hashlib.sha256(merged).hexdigest()}


def standin_env(sim_env, tmp_path, security):
    folder = tmp_path / "python-bin"
    folder.mkdir(exist_ok=True)
    if not (folder / "python3").exists():
        (folder / "python3").symlink_to("/usr/bin/python3")
    env = {k: v for k, v in sim_env.items() if not k.startswith("ESPTOOL_STANDIN_")}
    env.update(PATH=str(folder) + os.pathsep + env.get("PATH", ""), PYTHONPATH=STANDINS,
               ESPTOOL_STANDIN_FLASH=str(tmp_path / "device-flash.bin"), ESPTOOL_STANDIN_SECURITY=security)
    return env


# security state (flags, SPI_BOOT_CRYPT_CNT, secure download), mode, the refusal or None
GATE = {
    "secure-download": ("0,0,1", "full", "secure_download"),
    "secure-download-app": ("0,0,1", "app", "secure_download"),
    "flash-encryption": ("0,1,0", "app", "flash_encryption"),
    "flash-encryption-off-again": ("0,3,0", "app", None),
    "secure-boot-full": ("1,0,0", "full", "secure_boot"),
    "secure-boot-app": ("1,0,0", "app", None),
}


@pytest.mark.parametrize("case", sorted(GATE))
def test_the_security_gate_refuses_until_forced(sims, sim_env, tmp_path, case):
    security, mode, refusal = GATE[case]
    firmware = tmp_path / "fw.bin"
    firmware.write_bytes(make_firmware.build("word", layout="merged" if mode == "full" else "app",
                                             size=0x10000 + 0x4000 if mode == "full" else None))
    sim = sims(standin_env(sim_env, tmp_path, security))
    card = sim.call("device_probe", {"port": "/dev/ttyACM0"})
    flags, crypt, sdm = (int(x) for x in security.split(","))
    assert card["security"] == {"secure_boot": bool(flags & 1), "flash_encryption": bin(crypt).count("1") % 2 == 1,
                                "secure_download": bool(sdm)}
    request = {"path": str(firmware), "port": "/dev/ttyACM0", "mode": mode}
    sim.call("flash_start_real", request)
    done = poll_until_done(sim)
    device_flash = tmp_path / "device-flash.bin"
    if refusal is None:
        assert done["ok"] and done["refusal"] == "", done["logs"]
        return
    assert done["failed"] and done["refusal"] == refusal, done["logs"]
    assert "强制" in done["hint"] and done["hint"] in done["logs"]
    assert not device_flash.exists(), "something was written"
    if refusal == "secure_download":
        assert "无法读回" in done["hint"]

    sim.call("flash_start_real", {**request, "force": True})
    forced = poll_until_done(sim)
    assert forced["ok"], forced["logs"]
    assert any(line.startswith("已强制继续：") for line in forced["logs"])
    assert device_flash.exists()
    if refusal == "secure_download":
        assert "安全下载模式下无法读回：未能确认设备将启动哪个应用" in forced["logs"]


# the virtual device's eFuses: its flag, the refusal a full write of a merged image meets
SECURED = {"--secure-boot": "secure_boot", "--flash-encryption": "flash_encryption",
           "--secure-download": "secure_download"}


@pytest.mark.parametrize("flag", sorted(SECURED))
def test_a_secured_virtual_device_is_seen_and_refused_with_the_real_esptool(sims, sim_env, tmp_path, flag):
    flash = tmp_path / "secured.bin"
    flash.write_bytes(b"\xFF" * (4 * 1024 * 1024))
    proc = subprocess.Popen(sim_command() + ["device", "--flash", str(flash), "--size", "4M", flag],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        url = proc.stdout.readline().strip()
        sim = sims(program_env(sim_env, tmp_path, 5))
        card = sim.call("device_probe", {"port": url})
        assert [k for k, on in card["security"].items() if on] == [SECURED[flag]], card
        merged = tmp_path / "merged.bin"
        merged.write_bytes(make_firmware.build("word", layout="merged", size=0x10000 + 0x4000))
        sim.call("flash_start_real", {"path": str(merged), "port": url, "mode": "full"})
        done = poll_until_done(sim, limit=120)
        assert done["failed"] and done["refusal"] == SECURED[flag], done["logs"]
        assert not any(line.startswith("Writing at") for line in done["logs"])
        assert flash.read_bytes() == b"\xFF" * (4 * 1024 * 1024)
    finally:
        proc.stdin.close()
        proc.wait(timeout=10)
