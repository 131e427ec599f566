"""Images of other ESP chips than the TAVRO's ESP32-S3, made by tools/make_firmware.py: what inspect
names (chip, regions of each chip's map, flash settings, the ESP32's bootloader at 0x1000) and what
the flash guard warns about before a flash."""
import json
import os
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR, run_sim

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_firmware  # noqa: E402

C3_WARNING = "警告：这是 ESP32-C3 的固件（芯片 id 5），TAVRO 是 ESP32-S3，刷入后无法运行"

# chip: (label, flash settings, revisions, application regions, bootloader regions)
CHIPS = {
    "esp32s3": ("ESP32-S3 (id 9)", "DIO, 4MB, 80m", "v0.0 to v0.99", ["DROM", "DRAM", "IRAM", "IROM"],
                ["DRAM", "IRAM", "IRAM"]),
    "esp32": ("ESP32 (id 0)", "DIO, 4MB, 40m", "v0.0 to v3.99", ["DROM", "DRAM", "IRAM", "IROM"],
              ["DIRAM_DRAM", "CACHE_APP", "IRAM"]),
    "esp32c3": ("ESP32-C3 (id 5)", "DIO, 4MB, 80m", "v0.3 to v1.99", ["DROM", "DRAM", "IRAM", "IROM"],
                ["DRAM", "IRAM", "IRAM"]),
    "esp32c6": ("ESP32-C6 (id 13)", "DIO, 4MB, 80m", "v0.0 to v0.99", ["DROM", "DRAM/IRAM", "DRAM/IRAM", "IROM"],
                ["DRAM/IRAM", "DRAM/IRAM", "DRAM/IRAM"]),
}


def write(folder, name, data):
    path = folder / name
    path.write_bytes(data)
    return str(path)


@pytest.mark.parametrize("chip", list(CHIPS))
def test_inspect_names_the_chip_its_regions_and_flash_settings(workdir, chip):
    label, flash, revisions, app_regions, boot_regions = CHIPS[chip]
    plain = write(workdir, "app.bin", make_firmware.build("word", "app", chip=chip))
    merged = write(workdir, "merged.bin", make_firmware.build("word", "merged", chip=chip))
    out = run_sim("inspect", "--json", "--details", plain, merged, cwd=workdir)
    assert out.returncode == 0, out.stderr
    plain_view, merged_view = json.loads(out.stdout)
    name = label.split(" (")[0]

    (app,) = plain_view["details"]["images"]
    assert [s["region"] for s in app["segments"]] == app_regions
    assert (app["chip_id"], app["chip_name"], app["flash"]["text"]) == (plain_view["images"][0]["chip_id"], name, flash)
    assert plain_view["details"]["esp32_bootloader"] is None
    assert plain_view["details"]["corrupt"] is False

    details = merged_view["details"]
    assert details["corrupt"] is False and merged_view["has_partition_table"] is True
    if chip == "esp32":
        # The ESP32's bootloader sits at 0x1000: in the details, not among the view's images.
        assert [image["base"] for image in merged_view["images"]] == [0x10000]
        boot = details["esp32_bootloader"]
        assert boot["base"] == 0x1000 and boot["chip_name"] == "ESP32"
        assert boot["checksum"]["status"] == "valid" and boot["digest"]["status"] == "valid"
        assert boot["bootloader_description"]["idf_ver"] == "v5.1.2"
        images = [boot, details["images"][0]]
    else:
        assert [image["base"] for image in merged_view["images"]] == [0, 0x10000]
        assert details["esp32_bootloader"] is None
        images = details["images"]
    assert [[s["region"] for s in image["segments"]] for image in images] == [boot_regions, app_regions]
    assert all(image["chip_name"] == name and image["flash"]["text"] == flash for image in images)

    text = run_sim("inspect", plain, merged, cwd=workdir)
    assert text.returncode == 0, text.stderr
    plain_text, merged_text = text.stdout.split("\n\n")
    for shown in (f"  chip:            {label}\n", f"    chip:          {label}, revision {revisions}\n",
                  f"    flash:         {flash}\n"):
        assert shown in plain_text and shown in merged_text, shown
    segment_regions = [line.rsplit(", ", 1)[1] for line in plain_text.splitlines() if "segment " in line]
    assert segment_regions == app_regions
    if chip == "esp32":
        assert "  ESP32 bootloader at 0x1000:\n" in merged_text


def test_flash_check_warns_before_a_wrong_flash_and_the_simulated_log_shows_it(headless, workdir):
    c3 = write(workdir, "c3-merged.bin", make_firmware.build("clock", "merged", chip="esp32c3"))
    s3_merged = write(workdir, "s3-merged.bin", make_firmware.build("clock", "merged"))
    s3_app = write(workdir, "s3-app.bin", make_firmware.build("clock", "app"))

    assert headless.call("flash_check", {"path": c3, "mode": "full"}) == {"chip": "ESP32-C3", "warnings": [C3_WARNING]}
    assert headless.call("flash_check", {"path": s3_merged, "mode": "full"}) == {"chip": "ESP32-S3", "warnings": []}
    assert headless.call("flash_check", {"path": s3_app, "mode": "app"}) == {"chip": "ESP32-S3", "warnings": []}
    (merged_in_app,) = headless.call("flash_check", {"path": s3_merged, "mode": "app"})["warnings"]
    assert "合并镜像" in merged_in_app and "0x10000" in merged_in_app
    (app_in_full,) = headless.call("flash_check", {"path": s3_app, "mode": "full"})["warnings"]
    assert "只含 app" in app_in_full and "覆盖 bootloader" in app_in_full
    # The same checks as the preview, nothing else.
    assert headless.fails("flash_check", {"path": c3, "mode": "APP"}) == "烧录模式只能是 full 或 app"
    assert headless.fails("flash_check", {"path": str(workdir / "nope.bin"), "mode": "app"}) == "固件文件不存在"

    view = headless.call("flash_start", {"path": c3, "port": "COM3", "mode": "full", "injectFault": False})
    assert view["logs"] == [C3_WARNING]
    # A file without warnings starts with an empty log, as before.
    headless.call("flash_abort")
    view = headless.call("flash_start", {"path": s3_merged, "port": "COM3", "mode": "full", "injectFault": False})
    assert view["logs"] == []
    headless.call("flash_abort")


def test_the_generator_writes_other_chips_from_the_command_line(workdir):
    out = workdir / "c6.bin"
    done = subprocess.run(["/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "make_firmware.py"), "--chip",
                           "esp32c6", "--layout", "merged", "-o", str(out)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert out.read_bytes() == make_firmware.build("clock", "merged", chip="esp32c6")
    assert out.read_bytes()[0x10000 + 12] == 13
