"""What inspect tells about a firmware file beyond its family: integrity, self-descriptions, segments
and the partition table, for files the generator makes whole and broken."""
import hashlib
import json
import os
import struct
import sys

from conftest import SOURCE_DIR, run_sim

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_firmware  # noqa: E402

FW_VIEW_KEYS = ["name", "path", "size", "kind", "kind_label", "images", "has_partition_table", "server", "user",
                "wifi"]


def details_of(workdir, files):
    """{name: view} from `inspect --json --details`, for {name: bytes}."""
    paths = []
    for name, data in files.items():
        path = workdir / name
        path.write_bytes(data)
        paths.append(str(path))
    out = run_sim("inspect", "--json", "--details", *paths, cwd=workdir)
    assert out.returncode == 0, out.stderr
    views = json.loads(out.stdout)
    assert [list(view.keys()) for view in views] == [FW_VIEW_KEYS + ["details"]] * len(files)
    return {view["name"]: view for view in views}


def checksum_at(data, base=0):
    """Where the checksum byte sits, walking the headers independently of the program."""
    pos = base + 24
    for _ in range(data[base + 1]):
        (length,) = struct.unpack_from("<I", data, pos + 4)
        pos += 8 + length
    return base + ((pos - base) | 0xF)


def test_whole_and_broken_application_images_are_told_apart(workdir):
    good = make_firmware.build("word")
    views = details_of(workdir, {
        "good.bin": good,
        "checksum.bin": make_firmware.build("word", broken="checksum"),
        "digest.bin": make_firmware.build("word", broken="digest"),
        "nohash.bin": make_firmware.build("word", hash_appended=False),
    })
    at = checksum_at(good)
    whole = views["good.bin"]["details"]
    assert whole["corrupt"] is False and whole["partition_table"] is None
    (image,) = whole["images"]
    assert image["checksum"] == {"status": "valid", "offset": at, "stored": good[at], "computed": good[at]}
    assert image["hash_appended"] is True
    expected_digest = hashlib.sha256(good[:at + 1]).hexdigest()
    assert image["digest"] == {"status": "valid", "offset": at + 1, "stored": expected_digest,
                               "computed": expected_digest}
    assert image["app_description"] == {
        "version": "1.2.0", "project_name": "tavro_words", "time": "09:30:00", "date": "Dec 15 2026",
        "idf_ver": "v5.1.2", "secure_version": 0, "app_elf_sha256": hashlib.sha256(b"tavro_words").hexdigest()}
    assert image["bootloader_description"] is None
    assert [segment["region"] for segment in image["segments"]] == ["DROM", "DRAM", "IRAM", "IROM"]
    s3 = make_firmware.CHIPS["esp32s3"]
    assert [segment["load_addr"] for segment in image["segments"]] == [s3.drom, s3.dram, s3.iram, s3.irom]
    assert image["segments"][0]["data_offset"] == 32

    # The flipped checksum byte is also covered by the digest taken before it was flipped.
    bad_checksum = views["checksum.bin"]["details"]
    assert bad_checksum["corrupt"] is True
    checksum = bad_checksum["images"][0]["checksum"]
    assert (checksum["status"], checksum["offset"], checksum["computed"]) == ("invalid", at, good[at])
    assert checksum["stored"] == good[at] ^ 0xFF
    assert bad_checksum["images"][0]["digest"]["status"] == "invalid"

    bad_digest = views["digest.bin"]["details"]
    assert bad_digest["corrupt"] is True
    assert bad_digest["images"][0]["checksum"]["status"] == "valid"
    digest = bad_digest["images"][0]["digest"]
    assert digest["status"] == "invalid" and digest["computed"] == expected_digest
    assert digest["stored"][:-2] == expected_digest[:-2] and digest["stored"] != expected_digest

    no_hash = views["nohash.bin"]["details"]
    assert no_hash["corrupt"] is False
    assert no_hash["images"][0]["hash_appended"] is False and no_hash["images"][0]["digest"] is None
    assert no_hash["images"][0]["checksum"]["status"] == "valid"

    # The details change nothing else of the view.
    for view in views.values():
        assert view["kind"] == "word"


def test_cut_files_report_what_is_missing_and_still_load(workdir):
    good = make_firmware.build("clock")
    at = checksum_at(good)
    views = details_of(workdir, {"no-digest-end.bin": good[:-1], "no-checksum.bin": good[:at]})
    cut_digest = views["no-digest-end.bin"]["details"]["images"][0]
    assert cut_digest["checksum"]["status"] == "valid"
    assert cut_digest["digest"]["status"] == "absent" and cut_digest["digest"]["stored"] is None
    assert cut_digest["digest"]["computed"] == hashlib.sha256(good[:at + 1]).hexdigest()
    cut_checksum = views["no-checksum.bin"]["details"]["images"][0]
    assert cut_checksum["checksum"] == {"status": "absent", "offset": at, "stored": None, "computed": good[at]}
    assert cut_checksum["digest"]["status"] == "absent" and cut_checksum["digest"]["computed"] is None
    assert views["no-checksum.bin"]["details"]["corrupt"] is False
    assert views["no-checksum.bin"]["kind"] == "clock"


