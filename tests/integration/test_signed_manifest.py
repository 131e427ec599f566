"""The update key through --headless: with a minisign public key installed, only a manifest that key
signed is taken, and nothing is fetched from a manifest that was refused. Keys and signatures are
made by the real minisign; the server is Python's on 127.0.0.1 and records what it was asked for."""
import base64
import hashlib
import http.server
import json
import shutil
import subprocess
import threading
import time
from functools import partial

import pytest

import conftest
from conftest import EXE_NAME, SIM, Headless

FIRMWARE = bytes(range(256)) * 1000 + b"genuine"
EVIL = bytes(range(255, -1, -1)) * 1000 + b"evil"


class RecordingServer:
    """Serves a folder on a free 127.0.0.1 port and records every path asked for."""

    def __init__(self, root):
        self.paths = []
        recorded = self.paths

        class Handler(http.server.SimpleHTTPRequestHandler):
            def do_GET(self):
                recorded.append(self.path)
                super().do_GET()

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), partial(Handler, directory=str(root)))
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.httpd.server_address[1]}{path}"

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class KeyPair:
    def __init__(self, folder, name):
        self.public = folder / f"{name}.pub"
        self.secret = folder / f"{name}.key"
        subprocess.run(["minisign", "-G", "-W", "-p", str(self.public), "-s", str(self.secret)], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

    def key_id(self):
        """The key's id as minisign prints it: bytes 2 to 10 of the key line, little-endian, in hex."""
        raw = base64.b64decode(self.public.read_text().splitlines()[1])
        return int.from_bytes(raw[2:10], "little").to_bytes(8, "big").hex().upper()

    def sign(self, file, comment, legacy=False):
        subprocess.run(["minisign", "-S", *(["-l"] if legacy else []), "-s", str(self.secret), "-m", str(file),
                        "-t", comment], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


@pytest.fixture
def site(tmp_path, home):
    """The upgrade server's folder, the server, the owner's key pair and the program's data folder
    (the program is a copy of the binary; the owner's public key is installed beside its settings)."""
    www = tmp_path / "www"
    (www / "tavro").mkdir(parents=True)
    (www / "files").mkdir()
    server = RecordingServer(www)
    keys = tmp_path / "keys"
    keys.mkdir()
    owner = KeyPair(keys, "owner")
    program = tmp_path / "program"
    program.mkdir()
    shutil.copy2(SIM, program / EXE_NAME)
    data = conftest.data_folder(program, home)
    data.mkdir(parents=True, exist_ok=True)
    shutil.copy2(owner.public, data / "update-key.pub")
    yield www, server, owner, data
    server.stop()


def publish(www, server, data, updated="2026.12.15"):
    (www / "files" / "clock.bin").write_bytes(data)
    manifest = {"schema": 1, "updated": updated, "server": server.url("/files/"),
                "firmware": [{"id": "fw-clock", "name": "clock.bin", "title": "圆时钟", "kind": "clock",
                              "version": "9.9.9", "size": len(data), "sha256": hashlib.sha256(data).hexdigest(),
                              "mode": "full", "note": "", "file": "/clock.bin"}]}
    path = www / "tavro" / "firmware.json"
    path.write_text(json.dumps(manifest, ensure_ascii=False, indent=2))
    (www / "tavro" / "firmware.json.minisig").unlink(missing_ok=True)
    return path


@pytest.fixture
def run(site, workdir, sim_env, monkeypatch, tmp_path):
    server = site[1]
    monkeypatch.setattr(conftest, "SIM", str(tmp_path / "program" / EXE_NAME))
    started = []

    def launch(**extra):
        env = dict(sim_env)
        env.pop("TAVRO_UPDATE_KEY", None)
        env["TAVRO_MANIFEST_URL"] = server.url("/tavro/firmware.json")
        env.update(extra)
        proc = Headless(workdir, env)
        started.append(proc)
        return proc

    yield launch
    for proc in started:
        proc.close()


def wait_for_download(sim, timeout=20):
    deadline = time.monotonic() + timeout
    while (view := sim.call("upgrade_status"))["download"]["running"]:
        assert time.monotonic() < deadline, "download did not end"
        time.sleep(0.05)
    return view


@pytest.mark.parametrize("legacy", [False, True], ids=["prehashed", "legacy"])
def test_a_manifest_signed_by_the_installed_key_is_taken(site, run, legacy):
    www, server, owner, data = site
    owner.sign(publish(www, server, FIRMWARE), "TAVRO 升级服务器 · 2026.12.15", legacy=legacy)
    sim = run()
    view = sim.call("upgrade_list")
    assert (view["signature"], view["signature_comment"]) == ("verified", "TAVRO 升级服务器 · 2026.12.15")
    assert list(view)[-6:] == ["download", "signature", "signature_comment", "signature_key_id", "manifest_warning",
                               "install_warning"]
    assert view["signature_key_id"] == owner.key_id()
    sim.call("upgrade_download", {"id": "fw-clock"})
    assert wait_for_download(sim)["download"]["ok"] is True
    assert (data / "firmware-cache" / "clock.bin").read_bytes() == FIRMWARE
    assert json.loads((data / "update-state.json").read_text())["updated"] == "2026.12.15"


def test_a_swapped_manifest_and_firmware_are_never_fetched(site, run, tmp_path):
    """The attacker answers for the server with their own firmware and a manifest whose SHA-256
    matches it: unsigned, or signed with their own key."""
    www, server, owner, data = site
    manifest = publish(www, server, EVIL)
    sim = run()
    error = sim.fails("upgrade_list")
    assert error == f"缺少固件清单签名: {server.url('/tavro/firmware.json.minisig')}: HTTP 状态异常: HTTP/1.0 404 File not found"

    KeyPair(tmp_path, "attacker").sign(manifest, "TAVRO 升级服务器 · 2026.12.15")
    error = sim.fails("upgrade_list")
    assert error.startswith("固件清单签名无效: 签名来自密钥 "), error
    view = sim.call("upgrade_status")
    assert view["has_manifest"] is False and view["manifest_error"] == error and view["signature"] == "none"
    assert sim.fails("upgrade_download", {"id": "fw-clock"}) == "请先刷新服务器固件列表"

    assert not any(path.startswith("/files/") for path in server.paths), server.paths
    assert not (data / "firmware-cache").exists()
    assert not (data / "update-state.json").exists()


def test_without_a_key_an_unsigned_manifest_is_taken_as_before(site, run):
    www, server, owner, data = site
    (data / "update-key.pub").unlink()
    publish(www, server, FIRMWARE)
    view = run().call("upgrade_list")
    assert view["has_manifest"] is True and view["signature"] == "none" and view["signature_comment"] == ""
    assert "/tavro/firmware.json.minisig" not in server.paths


def test_a_key_named_by_the_environment_wins_and_must_be_readable(site, run, tmp_path):
    www, server, owner, data = site
    owner.sign(publish(www, server, FIRMWARE), "signed")
    missing = tmp_path / "no-such-key.pub"
    assert run(TAVRO_UPDATE_KEY=str(missing)).fails("upgrade_list") == \
        f"更新公钥无效: {missing}: 无法读取 (No such file or directory)"
    other = KeyPair(tmp_path, "other")
    assert run(TAVRO_UPDATE_KEY=str(other.public)).fails("upgrade_list").startswith("固件清单签名无效: 签名来自密钥 ")
    assert run(TAVRO_UPDATE_KEY=str(owner.public)).call("upgrade_list")["signature"] == "verified"


def test_an_older_signed_manifest_is_refused_after_a_newer_one(site, run):
    www, server, owner, data = site
    owner.sign(publish(www, server, FIRMWARE, updated="2026.12.15"), "newer")
    sim = run()
    sim.call("upgrade_list")
    # Replaying an older, genuinely signed manifest (and the firmware it names).
    owner.sign(publish(www, server, EVIL, updated="2026.11.30"), "older")
    error = sim.fails("upgrade_list")
    assert error == '固件清单签名有效但版本回退: updated "2026.11.30" 早于上次验证的 "2026.12.15"，已拒绝'
    view = sim.call("upgrade_status")
    assert view["updated"] == "2026.12.15" and view["manifest_error"] == error
    # Also after a restart: the state file beside the settings remembers.
    assert run().fails("upgrade_list") == error
