"""esptool's Python API, as far as the program's device program uses it (cmds.detect_chip and the
loader's calls), over the stand-in's flash file: the look at a device before a write, a backup, the
read-back after it. The same variables choose what happens: FAIL=connect fails to connect, HANG
hangs after connecting, ERROR fails right after connecting; PIDFILE and REPORT are written as by a
write. SECURITY="FLAGS,CRYPT_CNT,SDM" is the security state GET_SECURITY_INFO reports (flags bit 0
Secure Boot, flash encryption while CRYPT_CNT has an odd number of bits set, SDM 1 for secure
download mode, in which nothing can be read). The flash reads as ESPTOOL_STANDIN_FLASH holds it (0xFF past its end); its partition table,
while the file holds none at 0x8000, is the stand-in device's own: nvs, phy_init and a factory app
at 0x10000, as a device flashed once with a merged image has."""
import hashlib
import os
import struct
import sys

import esptool

TABLE_AT = 0x8000
MAC = (0x7C, 0xDF, 0xA1, 0x3E, 0x2B, 0x11)
FLASH_ID = 0x1840EF  # a 16 MiB Winbond


def _entry(ptype, subtype, offset, size, label):
    return struct.pack("<2sBBII16sI", b"\xAA\x50", ptype, subtype, offset, size, label.ljust(16, b"\x00"), 0)


def _default_table():
    rows = (_entry(1, 2, 0x9000, 0x6000, b"nvs") + _entry(1, 1, 0xF000, 0x1000, b"phy_init")
            + _entry(0, 0, 0x10000, 0x100000, b"factory"))
    rows += b"\xEB\xEB" + b"\xFF" * 14 + hashlib.md5(rows).digest()
    return rows + b"\xFF" * (0xC00 - len(rows))


def _flash_bytes(offset, length):
    data = b""
    path = esptool.env("FLASH")
    if path and os.path.exists(path):
        with open(path, "rb") as f:
            f.seek(offset)
            data = f.read(length)
    data += b"\xFF" * (length - len(data))
    if offset <= TABLE_AT < offset + length:
        at = TABLE_AT - offset
        if data[at:at + 2] != b"\xAA\x50":
            table = _default_table()[:length - at]
            data = data[:at] + table + data[at + len(table):]
    return data


class _Port:
    def close(self):
        pass


def _security():
    flags, crypt_cnt, sdm = (int(x, 0) for x in (esptool.env("SECURITY") or "0,0,0").split(","))
    return flags | (4 if sdm else 0), crypt_cnt, bool(sdm)


class StandinESP32S3:
    CHIP_NAME = "ESP32-S3"
    IS_STUB = False

    def __init__(self):
        self._port = _Port()
        self.secure_download_mode = _security()[2]

    def get_security_info(self):
        flags, crypt_cnt, _ = _security()
        return {"flags": flags, "flash_crypt_cnt": crypt_cnt, "key_purposes": (0,) * 7, "chip_id": 9,
                "api_version": 0, "parsed_flags": {"SECURE_DOWNLOAD_ENABLE": bool(flags & 4)}}

    def get_major_chip_version(self):
        return 0

    def get_minor_chip_version(self):
        return 2

    def read_mac(self, mac_type="BASE_MAC"):
        return MAC

    def run_stub(self):
        esptool.pause()
        print("Uploading stub...\nRunning stub...\nStub running...", flush=True)
        self.IS_STUB = True
        return self

    def flash_id(self):
        return FLASH_ID

    def flash_set_parameters(self, size):
        pass

    def read_flash(self, offset, length, progress_fn=None):
        if self.secure_download_mode:
            raise esptool.FatalError("Failed to read flash: Secure Download Mode is enabled")
        data = _flash_bytes(offset, length)
        if progress_fn:
            progress_fn(length, length)
        return data

    def hard_reset(self):
        pass  # esptool's commands print "Hard resetting ...", not the loader


def detect_chip(port=None, baud=115200, *args, **kwargs):
    esptool.record_pid(os.getpid())
    form = esptool.env("FORM", "4")
    esptool.report(esptool.Logger() if form == "5" else esptool.Logger4())
    esptool.pause()
    print("Connecting....", flush=True)
    if esptool.env("FAIL") == "connect":
        raise esptool.FatalError("Failed to connect to ESP32-S3: No serial data received.")
    if esptool.env("HANG"):
        esptool.hang()
    if esptool.env("ERROR"):
        raise esptool.FatalError(esptool.env("ERROR"))
    print("Detecting chip type... ESP32-S3", flush=True)
    return StandinESP32S3()
