#!/usr/bin/python3
"""Builds ESP firmware files for the TAVRO simulator: tests' fixtures and the demo firmware.

The files follow the ESP application image format that esptool writes: a 24-byte header (magic 0xE9,
segment count, flash settings, entry point, chip id, chip revisions, hash-appended flag in byte 23),
then segments (load address, length, data), zero padding up to the checksum byte that ends a 16-byte
block, and an optional SHA-256 of everything before it. A merged image is what goes onto the flash
as a whole: the bootloader at 0x0 (0x1000 on the ESP32), the partition table at 0x8000 and the
application at 0x10000, 0xFF in between.

The TAVRO is an ESP32-S3, the default; images for the ESP32, ESP32-C3 and ESP32-C6 (the wrong
firmware a user may pick) load their segments at those chips' own addresses.

The first segment of an application starts with the application description (esp_app_desc_t), that
of the bootloader with the bootloader description (esp_bootloader_desc_t), the way ESP-IDF lays them
out, followed by the family's strings. The rest is code-like filler that never
forms a printable run of four bytes, so only the strings placed on purpose become firmware text.

Usable from the command line:
    make_firmware.py --family clock --layout merged --size 200000 -o clock.bin
    make_firmware.py --chip esp32c3 --layout merged -o c3.bin
and as a module:
    sys.path.insert(0, "<source>/tools"); import make_firmware
    data = make_firmware.build(family="word", layout="app")
"""
import argparse
import collections
import hashlib
import random
import struct
import sys

IMAGE_MAGIC = 0xE9
APP_DESC_MAGIC = 0xABCD5432
BOOTLOADER_DESC_MAGIC = 0x50
CHECKSUM_SEED = 0xEF

PARTITION_TABLE_OFFSET = 0x8000
APP_OFFSET = 0x10000
PARTITION_TABLE_SIZE = 0xC00

FAMILIES = ("clock", "word", "audio", "unknown")
LAYOUTS = ("app", "merged")
BROKEN = ("segment-count", "truncated-header", "truncated-body", "checksum", "digest")

SERVER = "http://127.0.0.1:8080"

PROJECTS = {
    "clock": "tavro_clock",
    "word": "tavro_words",
    "audio": "tavro_study",
    "unknown": "blink_demo",
}

# Strings each family's firmware carries; the loader recognises the families by some of them.
FAMILY_STRINGS = {
    "clock": [
        "TAVRO clock: %02d:%02d:%02d",
        "MONTUEWEDTHUFRISATSUN",
        "PCF8563 read failed",
        "rtc: time set to %04d-%02d-%02d",
        "epd: SSD2683 full refresh",
    ],
    "word": [
        "GET " + SERVER + "/api/dict/favs?user=vondrel HTTP/1.1",
        "/api/dict/favs",
        "WiFi U1 connected, ip=%s",
        "user vondrel: %d favourites",
        "carousel: next word in %d ms",
        "epd: SSD2683 partial refresh",
    ],
    "audio": [
        "GET " + SERVER + "/api/dict/favs/export?user=vondrel&format=json HTTP/1.1",
        "/api/dict/favs/export",
        "PLAY UK ...",
        "PLAY US ...",
        "PLAY SENT ...",
        "es8311: codec ready, %d Hz",
        "WiFi U1 connected, ip=%s",
        "user vondrel",
    ],
    "unknown": [
        "blink: led on",
        "blink: led off",
        "app_main started",
    ],
}

BOOTLOADER_STRINGS = [
    "ESP-IDF v5.1.2 2nd stage bootloader",
    "compile time Dec 15 2026 09:30:00",
    "chip revision: v0.1",
    "Loaded app from partition at offset 0x%x",
]

# What differs from chip to chip: the header's chip id, flash settings (byte 2: mode; byte 3: size
# in the high nibble, the chip's frequency code in the low one) and revisions; where the bootloader
# sits in flash; where the application's segments load (flash-mapped data, internal data RAM,
# internal instruction RAM, flash-mapped code) and its entry; the bootloader's segments and entry.
Chip = collections.namedtuple(
    "Chip", "chip_id flash_mode flash_size_freq min_rev_full max_rev_full bootloader_offset "
            "drom dram iram irom entry boot_segments boot_entry")

