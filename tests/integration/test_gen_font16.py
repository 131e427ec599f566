"""tools/gen_font16.py: the build step that turns GNU Unifont into the screen font table."""
import os
import subprocess

import pytest

from conftest import SOURCE_DIR

GEN = os.path.join(SOURCE_DIR, "tools", "gen_font16.py")
LIST = os.path.join(SOURCE_DIR, "src", "core", "screen", "font16_codepoints.txt")


def run(unifont, listing, out):
    return subprocess.run(["/usr/bin/python3", GEN, str(unifont), str(listing), str(out)],
                          capture_output=True, text=True, timeout=60)


def codepoints():
    with open(LIST, encoding="utf-8") as f:
        return [int(line.split()[0][2:], 16) for line in f if line.startswith("U+")]


def fake_unifont(path, cps, skip=()):
    with open(path, "w") as f:
        for cp in cps:
            if cp in skip:
                continue
            width = 32 if 0x20 <= cp <= 0x7E else 64
            f.write(f"{cp:04X}:{'A5' * (width // 2)}\n")


def test_real_unifont_gives_372_records(tmp_path):
    out = tmp_path / "glyphs.inc"
    r = run("/usr/share/unifont/unifont.hex", LIST, out)
    assert r.returncode == 0, r.stderr
    records = [line for line in out.read_text().splitlines() if line.startswith("Glyph{")]
    assert len(records) == 372
    # ASCII rows keep their right half empty.
    a = next(line for line in records if line.endswith("// U+0041"))
    data = a.split("{{")[1].split("}")[0].split(",")
    assert all(b == "0x00" for b in data[1::2])


def test_missing_code_point_fails_with_its_name(tmp_path):
    cps = codepoints()
    fake_unifont(tmp_path / "u.hex", cps, skip={0x8DD1})
    out = tmp_path / "glyphs.inc"
    r = run(tmp_path / "u.hex", LIST, out)
    assert r.returncode == 1
    assert "U+8DD1 (跑)" in r.stderr and "lacks 1 character" in r.stderr
    assert not out.exists()


def test_wrong_width_and_bad_lists_fail(tmp_path):
    cps = codepoints()
    fake_unifont(tmp_path / "u.hex", cps)
    # A Chinese character given as a half-width glyph.
    lines = (tmp_path / "u.hex").read_text().splitlines()
    lines = [f"8DD1:{'00' * 16}" if line.startswith("8DD1:") else line for line in lines]
    (tmp_path / "w.hex").write_text("\n".join(lines) + "\n")
    r = run(tmp_path / "w.hex", LIST, tmp_path / "o.inc")
    assert r.returncode == 1 and "no 16 x 16 glyph for U+8DD1" in r.stderr

    short = tmp_path / "short.txt"
    short.write_text("U+0041 A\nU+0042 B\n")
    r = run(tmp_path / "u.hex", short, tmp_path / "o.inc")
    assert r.returncode == 1 and "exactly 372" in r.stderr

    unsorted = tmp_path / "unsorted.txt"
    unsorted.write_text("U+0042 B\nU+0041 A\n")
    r = run(tmp_path / "u.hex", unsorted, tmp_path / "o.inc")
    assert r.returncode == 1 and "strictly ascending" in r.stderr

    r = run(tmp_path / "nope.hex", LIST, tmp_path / "o.inc")
    assert r.returncode == 1 and "cannot read GNU Unifont" in r.stderr
