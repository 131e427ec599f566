"""The virtual device's boot log over rfc2217://, reset through DTR and RTS as a development board
wires them, with pyserial's RFC 2217 client and the real esptool 4 and 5 as peers."""
import os
import sys
import time

import pytest
import serial

from conftest import SOURCE_DIR
from test_device import MAJORS, NAMES, esptool, start_device  # noqa: F401 (fixture)

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_firmware  # noqa: E402
import make_flash  # noqa: E402

FLASH_SIZE = 4 * 1024 * 1024


def flash_with(tmp_path, image, name="flash.bin"):
    path = tmp_path / name
    path.write_bytes(image + b"\xff" * (FLASH_SIZE - len(image)))
    return path


class Console:
    """pyserial's rfc2217 client on the device: the lines it prints, the lines it is reset by. The
    link opens as a power-on, but pyserial purges what came in while it opened: each test resets."""

    def __init__(self, url):
        self.port = serial.serial_for_url(url, baudrate=115200, timeout=0.2)
        self.lines = []
        self._partial = b""

    def read_until(self, predicate, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self._partial += self.port.read(4096)
            *complete, self._partial = self._partial.split(b"\r\n")
            self.lines += [line.decode("utf-8", "replace") for line in complete]
            if predicate(self.lines):
                return self.lines
        raise AssertionError(f"not seen in time: {self.lines}")

    def reset(self, download=False):
        """The reset a monitor's button gives: EN low, then released with GPIO0 as asked."""
        self.port.dtr = False
        self.port.rts = True
        time.sleep(0.1)
        # Held in reset, the chip is silent: whatever came before is the previous boot's.
        self.port.reset_input_buffer()
        self.lines.clear()
        self._partial = b""
        if download:
            self.port.dtr = True
            self.port.rts = False
            time.sleep(0.05)
            self.port.dtr = False
        else:
            self.port.rts = False

    def close(self):
        self.port.close()


def segments(image, at):
    """(flash address of the data, load address, length) of each segment of the image at `at`."""
    import struct
    out, pos = [], at + 24
    for _ in range(image[at + 1]):
        load, length = struct.unpack_from("<II", image, pos)
        out.append((pos + 8, load, length))
        pos += 8 + length
    return out


def has(text):
    return lambda lines: any(text in line for line in lines)


def message(line):
    """An ESP-IDF log line without its time: "I boot: ..."."""
    level, rest = line.split(" (", 1)
    return level + " " + rest.split(") ", 1)[1]


@pytest.fixture
def console():
    consoles = []

    def open_console(url):
        consoles.append(Console(url))
        return consoles[-1]

    yield open_console
    for c in consoles:
        c.close()


def test_the_s3_demo_firmware_boots_as_a_real_chip_prints_it(start_device, console, tmp_path):
    merged = make_firmware.build("word", layout="merged", size=300_000)
    device = start_device("--flash", str(flash_with(tmp_path, merged)), "--size", "4M")
    c = console(device.rfc2217_url)
    c.reset()
    lines = c.read_until(has("Calling app_main()"))
    loads = [f"load:{load:#010x},len:{length:#x}" for _, load, length in segments(merged, 0)]
    assert lines[:5 + len(loads) + 1] == ["ESP-ROM:esp32s3-20210327", "Build:Mar 27 2021",
                                          "rst:0x1 (POWERON),boot:0x8 (SPI_FAST_FLASH_BOOT)", "SPIWP:0xee",
                                          "mode:DIO, clock div:1", *loads, "entry 0x403c98d0"], lines
    entry = lines.index("entry 0x403c98d0")
    logged = [message(line) for line in lines[entry + 1:]]
    assert logged[:9] == [
        "I boot: ESP-IDF v5.1.2 2nd stage bootloader", "I boot: compile time Dec 15 2026 09:30:00",
        "I boot: Multicore bootloader", "I boot: chip revision: v0.2", "I boot.esp32s3: Boot SPI Speed : 80MHz",
        "I boot.esp32s3: SPI Mode       : DIO", "I boot.esp32s3: SPI Flash Size : 4MB",
        "I boot: Enabling RNG early entropy source...", "I boot: Partition Table:"], logged
    assert "I boot:  2 factory          factory app      00 00 00010000 00100000" in logged
    kinds = ["map", "load", "load", "map"]
    for index, (paddr, vaddr, length) in enumerate(segments(merged, 0x10000)):
        assert (f"I esp_image: segment {index}: paddr={paddr:08x} vaddr={vaddr:08x} size={length:05x}h "
                f"({length:6d}) {kinds[index]}") in logged
    after = logged[logged.index("I boot: Loaded app from partition at offset 0x10000"):]
    assert after[1:6] == ["I boot: Disabling RNG early entropy source...", "I cpu_start: Multicore app",
                          "I cpu_start: Pro cpu start user code", "I cpu_start: cpu freq: 160000000 Hz",
                          "I cpu_start: Application information:"]
    assert "I cpu_start: Project name:     tavro_words" in after
    assert "I cpu_start: ESP-IDF:          v5.1.2" in after
    assert after[-1] == "I main_task: Calling app_main()"
    # The log's clock runs on: each line later than the one before.
    times = [int(line.split("(")[1].split(")")[0]) for line in lines[entry + 1:]]
    assert times == sorted(times) and times[0] >= 20
    device.wait_for("booted factory: tavro_words 1.2.0")


@pytest.mark.parametrize("image,lines", [
    ("erased", ["invalid header: 0xffffffff"] * 8),
    ("esp32c3", ["SPIWP:0xee", "mode:DIO, clock div:1",
                 "Invalid chip id. Expected 9 read 5. Bootloader for wrong chip?", "ets_main.c 329"]),
    # The ESP32's bootloader sits at 0x1000: at 0x0 the S3's ROM finds erased flash.
    ("esp32", ["invalid header: 0xffffffff"] * 8),
], ids=["erased", "esp32c3", "esp32"])
def test_what_the_rom_prints_when_nothing_on_the_flash_boots(image, lines, start_device, console, tmp_path):
    content = b"" if image == "erased" else make_firmware.build("clock", layout="merged", chip=image)
    device = start_device("--flash", str(flash_with(tmp_path, content)), "--size", "4M")
    c = console(device.rfc2217_url)
    c.reset()
    seen = c.read_until(lambda got: sum("rst:0x7" in line for line in got) >= 2)
    assert seen[:3] == ["ESP-ROM:esp32s3-20210327", "Build:Mar 27 2021",
                        "rst:0x1 (POWERON),boot:0x8 (SPI_FAST_FLASH_BOOT)"]
    assert seen[3:3 + len(lines)] == lines, seen
    # The watchdog resets the chip and it tries again, over and over.
    again = seen.index("rst:0x7 (TG0WDT_SYS_RST),boot:0x8 (SPI_FAST_FLASH_BOOT)")
    assert seen[again - 2:again] == ["ESP-ROM:esp32s3-20210327", "Build:Mar 27 2021"]
    assert seen[again + 1].startswith("Saved PC:0x")
    assert seen[again + 2:again + 2 + len(lines)] == lines
    assert not any("boot:" in e for e in device.events if e.startswith("booted"))


def test_a_two_slot_flash_boots_the_slot_otadata_selects(start_device, console, tmp_path):
    for select, offset, project in [(1, "0x110000", "tavro_words"), (None, "0x10000", "tavro_clock")]:
        path = tmp_path / f"flash-{select}.bin"
        path.write_bytes(make_flash.build(select=select))
        device = start_device("--flash", str(path), "--size", "4M")
        c = console(device.rfc2217_url)
        c.reset()
        lines = c.read_until(has("Calling app_main()"))
        logged = [message(line) for line in lines if line.startswith("I (") or line.startswith("E (")]
        assert "I boot:  1 otadata          OTA data         01 00 0000d000 00002000" in logged
        assert "I boot:  4 ota_1            OTA app          00 11 00110000 00100000" in logged
        assert f"I boot: Loaded app from partition at offset {offset}" in logged
        assert f"I cpu_start: Project name:     {project}" in logged
        if select is None:
            assert "I boot: No factory image, trying OTA 0" in logged
            assert "I boot: Set actual ota_seq=1 in otadata[0]" in logged
        else:
            assert not any("trying OTA 0" in line for line in logged)
        device.wait_for(f"booted ota_{select or 0}: {project} 1.2.0")
        assert device.end() == 0


def test_the_reset_buttons_boot_the_flash_or_the_rom_loader(start_device, console, tmp_path):
    merged = make_firmware.build("clock", layout="merged")
    device = start_device("--flash", str(flash_with(tmp_path, merged)), "--size", "4M")
    c = console(device.rfc2217_url)
    c.reset(download=True)
    lines = c.read_until(has("waiting for download"))
    assert lines == ["ESP-ROM:esp32s3-20210327", "Build:Mar 27 2021",
                     "rst:0x1 (POWERON),boot:0x0 (DOWNLOAD(USB/UART0))", "waiting for download"], lines
    c.reset()
    lines = c.read_until(has("Calling app_main()"))
    assert lines[2] == "rst:0x1 (POWERON),boot:0x8 (SPI_FAST_FLASH_BOOT)"


@pytest.mark.parametrize("major", MAJORS)
def test_esptool_resets_over_rfc2217_flashes_and_the_chip_boots_it(major, start_device, console, tmp_path):
    flash_file = tmp_path / "flash.bin"
    flash_file.write_bytes(b"")
    device = start_device("--flash", str(flash_file), "--size", "4M")
    merged = make_firmware.build("audio", layout="merged", size=200_000)
    (tmp_path / "merged.bin").write_bytes(merged)
    # esptool's own reset into the loader (default --before) and its hard reset (default --after).
    _, out = esptool(major, device, NAMES[major]["write"], "0x0", str(tmp_path / "merged.bin"),
                     url=device.rfc2217_url)
    assert "Hash of data verified." in out
    assert flash_file.read_bytes()[:len(merged)] == merged
    device.wait_for("booted factory: tavro_study 1.2.0")
    assert device.events.index("flash finished") < device.events.index("booted factory: tavro_study 1.2.0")
    # What it printed after the hard reset, seen again by a monitor's reset.
    c = console(device.rfc2217_url)
    c.reset()
    lines = c.read_until(has("Calling app_main()"))
    assert any("Project name:     tavro_study" in line for line in lines)
    assert device.end() == 0