def test_merged_image_shows_both_descriptions_and_the_partition_table(workdir):
    merged = make_firmware.build("audio", "merged")
    bad_md5 = bytearray(merged)
    bad_md5[make_firmware.PARTITION_TABLE_OFFSET + 3 * 32 + 16] ^= 0x01
    broken_app = make_firmware.build("audio", "merged", broken="checksum")
    views = details_of(workdir, {"merged.bin": merged, "md5.bin": bytes(bad_md5), "app-checksum.bin": broken_app})

    details = views["merged.bin"]["details"]
    assert details["corrupt"] is False
    boot, app = details["images"]
    assert [boot["base"], app["base"]] == [0, 0x10000]
    assert boot["bootloader_description"] == {"version": 1, "idf_ver": "v5.1.2", "date_time": "Dec 15 2026 09:30:00"}
    assert boot["app_description"] is None
    assert app["app_description"]["project_name"] == "tavro_study"
    assert app["bootloader_description"] is None
    for image in (boot, app):
        assert image["checksum"]["status"] == "valid" and image["digest"]["status"] == "valid"
    app_at = checksum_at(merged, 0x10000)
    assert app["checksum"]["offset"] == app_at
    assert app["digest"]["stored"] == hashlib.sha256(merged[0x10000:app_at + 1]).hexdigest()
    assert [segment["region"] for segment in boot["segments"]] == ["DRAM", "IRAM", "IRAM"]

    table = details["partition_table"]
    rows = merged[0x8000:0x8000 + 3 * 32]
    assert table["offset"] == 0x8000 and table["end"] == "end_marker"
    assert table["md5"] == {"status": "valid", "offset": 0x8000 + 96, "stored": hashlib.md5(rows).hexdigest(),
                            "computed": hashlib.md5(rows).hexdigest()}
    assert [(e["label"], e["type_name"], e["subtype_name"], e["offset"], e["size"]) for e in table["entries"]] == [
        ("nvs", "data", "nvs", 0x9000, 0x6000),
        ("phy_init", "data", "phy", 0xF000, 0x1000),
        ("factory", "app", "factory", 0x10000, 0x100000),
    ]
    assert all(not e["encrypted"] and not e["readonly"] and e["flags"] == 0 for e in table["entries"])

    md5 = views["md5.bin"]["details"]
    assert md5["corrupt"] is True
    assert md5["partition_table"]["md5"]["status"] == "invalid"
    assert md5["partition_table"]["md5"]["computed"] == hashlib.md5(rows).hexdigest()

    broken = views["app-checksum.bin"]["details"]
    assert broken["corrupt"] is True
    assert [image["checksum"]["status"] for image in broken["images"]] == ["valid", "invalid"]


def test_inspect_text_shows_the_details_and_marks_damage(workdir):
    merged = workdir / "merged.bin"
    merged.write_bytes(make_firmware.build("word", "merged"))
    broken = workdir / "broken.bin"
    broken.write_bytes(make_firmware.build("word", broken="digest"))
    out = run_sim("inspect", str(merged), str(broken), cwd=workdir)
    # Damage is reported, not a rejection.
    assert out.returncode == 0, out.stderr
    merged_text, broken_text = out.stdout.split("\n\n")
    for expected in ["integrity:       no damage found", "image 1 details:", "image 2 details:",
                     "bootloader:    version 1, ESP-IDF v5.1.2, built Dec 15 2026 09:30:00",
                     "app:           tavro_words 1.2.0, ESP-IDF v5.1.2, built Dec 15 2026 09:30:00, secure version 0",
                     "partition table at 0x8000:", "MD5:           valid", "phy_init", "factory", "DROM", "IROM"]:
        assert expected in merged_text, expected
    assert "INVALID" not in merged_text
    assert "integrity:       CORRUPT" in broken_text
    assert "SHA-256:       INVALID (stored " in broken_text
    assert "checksum:      valid" in broken_text


def test_the_view_carries_the_details_of_the_loaded_firmware(headless, workdir):
    good = workdir / "merged.bin"
    good.write_bytes(make_firmware.build("clock", "merged"))
    broken = workdir / "broken.bin"
    broken.write_bytes(make_firmware.build("word", broken="checksum"))

    view = headless.call("load_firmware", {"path": str(good)})
    assert list(view["firmware"].keys()) == FW_VIEW_KEYS + ["details"]
    details = view["firmware"]["details"]
    assert details["corrupt"] is False
    assert details["partition_table"]["md5"]["status"] == "valid"
    assert headless.call("tick")["firmware"] == view["firmware"]

    view = headless.call("load_firmware", {"path": str(broken)})
    assert view["firmware"]["kind"] == "word" and view["message"] == "已载入 broken.bin"
    assert view["firmware"]["details"]["corrupt"] is True
    assert view["firmware"]["details"]["images"][0]["checksum"]["status"] == "invalid"
