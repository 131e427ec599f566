"""Firmware files through the real program: the firmware list and the inspect subcommand."""
import json
import os
import subprocess
import sys

from conftest import SOURCE_DIR, run_sim

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_firmware  # noqa: E402

FW_VIEW_KEYS = ["name", "path", "size", "kind", "kind_label", "images", "has_partition_table", "server", "user",
                "wifi"]


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    return path


def test_list_firmware_reads_the_fixed_and_the_working_folder(headless, home, workdir):
    fixed = home / "Kerfen" / "Tavro"
    write(fixed / "b-study.bin", make_firmware.build("audio", "merged"))
    write(fixed / "UPPER.BIN", make_firmware.build("clock"))
    write(workdir / "B-clock.bin", make_firmware.build("clock"))
    write(workdir / "a-words.bin", make_firmware.build("word"))
    write(workdir / "broken.bin", make_firmware.build("word", broken="truncated-body"))
    write(workdir / "notes.txt", b"not firmware")

    listed = headless.call("list_firmware")
    assert [entry["name"] for entry in listed] == ["B-clock.bin", "a-words.bin", "b-study.bin", "broken.bin"]
    clock, words, study, broken = listed
    assert list(clock.keys()) == ["name", "path", "size", "kind", "kind_label"]
    assert clock == {"name": "B-clock.bin", "path": str(workdir / "B-clock.bin"),
                     "size": (workdir / "B-clock.bin").stat().st_size, "kind": "clock",
                     "kind_label": "圆时钟 (PCF8563)"}
    assert (words["kind"], words["kind_label"]) == ("word", "收藏词轮播 (WiFi)")
    assert (study["kind"], study["kind_label"]) == ("audio", "学习播放器 (WiFi + ES8311)")
    assert study["path"] == str(fixed / "b-study.bin")
    assert broken["kind"] == "unknown" and broken["kind_label"] == "无法解析的 bin"
    assert broken["size"] == (workdir / "broken.bin").stat().st_size


def test_list_firmware_with_no_files_is_an_empty_list(headless):
    assert headless.call("list_firmware") == []


def test_inspect_text_shows_what_the_file_is(workdir):
    merged = write(workdir / "study.bin", make_firmware.build("audio", "merged"))
    out = run_sim("inspect", str(merged), cwd=workdir)
    assert out.returncode == 0, out.stderr
    assert out.stderr == ""
    text = out.stdout
    for expected in [str(merged), f"{merged.stat().st_size} bytes", "audio (学习播放器 (WiFi + ES8311))",
                     "partition table: yes", "base 0x00000000", "base 0x00010000", "chip id 9",
                     "http://127.0.0.1:8080/api/dict/favs/export", "vondrel", "U1"]:
        assert expected in text, expected


def test_inspect_json_prints_one_view_per_file_in_order(workdir):
    merged = write(workdir / "clock.bin", make_firmware.build("clock", "merged"))
    plain = write(workdir / "words.bin", make_firmware.build("word"))
    out = run_sim("inspect", "--json", str(merged), str(plain), cwd=workdir)
    assert out.returncode == 0, out.stderr
    views = json.loads(out.stdout)
    assert [list(view.keys()) for view in views] == [FW_VIEW_KEYS, FW_VIEW_KEYS]
    clock, words = views
    assert clock["name"] == "clock.bin" and clock["path"] == str(merged)
    assert clock["kind"] == "clock" and clock["has_partition_table"] is True
    assert [list(image.keys()) for image in clock["images"]] == [["base", "entry", "chip_id", "segments"]] * 2
    assert [image["base"] for image in clock["images"]] == [0, 0x10000]
    assert all(image["chip_id"] == 9 for image in clock["images"])
    assert (clock["server"], clock["user"], clock["wifi"]) == (None, None, None)
    assert words["images"] == [{"base": 0, "entry": 0x40375A3C, "chip_id": 9, "segments": 4}]
    assert words["server"] == "http://127.0.0.1:8080/api/dict/favs?user=vondrel"
    assert (words["user"], words["wifi"]) == ("vondrel", "U1")


def test_inspect_reports_rejected_files_and_goes_on(workdir):
    good = write(workdir / "good.bin", make_firmware.build("word"))
    bad_count = write(workdir / "count.bin", make_firmware.build("clock", "merged", broken="segment-count"))
    short = write(workdir / "short.bin", b"\xE9" * 31)
    for mode in ([], ["--json"]):
        out = run_sim("inspect", *mode, str(bad_count), str(good), str(short), str(workdir / "missing.bin"),
                      cwd=workdir)
        assert out.returncode == 1
        assert out.stderr.splitlines() == [
            f"{bad_count}: app: invalid segment count",
            f"{short}: 文件太短，不是固件镜像",
            f"{workdir / 'missing.bin'}: 读取失败: No such file or directory",
        ]
        if mode:
            assert [view["name"] for view in json.loads(out.stdout)] == ["good.bin"]
        else:
            assert str(good) in out.stdout and "word" in out.stdout


def test_generator_command_line_writes_the_file(workdir):
    out_file = workdir / "demo.bin"
    done = subprocess.run(["/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "make_firmware.py"), "--family",
                           "word", "--layout", "merged", "--size", "200000", "-o", str(out_file)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert out_file.read_bytes() == make_firmware.build("word", "merged", 200000)
    out = run_sim("inspect", "--json", str(out_file), cwd=workdir)
    assert json.loads(out.stdout)[0]["kind"] == "word"


def test_generator_broken_variants_meet_the_loader(workdir):
    expected = {
        "segment-count": "bootloader/app: invalid segment count",
        "truncated-header": "bootloader/app: truncated segment header",
        "truncated-body": "bootloader/app: truncated segment body",
    }
    files = {variant: write(workdir / f"{variant}.bin", make_firmware.build("word", broken=variant))
             for variant in make_firmware.BROKEN}
    out = run_sim("inspect", "--json", *(str(path) for path in files.values()), cwd=workdir)
    assert out.returncode == 1
    assert out.stderr.splitlines() == [f"{files[variant]}: {message}" for variant, message in expected.items()]
    # The loader checks neither checksum nor digest: those files load as the family they are.
    assert [(view["name"], view["kind"]) for view in json.loads(out.stdout)] == [
        ("checksum.bin", "word"), ("digest.bin", "word")]
