"""Closing the window while esptool writes a device: the window asks first, and its default answer
keeps the window and the flash running; only "仍要退出" ends esptool, and then at once."""
import ctypes
import ctypes.util
import json
import os
import pathlib
import subprocess
import time

from PIL import ImageGrab

from conftest import ARTIFACTS, SOURCE_DIR, Window, make_firmware, start_window, stop_window

STANDINS = SOURCE_DIR / "tests" / "standins"


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True).stdout


def windows_of(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--all", "--pid", str(pid), "--name", "^TAVRO"],
                         capture_output=True, text=True)
    return set(out.stdout.split())


def ask_to_close(wid):
    """What a window manager sends when the user clicks the close button: WM_DELETE_WINDOW."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(None)
    assert display, "no X display"
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(wid)
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, int(wid), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def wait(condition, what, timeout=30):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(0.05)


def grab(wid, name):
    info = subprocess.run(["xwininfo", "-id", wid], check=True, capture_output=True, text=True).stdout
    fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
    x, y, w, h = (int(fields[key]) for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    ImageGrab.grab(bbox=(x, y, x + w, y + h), xdisplay=os.environ["DISPLAY"]).save(ARTIFACTS / f"{name}.png")


def test_closing_during_a_real_flash_asks_first(tmp_path):
    home, work = tmp_path / "home", tmp_path / "work"
    home.mkdir()
    work.mkdir()
    firmware = make_firmware(work, "word", "app", 70000, "flash-me.bin")
    python_dir = tmp_path / "python-bin"
    python_dir.mkdir()
    (python_dir / "python3").symlink_to("/usr/bin/python3")
    settings, device = tmp_path / "esptool.json", tmp_path / "device-flash.bin"
    driver = start_window(home, work, extra_env={
        "PATH": f"{python_dir}{os.pathsep}{os.environ['PATH']}", "PYTHONPATH": str(STANDINS),
        "ESPTOOL_STANDIN_SETTINGS": str(settings), "ESPTOOL_STANDIN_FLASH": str(device)})
    program = int((tmp_path / "pid-work").read_text())
    try:
        win = Window(driver, home, work)
        win.wait_started()
        [main] = windows_of(program)

        def flash_to_the_gate(gate):
            settings.write_text(json.dumps({"GATE": str(gate)}))
            win.invoke("flash_start_real", {"path": str(firmware), "port": "/dev/ttyACM0", "mode": "app"})
            waiting = pathlib.Path(str(gate) + ".waiting")
            wait(lambda: waiting.exists() and waiting.read_text().strip(), "esptool half way through the write")
            return int(waiting.read_text())

        def the_question():
            ask_to_close(main)
            wait(lambda: len(windows_of(program)) == 2, "the question")
            [dialog] = windows_of(program) - {main}
            xdotool("windowfocus", "--sync", dialog)
            return dialog

        # The default answer (Return) keeps the window, and esptool writes on to its end.
        esptool = flash_to_the_gate(tmp_path / "gate-1")
        dialog = the_question()
        grab(dialog, "close-during-flash-question")
        xdotool("key", "--clearmodifiers", "Return")
        wait(lambda: windows_of(program) == {main}, "the question to go")
        time.sleep(0.5)
        assert alive(program) and alive(esptool)
        (tmp_path / "gate-1").touch()
        win.wait(lambda: win.invoke("flash_status")["ok"], timeout=60, what="the flash to succeed")
        assert device.read_bytes()[0x10000:] == firmware.read_bytes()

        # "仍要退出": esptool ends at once (not left writing into closed pipes), then the program.
        esptool = flash_to_the_gate(tmp_path / "gate-2")
        the_question()
        xdotool("key", "--clearmodifiers", "shift+Tab", "Return")
        wait(lambda: not alive(esptool), "esptool to be ended", timeout=10)
        wait(lambda: not alive(program), "the program to end", timeout=10)
    finally:
        try:
            stop_window(driver)
        except Exception:
            pass


def test_closing_with_no_real_flash_running_asks_nothing(tmp_path):
    home, work = tmp_path / "home", tmp_path / "work"
    home.mkdir()
    work.mkdir()
    firmware = make_firmware(work, "word", "app", 70000, "flash-me.bin")
    driver = start_window(home, work)
    program = int((tmp_path / "pid-work").read_text())
    try:
        win = Window(driver, home, work)
        win.wait_started()
        # A simulated flash writes no device.
        win.invoke("flash_start", {"path": str(firmware), "port": "COM3", "mode": "app", "injectFault": False})
        [main] = windows_of(program)
        ask_to_close(main)
        wait(lambda: not alive(program), "the program to end", timeout=10)
    finally:
        try:
            stop_window(driver)
        except Exception:
            pass
