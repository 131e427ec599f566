"""The Windows release under Wine (scripts/package --windows): the installer puts the program in the
user's own folder with a Start menu entry and an uninstall entry, replaces an older version, and
goes again leaving the user's data; the zip's program runs from any folder with only its own DLLs."""
import glob
import os
import shutil
import subprocess
import sys
import zipfile

import pytest

from conftest import SOURCE_DIR, WINE, Headless, run_sim
from served_page import ServedPage

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_firmware  # noqa: E402

pytestmark = pytest.mark.skipif(not WINE, reason="the Windows release, under Wine")

PACKAGE = os.environ.get("TAVRO_WINDOWS_PACKAGE", "")
PRODUCT = "Tavro Simulator"
SHORTCUT = "TAVRO 固件模拟器.lnk"


def artefact(suffix):
    found = sorted(glob.glob(os.path.join(PACKAGE, f"tavro-sim-*-win64.{suffix}")))
    assert len(found) == 1, f"no single .{suffix} in {PACKAGE}: run scripts/package --windows first"
    return found[0]


def wine(*args, timeout=180):
    # Wine would add the Start menu entry to this machine's desktop menus as well: not here.
    env = dict(os.environ, WINEDLLOVERRIDES=os.environ.get("WINEDLLOVERRIDES", "") + ";winemenubuilder.exe=d")
    return subprocess.run([WINE, *args], env=env, capture_output=True, text=True, errors="replace",
                          stdin=subprocess.DEVNULL, timeout=timeout)


def user_folder(*parts):
    """A folder of the Wine user's profile (C:\\users\\NAME\\...), as this machine names it."""
    users = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users")
    names = [name for name in os.listdir(users) if name != "Public"]
    assert len(names) == 1, names
    return os.path.join(users, names[0], *parts)


def installed_products():
    listed = wine("uninstaller", "--list").stdout.splitlines()
    return [line for line in listed if PRODUCT in line]


def older_installer(tmp_path):
    """The same files packed as version 1.0.0, made from the sources scripts/package left."""
    sources = os.path.join(PACKAGE, "windows")
    stage = [p for p in glob.glob(os.path.join(sources, "tavro-sim-*-win64")) if os.path.isdir(p)][0]
    older = tmp_path / "tavro-sim-1.0.0-win64.msi"
    subprocess.run([os.path.join(SOURCE_DIR, "packaging", "windows", "build-msi"), sources, stage, "1.0.0",
                    str(older)], check=True, capture_output=True)
    return older


def test_install_upgrade_use_and_uninstall(tmp_path, workdir, sim_env, monkeypatch):
    import conftest
    msi, older = artefact("msi"), older_installer(tmp_path)
    folder = user_folder("AppData", "Local", "Programs", PRODUCT)
    exe = os.path.join(folder, "tavro-sim.exe")
    shortcut = user_folder("AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", SHORTCUT)
    assert not os.path.exists(folder) and not installed_products(), "left over from an earlier run"
    try:
        assert wine("msiexec", "/i", str(older), "/qn").returncode == 0
        assert os.path.exists(exe) and len(installed_products()) == 1
        # The newer version replaces the older one: one program, one entry.
        done = wine("msiexec", "/i", msi, "/qn")
        assert done.returncode == 0, done.stderr
        assert os.path.exists(exe) and os.path.exists(shortcut)
        assert len(installed_products()) == 1, installed_products()

        monkeypatch.setattr(conftest, "SIM", exe)
        version = run_sim("--version", cwd=workdir)
        assert version.returncode == 0 and version.stdout.startswith(PRODUCT + " ")
        (workdir / "clock.bin").write_bytes(make_firmware.build("clock", "merged", size=100000))
        inspected = run_sim("inspect", "clock.bin", cwd=workdir)
        assert inspected.returncode == 0 and "ESP32-S3" in inspected.stdout, inspected.stderr
        page = ServedPage([WINE, exe], workdir, sim_env)
        try:
            status, _, body = page.request("GET", "/", token=False)
            assert status == 200 and b"<html" in body
            assert page.request("GET", "/values")[0] == 200
        finally:
            page.close()
        # The user's settings, wherever the program keeps them, are the user's: an uninstall keeps them.
        sim = Headless(workdir, sim_env)
        try:
            sim.call("upgrade_set_config", {"autoUpdate": False, "autoInstall": False, "targetId": "词卡",
                                            "port": "COM5"})
        finally:
            sim.close()
        settings = [p for p in (os.path.join(folder, "upgrade-config.json"),
                                user_folder("AppData", "Roaming", "tavro-sim", "upgrade-config.json"))
                    if os.path.exists(p)]
        assert len(settings) == 1

        done = wine("msiexec", "/x", msi, "/qn")
        assert done.returncode == 0, done.stderr
        assert not os.path.exists(exe) and not os.path.exists(shortcut) and not installed_products()
        assert os.path.exists(settings[0])
    finally:
        for installer in (msi, str(older)):
            wine("msiexec", "/x", installer, "/qn")
        shutil.rmtree(folder, ignore_errors=True)


def test_the_zip_runs_from_any_folder_with_its_own_dlls(tmp_path, workdir):
    archive = artefact("zip")
    top = os.path.basename(archive)[:-len(".zip")]
    with zipfile.ZipFile(archive) as z:
        names = z.namelist()
        assert all(name.startswith(top + "/") for name in names)
        assert {f"{top}/tavro-sim.exe", f"{top}/README.txt", f"{top}/licenses/tavro-sim.txt",
                f"{top}/licenses/monocypher.txt"} <= set(names)
        z.extractall(tmp_path / "某个 folder")
    program = tmp_path / "某个 folder" / top
    # Every DLL the program names is beside it or one of Windows' own.
    own = {name.lower() for name in os.listdir(program) if name.lower().endswith(".dll")}
    system = {name.lower() for name in os.listdir(os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows",
                                                               "system32"))}
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(program / "tavro-sim.exe")],
                          capture_output=True, text=True, check=True).stdout
    imported = {line.split("DLL Name:")[1].strip().lower() for line in dump.splitlines() if "DLL Name:" in line}
    assert imported and imported <= own | system, imported - own - system
    # No folder of DLLs on the search path: the program's own folder is all it has.
    env = {k: v for k, v in os.environ.items() if k != "WINEPATH"}
    (workdir / "word.bin").write_bytes(make_firmware.build("word", "app", size=60000))
    for args in (["--version"], ["inspect", "--json", "word.bin"]):
        run = subprocess.run([WINE, str(program / "tavro-sim.exe"), *args], cwd=workdir, env=env,
                             capture_output=True, text=True, encoding="utf-8", timeout=60)
        assert run.returncode == 0, run.stderr