CHIPS = {
    # DIO, 4MB, 80m
    "esp32s3": Chip(9, 2, 0x2F, 0, 99, 0x0, 0x3C000020, 0x3FC88000, 0x40374000, 0x42000020, 0x40375A3C,
                    (0x3FCE3700, 0x403C9700, 0x403CC710), 0x403C98D0),
    # DIO, 4MB, 40m; the bootloader at 0x1000, its loader code in the APP CPU's cache memory
    "esp32": Chip(0, 2, 0x20, 0, 399, 0x1000, 0x3F400020, 0x3FFB0000, 0x40080000, 0x400D0020, 0x40081000,
                  (0x3FFF0030, 0x40078000, 0x40080400), 0x40080644),
    # DIO, 4MB, 80m; revision v0.3 and later
    "esp32c3": Chip(5, 2, 0x2F, 3, 199, 0x0, 0x3C000020, 0x3FC8C000, 0x40380000, 0x42000020, 0x40380080,
                    (0x3FCD5820, 0x403CC710, 0x403CE710), 0x403CC71A),
    # DIO, 4MB, 80m (the C6 writes 80m with the code of 40m); one RAM for data and code
    "esp32c6": Chip(13, 2, 0x20, 0, 99, 0x0, 0x42800020, 0x40812000, 0x40800000, 0x42000020, 0x4080002A,
                    (0x4086C410, 0x4086E610, 0x40875720), 0x4086E61A),
}
DEFAULT_CHIP = "esp32s3"


def filler(rng, length):
    """Bytes that look like machine code: no printable run reaches four bytes."""
    out = bytearray(rng.getrandbits(8) for _ in range(length))
    # Xtensa instructions come in threes here; one byte of each has its high bit set.
    for i in range(2, length, 3):
        out[i] |= 0x80
    return bytes(out)


def pad4(data, fill=b"\x00"):
    return data + fill * (-len(data) % 4)


def c_text(value, size):
    """A NUL-terminated, NUL-padded char array of a C struct."""
    raw = value.encode("ascii")[: size - 1]
    return raw + b"\x00" * (size - len(raw))


def app_description(project, version="1.2.0", time="09:30:00", date="Dec 15 2026", idf="v5.1.2"):
    """esp_app_desc_t: 256 bytes at the start of the application's first segment."""
    desc = struct.pack("<II8x", APP_DESC_MAGIC, 0)
    desc += c_text(version, 32) + c_text(project, 32) + c_text(time, 16) + c_text(date, 16) + c_text(idf, 32)
    desc += hashlib.sha256(project.encode()).digest()  # stands in for the ELF's SHA-256
    desc += struct.pack("<HHB3x", 0, 199, 16)
    desc += b"\x00" * 72
    assert len(desc) == 256
    return desc


def bootloader_description(version=1, idf="v5.1.2", date_time="Dec 15 2026 09:30:00"):
    """esp_bootloader_desc_t: 80 bytes at the start of the bootloader's first segment."""
    desc = struct.pack("<B2xBI", BOOTLOADER_DESC_MAGIC, 0, version) + c_text(idf, 32) + c_text(date_time, 24)
    desc += b"\x00" * 16
    assert len(desc) == 80
    return desc


def strings_block(rng, strings):
    """NUL-terminated strings, each 4-aligned, with a little filler between them."""
    out = bytearray()
    for value in strings:
        out += pad4(value.encode("ascii") + b"\x00")
        out += filler(rng, 4 * rng.randint(1, 4))
    return bytes(out)


def image(segments, entry, chip=CHIPS[DEFAULT_CHIP], hash_appended=True, segment_count=None):
    """One application image from (load address, data) pairs.

    Returns (bytes, checksum offset). segment_count overrides the header's count (for broken files).
    """
    count = len(segments) if segment_count is None else segment_count
    header = struct.pack("<BBBBIB3sHBHHIB", IMAGE_MAGIC, count, chip.flash_mode, chip.flash_size_freq, entry, 0xEE,
                         b"\x00\x00\x00", chip.chip_id, chip.min_rev_full // 100, chip.min_rev_full,
                         chip.max_rev_full, 0, 1 if hash_appended else 0)
    assert len(header) == 24
    body = bytearray(header)
    checksum = CHECKSUM_SEED
    for load_addr, data in segments:
        body += struct.pack("<II", load_addr, len(data)) + data
        for byte in data:
            checksum ^= byte
    body += b"\x00" * (15 - len(body) % 16)
    checksum_at = len(body)
    body.append(checksum)
    if hash_appended:
        body += hashlib.sha256(body).digest()
    return bytes(body), checksum_at


def app_segments(family, rng, size, chip=CHIPS[DEFAULT_CHIP]):
    """The segments of an application of about `size` bytes in total."""
    rodata = pad4(app_description(PROJECTS[family]) + strings_block(rng, FAMILY_STRINGS[family]))
    dram = pad4(filler(rng, 1024))
    iram = pad4(filler(rng, 4096))
    fixed = 24 + 4 * 8 + len(rodata) + len(dram) + len(iram) + 16 + 32
    code = pad4(filler(rng, max(256, size - fixed)))
    return [(chip.drom, rodata), (chip.dram, dram), (chip.iram, iram), (chip.irom, code)]


def bootloader(rng, chip=CHIPS[DEFAULT_CHIP]):
    dram, iram, iram2 = chip.boot_segments
    segments = [
        (dram, pad4(bootloader_description() + strings_block(rng, BOOTLOADER_STRINGS))),
        (iram, pad4(filler(rng, 0x3000))),
        (iram2, pad4(filler(rng, 0x1000))),
    ]
    return image(segments, entry=chip.boot_entry, chip=chip)[0]


