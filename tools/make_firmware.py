#!/usr/bin/python3
"""Builds ESP32-S3 firmware files for the TAVRO simulator: tests' fixtures and the demo firmware.

The files follow the ESP application image format that esptool writes: a 24-byte header (magic 0xE9,
segment count, flash settings, entry point, chip id 9, hash-appended flag in byte 23), then segments
(load address, length, data), zero padding up to the checksum byte that ends a 16-byte block, and an
optional SHA-256 of everything before it. A merged image is what goes onto the flash as a whole: the
bootloader at 0x0, the partition table at 0x8000 and the application at 0x10000, 0xFF in between.

The first segment of an application starts with the application description (esp_app_desc_t), that
of the bootloader with the bootloader description (esp_bootloader_desc_t), the way ESP-IDF lays them
out, followed by the family's strings. The rest is code-like filler that never
forms a printable run of four bytes, so only the strings placed on purpose become firmware text.

Usable from the command line:
    make_firmware.py --family clock --layout merged --size 200000 -o clock.bin
and as a module:
    sys.path.insert(0, "<source>/tools"); import make_firmware
    data = make_firmware.build(family="word", layout="app")
"""
import argparse
import hashlib
import random
import struct
import sys

IMAGE_MAGIC = 0xE9
CHIP_ID_ESP32S3 = 9
APP_DESC_MAGIC = 0xABCD5432
BOOTLOADER_DESC_MAGIC = 0x50
CHECKSUM_SEED = 0xEF

BOOTLOADER_OFFSET = 0x0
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

# Where ESP32-S3 segments load: flash-mapped data, internal data RAM, internal instruction RAM,
# flash-mapped code.
DROM = 0x3C000020
DRAM = 0x3FC88000
IRAM = 0x40374000
IROM = 0x42000020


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


def image(segments, entry, chip_id=CHIP_ID_ESP32S3, hash_appended=True, segment_count=None):
    """One application image from (load address, data) pairs.

    Returns (bytes, checksum offset). segment_count overrides the header's count (for broken files).
    """
    count = len(segments) if segment_count is None else segment_count
    header = struct.pack("<BBBBIB3sHBHHIB", IMAGE_MAGIC, count, 2, 0x2F, entry, 0xEE, b"\x00\x00\x00",
                         chip_id, 0, 0, 99, 0, 1 if hash_appended else 0)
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


def app_segments(family, rng, size):
    """The segments of an application of about `size` bytes in total."""
    rodata = pad4(app_description(PROJECTS[family]) + strings_block(rng, FAMILY_STRINGS[family]))
    dram = pad4(filler(rng, 1024))
    iram = pad4(filler(rng, 4096))
    fixed = 24 + 4 * 8 + len(rodata) + len(dram) + len(iram) + 16 + 32
    code = pad4(filler(rng, max(256, size - fixed)))
    return [(DROM, rodata), (DRAM, dram), (IRAM, iram), (IROM, code)]


def bootloader(rng):
    segments = [
        (0x3FCE3700, pad4(bootloader_description() + strings_block(rng, BOOTLOADER_STRINGS))),
        (0x403C9700, pad4(filler(rng, 0x3000))),
        (0x403CC710, pad4(filler(rng, 0x1000))),
    ]
    return image(segments, entry=0x403C98D0)[0]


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


def build(family="clock", layout="app", size=None, seed=1, broken=None, hash_appended=True):
    """The bytes of one firmware file.

    size: about how many bytes the whole file has (default 48 KiB for an application, that plus
    0x10000 for a merged image). broken: one of BROKEN, applied to the application image.
    """
    if family not in FAMILIES:
        raise ValueError(f"unknown family {family!r}")
    if layout not in LAYOUTS:
        raise ValueError(f"unknown layout {layout!r}")
    rng = random.Random(f"{family}/{layout}/{seed}")
    app_size = size if size is not None else 48 * 1024
    if layout == "merged" and size is not None:
        app_size = max(1024, size - APP_OFFSET)

    while True:
        segments = app_segments(family, rng, app_size)
        app, checksum_at = image(segments, entry=0x40375A3C, hash_appended=hash_appended)
        # A plain application with 0xE9 at 0x10000 reads as holding a second image there; new
        # filler keeps the generated files free of that accident.
        if layout == "merged" or len(app) <= APP_OFFSET or app[APP_OFFSET] != IMAGE_MAGIC:
            break
    if broken:
        app = break_image(app, checksum_at, broken)
    if layout == "app":
        return app

    boot = bootloader(rng)
    assert len(boot) <= PARTITION_TABLE_OFFSET
    merged = bytearray(boot)
    merged += b"\xFF" * (PARTITION_TABLE_OFFSET - len(merged))
    merged += partition_table()
    merged += b"\xFF" * (APP_OFFSET - len(merged))
    merged += app
    return bytes(merged)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--family", choices=FAMILIES, default="clock")
    parser.add_argument("--layout", choices=LAYOUTS, default="app")
    parser.add_argument("--size", type=int, help="about how many bytes the file has")
    parser.add_argument("--seed", type=int, default=1, help="varies the filler")
    parser.add_argument("--broken", choices=BROKEN, help="write a broken variant")
    parser.add_argument("--no-hash", action="store_true", help="leave out the appended SHA-256")
    parser.add_argument("-o", "--output", required=True, help="file to write")
    args = parser.parse_args(argv)
    data = build(args.family, args.layout, args.size, args.seed, args.broken, not args.no_hash)
    with open(args.output, "wb") as out:
        out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
