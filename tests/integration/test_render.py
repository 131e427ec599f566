"""`tavro-sim render`: device screens written as PNG and BMP files by the product's encoders."""
import os
import struct
import subprocess
import zlib

import pytest

from conftest import SIM, sim_command

pytestmark = pytest.mark.skipif(not SIM, reason="TAVRO_SIM is not set")


def render(*args):
    return subprocess.run(sim_command() + ["render", *args], capture_output=True, text=True, timeout=30)


def read_png_gray(path):
    """IHDR fields and the unfiltered pixel rows of an 8-bit grayscale PNG, read by hand."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        assert zlib.crc32(kind + body) == struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = ihdr
    raw = zlib.decompress(idat)
    rows, prev = [], bytes(width)
    for y in range(height):
        line = raw[y * (width + 1):(y + 1) * (width + 1)]
        kind, row = line[0], bytearray(line[1:])
        assert kind in (0, 2), "the encoder uses no filter or up"
        if kind == 2:
            for i in range(width):
                row[i] = (row[i] + prev[i]) & 0xFF
        rows.append(bytes(row))
        prev = row
    return (width, height, depth, colour, interlace), rows


@pytest.mark.parametrize("screen,extra", [
    ("clock", ["--time", "2026-12-14T03:00:00"]),
    ("word", ["--word", "run", "--definition", "跑，赛跑，奔跑，奔跑的路程，趋向，流出，运转时间，连续", "--index", "6"]),
    ("study", ["--word", "screen", "--definition", "幕，银幕，屏风，掩蔽物，屏蔽，筛子"]),
    ("unknown", []),
])
def test_png_is_400x300_gray_with_two_levels(tmp_path, screen, extra):
    out = tmp_path / f"{screen}.png"
    r = render(screen, "--out", str(out), *extra)
    assert r.returncode == 0, r.stderr
    header, rows = read_png_gray(out)
    assert header == (400, 300, 8, 0, 0)
    levels = set(b"".join(rows))
    assert levels == {0xFF, 0x18}


def test_clock_time_is_read_as_device_time(tmp_path):
    """03:00 device time, 19:00 UTC the day before and its unix seconds draw the same face."""
    outs = []
    for i, t in enumerate(["2026-12-14T03:00:00", "2026-12-13T19:00:00Z", "1797188400", "2026-12-14T03:00+08:00"]):
        out = tmp_path / f"c{i}.png"
        r = render("clock", "--out", str(out), "--time", t)
        assert r.returncode == 0, r.stderr
        outs.append(read_png_gray(out)[1])
    assert all(o == outs[0] for o in outs)
    # The hour hand's tip at 03:00: (260, 145) is ink, (263, 145) is paper.
    assert outs[0][145][260] == 0x18 and outs[0][145][263] == 0xFF


def test_offset_moves_the_clock(tmp_path):
    a, b = tmp_path / "a.png", tmp_path / "b.png"
    assert render("clock", "--out", str(a), "--time", "2026-12-14T03:00:00", "--offset", "1").returncode == 0
    assert render("clock", "--out", str(b), "--time", "2026-12-14T03:01:00").returncode == 0
    assert read_png_gray(a)[1] == read_png_gray(b)[1]


def test_bmp_matches_the_png(tmp_path):
    png, bmp = tmp_path / "u.png", tmp_path / "u.bmp"
    assert render("unknown", "--out", str(png)).returncode == 0
    assert render("unknown", "--out", str(bmp)).returncode == 0
    data = bmp.read_bytes()
    assert len(data) == 480054 and data[:2] == b"BM"
    rows = read_png_gray(png)[1]
    for y in (0, 120, 130, 165, 299):
        stored = data[54 + (299 - y) * 1600:54 + (300 - y) * 1600]
        assert stored[0::4] == rows[y] and stored[1::4] == rows[y] and stored[2::4] == rows[y]
        assert set(stored[3::4]) == {0xFF}


def test_errors_are_reported(tmp_path):
    r = render("clock", "--out", str(tmp_path / "missing" / "x.bmp"))
    assert r.returncode == 1
    assert "No such file or directory (os error 2)" in r.stderr
    assert not (tmp_path / "missing").exists()
    r = render("clock", "--out", str(tmp_path / "x.gif"))
    assert r.returncode == 2 and ".png or .bmp" in r.stderr
    r = render("clock", "--out", str(tmp_path / "x.png"), "--time", "yesterday")
    assert r.returncode == 2 and "--time" in r.stderr
    r = render("radio", "--out", str(tmp_path / "x.png"))
    assert r.returncode != 0
    assert not any(tmp_path.iterdir())