def partition_entry(ptype, subtype, offset, size, label, flags=0):
    return struct.pack("<2sBBII16sI", b"\xAA\x50", ptype, subtype, offset, size,
                       label.encode("ascii").ljust(16, b"\x00"), flags)


def partition_table(app_size=0x100000):
    """nvs, phy_init and the factory app, then the MD5 row over the entries, then 0xFF."""
    rows = (partition_entry(1, 2, 0x9000, 0x6000, "nvs")
            + partition_entry(1, 1, 0xF000, 0x1000, "phy_init")
            + partition_entry(0, 0, APP_OFFSET, app_size, "factory"))
    rows += b"\xEB\xEB" + b"\xFF" * 14 + hashlib.md5(rows).digest()
    return rows + b"\xFF" * (PARTITION_TABLE_SIZE - len(rows))


def break_image(data, checksum_at, broken):
    """Turns a valid application image into one of the broken variants."""
    data = bytearray(data)
    if broken == "segment-count":
        data[1] = 0
    elif broken == "truncated-header":
        # One more segment than there is, and only three bytes of its header.
        end = segments_end(data)
        data[1] += 1
        data = data[:end] + b"\x00\x00\x00"
    elif broken == "truncated-body":
        data = data[:segments_end(data) - 100]
    elif broken == "checksum":
        data[checksum_at] ^= 0xFF
    elif broken == "digest":
        if data[23] != 1:
            raise ValueError("the image carries no digest to corrupt")
        data[-1] ^= 0xFF
    else:
        raise ValueError(f"unknown broken variant {broken!r}")
    return bytes(data)


def segments_end(data):
    """Offset just past the last segment named by the header of a valid image at offset 0."""
    pos = 24
    count = data[1]
    for _ in range(count):
        if pos + 8 > len(data):
            break
        (length,) = struct.unpack_from("<I", data, pos + 4)
        pos += 8 + length
    return min(pos, len(data))


def build(family="clock", layout="app", size=None, seed=1, broken=None, hash_appended=True, chip=DEFAULT_CHIP):
    """The bytes of one firmware file.

    size: about how many bytes the whole file has (default 48 KiB for an application, that plus
    0x10000 for a merged image). broken: one of BROKEN, applied to the application image.
    chip: one of CHIPS.
    """
    if family not in FAMILIES:
        raise ValueError(f"unknown family {family!r}")
    if layout not in LAYOUTS:
        raise ValueError(f"unknown layout {layout!r}")
    if chip not in CHIPS:
        raise ValueError(f"unknown chip {chip!r}")
    # The ESP32-S3's files stay what they always were; other chips vary the filler by name.
    rng = random.Random(f"{family}/{layout}/{seed}" + ("" if chip == DEFAULT_CHIP else f"/{chip}"))
    spec = CHIPS[chip]
    app_size = size if size is not None else 48 * 1024
    if layout == "merged" and size is not None:
        app_size = max(1024, size - APP_OFFSET)

    while True:
        segments = app_segments(family, rng, app_size, spec)
        app, checksum_at = image(segments, entry=spec.entry, chip=spec, hash_appended=hash_appended)
        # The loader reads such a byte as data, but the files stay free of that accident so that
        # older readers see them the same.
        if layout == "merged" or len(app) <= APP_OFFSET or app[APP_OFFSET] != IMAGE_MAGIC:
            break
    if broken:
        app = break_image(app, checksum_at, broken)
    if layout == "app":
        return app

    boot = bootloader(rng, spec)
    assert spec.bootloader_offset + len(boot) <= PARTITION_TABLE_OFFSET
    merged = bytearray(b"\xFF" * spec.bootloader_offset) + boot
    merged += b"\xFF" * (PARTITION_TABLE_OFFSET - len(merged))
    merged += partition_table()
    merged += b"\xFF" * (APP_OFFSET - len(merged))
    merged += app
    return bytes(merged)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--family", choices=FAMILIES, default="clock")
    parser.add_argument("--chip", choices=tuple(CHIPS), default=DEFAULT_CHIP)
    parser.add_argument("--layout", choices=LAYOUTS, default="app")
    parser.add_argument("--size", type=int, help="about how many bytes the file has")
    parser.add_argument("--seed", type=int, default=1, help="varies the filler")
    parser.add_argument("--broken", choices=BROKEN, help="write a broken variant")
    parser.add_argument("--no-hash", action="store_true", help="leave out the appended SHA-256")
    parser.add_argument("-o", "--output", required=True, help="file to write")
    args = parser.parse_args(argv)
    data = build(args.family, args.layout, args.size, args.seed, args.broken, not args.no_hash, args.chip)
    with open(args.output, "wb") as out:
        out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
