#!/usr/bin/python3
"""Builds whole flash images for the virtual ESP32-S3: what a device that updated itself over the air holds.

The image is the flash from 0x0 to its end: the bootloader at 0x0, a partition table at 0x8000 with
nvs, otadata, phy_init and two application slots (ota_0, ota_1; no factory app), a different real
application in each slot (from make_firmware), and otadata entries that select a slot, 0xFF elsewhere.

otadata holds two copies of a 32-byte entry, at the partition's start and one sector (0x1000) later:
sequence number (u32), 20 bytes of label (0xFF), state (u32), and the CRC-32 of the four sequence bytes
(zlib's crc32 with the start value 0xFFFFFFFF, as ESP-IDF computes it). The bootloader boots
ota_<(seq - 1) mod 2> of the valid entry with the highest sequence number.

Usable from the command line:
    make_flash.py --select 1 -o flash.bin
and as a module:
    sys.path.insert(0, "<source>/tools"); import make_flash
    data = make_flash.build(select=1)
"""
import argparse
import binascii
import hashlib
import random
import struct
import sys

import make_firmware

SECTOR = 0x1000
OTADATA_OFFSET = 0xD000
OTADATA_SIZE = 0x2000
SLOT_OFFSETS = (0x10000, 0x110000)
SLOT_SIZE = 0x100000
DEFAULT_SLOTS = ("clock", "word")
DEFAULT_SIZE = 4 * 1024 * 1024

# esp_ota_img_states_t
OTA_IMG_NEW, OTA_IMG_PENDING_VERIFY, OTA_IMG_VALID, OTA_IMG_INVALID, OTA_IMG_ABORTED = 0, 1, 2, 3, 4
OTA_IMG_UNDEFINED = 0xFFFFFFFF


def ota_select_entry(seq, state=OTA_IMG_UNDEFINED):
    """One otadata entry (esp_ota_select_entry_t), 32 bytes."""
    crc = binascii.crc32(struct.pack("<I", seq), 0xFFFFFFFF)
    return struct.pack("<I20sII", seq, b"\xFF" * 20, state, crc)


def otadata(entries):
    """The otadata partition's bytes: up to two entries, one a sector, the rest 0xFF."""
    out = bytearray(b"\xFF" * OTADATA_SIZE)
    for index, entry in enumerate(entries[:2]):
        out[index * SECTOR:index * SECTOR + len(entry)] = entry
    return bytes(out)


def partition_table():
    """nvs, otadata, phy_init, ota_0 and ota_1, then the MD5 row over the entries, then 0xFF."""
    entry = make_firmware.partition_entry
    rows = (entry(1, 2, 0x9000, 0x4000, "nvs")
            + entry(1, 0, OTADATA_OFFSET, OTADATA_SIZE, "otadata")
            + entry(1, 1, 0xF000, 0x1000, "phy_init")
            + entry(0, 0x10, SLOT_OFFSETS[0], SLOT_SIZE, "ota_0")
            + entry(0, 0x11, SLOT_OFFSETS[1], SLOT_SIZE, "ota_1"))
    rows += b"\xEB\xEB" + b"\xFF" * 14 + hashlib.md5(rows).digest()
    return rows + b"\xFF" * (make_firmware.PARTITION_TABLE_SIZE - len(rows))


def build(select=1, slots=DEFAULT_SLOTS, size=DEFAULT_SIZE, seq=None, state=OTA_IMG_UNDEFINED):
    """The flash's bytes.

    select: the slot otadata selects (0 or 1), or None for an erased otadata. seq: the sequence
    number written (default: the smallest that selects `select`). slots: the family of the app in
    each slot (make_firmware.FAMILIES).
    """
    if size < SLOT_OFFSETS[1] + SLOT_SIZE:
        raise ValueError(f"a flash of {size} bytes cannot hold both slots")
    flash = bytearray(b"\xFF" * size)
    boot = make_firmware.bootloader(random.Random("make_flash/bootloader"))
    flash[0:len(boot)] = boot
    table = partition_table()
    flash[make_firmware.PARTITION_TABLE_OFFSET:make_firmware.PARTITION_TABLE_OFFSET + len(table)] = table
    for offset, family in zip(SLOT_OFFSETS, slots):
        app = make_firmware.build(family, layout="app")
        flash[offset:offset + len(app)] = app
    if select is not None:
        if seq is None:
            seq = select + 1
        flash[OTADATA_OFFSET:OTADATA_OFFSET + OTADATA_SIZE] = otadata([ota_select_entry(seq, state)])
    return bytes(flash)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--select", type=int, choices=(0, 1), default=1, help="the slot otadata selects")
    parser.add_argument("--no-otadata", action="store_true", help="leave otadata erased")
    parser.add_argument("--slot0", choices=make_firmware.FAMILIES, default=DEFAULT_SLOTS[0])
    parser.add_argument("--slot1", choices=make_firmware.FAMILIES, default=DEFAULT_SLOTS[1])
    parser.add_argument("--size", type=int, default=DEFAULT_SIZE, help="the flash's size in bytes")
    parser.add_argument("-o", "--output", required=True, help="file to write")
    args = parser.parse_args(argv)
    data = build(None if args.no_otadata else args.select, (args.slot0, args.slot1), args.size)
    with open(args.output, "wb") as out:
        out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
