"""The upgrade center end to end through --headless, against nginx on 127.0.0.1.

The program keeps its settings and download cache beside its executable (when that folder is the
user's alone, see conftest.data_folders), so every test runs a copy of the binary in its own folder."""
import hashlib
import json
import shutil
import time

import pytest

import conftest
from conftest import EXE_NAME, SIM, Headless
from nginx_server import Nginx, free_port

FIRMWARE = bytes(range(256)) * 2000 + b"tail"


@pytest.fixture
def program(tmp_path):
    folder = tmp_path / "program"
    folder.mkdir()
    shutil.copy2(SIM, folder / EXE_NAME)
    return folder


@pytest.fixture
def data(program, home):
    return conftest.data_folder(program, home)


@pytest.fixture
def server(tmp_path):
    www = tmp_path / "www"
    (www / "tavro").mkdir(parents=True)
    (www / "files").mkdir()
    (www / "files" / "clock.bin").write_bytes(FIRMWARE)
    nginx = Nginx(tmp_path / "nginx", www)

    def entry(id, name, sha256):
        return {"id": id, "name": name, "title": "圆时钟 " + id, "kind": "clock", "version": "1.2.1",
                "size": len(FIRMWARE), "sha256": sha256, "mode": "full", "note": "新版", "file": "/clock.bin"}

    digest = hashlib.sha256(FIRMWARE).hexdigest()
    manifest = {"schema": 1, "updated": "2026.12.15", "server": nginx.url("/files/"),
                "firmware": [entry("fw-clock", "clock.bin", digest.upper()),
                             entry("fw-bad", "clock.bin", digest[:63]),
                             entry("fw-evil", "../../evil.bin", digest)]}
    (www / "tavro" / "firmware.json").write_text(json.dumps(manifest, ensure_ascii=False, indent=2))
    yield nginx
    nginx.stop()


@pytest.fixture
def run(program, workdir, sim_env, monkeypatch):
    """Starts `tavro-sim --headless` from the program's own folder."""
    monkeypatch.setattr(conftest, "SIM", str(program / EXE_NAME))
    started = []

    def launch(manifest_url=None):
        env = dict(sim_env)
        env.pop("TAVRO_MANIFEST_URL", None)
        if manifest_url:
            env["TAVRO_MANIFEST_URL"] = manifest_url
        proc = Headless(workdir, env)
        started.append(proc)
        return proc

    yield launch
    for proc in started:
        proc.close()


def wait_for_download(sim, timeout=20):
    deadline = time.monotonic() + timeout
    while True:
        view = sim.call("upgrade_status")
        if not view["download"]["running"]:
            return view
        assert time.monotonic() < deadline, "download did not end"
        time.sleep(0.05)


def test_list_download_status_consume(run, server, program, data):
    sim = run(server.url("/tavro/firmware.json"))
    view = sim.call("upgrade_status")
    assert view["has_manifest"] is False and view["firmware"] == [] and view["updated"] == ""
    assert view["download"] == {"active": False, "running": False, "ok": False, "failed": False, "name": "",
                                "version": "", "target_path": "", "bytes": 0, "total": 0, "progress": 0,
                                "stage": "", "error": "", "consumed": False,
                                "cancelled": False}
    assert sim.fails("upgrade_download", {"id": "fw-clock"}) == "请先刷新服务器固件列表"

    view = sim.call("upgrade_list")
    assert view["has_manifest"] is True
    assert view["updated"] == "2026.12.15"
    assert [f["id"] for f in view["firmware"]] == ["fw-clock", "fw-bad", "fw-evil"]
    assert list(view["firmware"][0]) == ["id", "name", "title", "kind", "version", "size", "sha256", "mode",
                                         "note", "file"]

    assert sim.fails("upgrade_download", {"id": "nope"}) == "固件不存在: nope"
    assert "文件名无效" in sim.fails("upgrade_download", {"id": "fw-evil"})

    view = sim.call("upgrade_download", {"id": "fw-clock"})
    assert view["download"]["active"] is True and view["download"]["name"] == "clock.bin"
    view = wait_for_download(sim)
    target = data / "firmware-cache" / "clock.bin"
    download = view["download"]
    assert download["ok"] is True, download["error"]
    assert download["stage"] == "下载完成" and download["progress"] == 100
    assert download["bytes"] == download["total"] == len(FIRMWARE)
    assert conftest.host_path(download["target_path"]) == str(target)
    assert target.read_bytes() == FIRMWARE
    assert not (data / "firmware-cache" / "clock.bin.part").exists()
    assert download["consumed"] is False
    assert sim.call("upgrade_consume") is None
    # Handed over: a page loaded afterwards sees it and does not install it again.
    assert sim.call("upgrade_status")["download"]["consumed"] is True

    # 63 digits never match: the download fails and the good file stays.
    sim.call("upgrade_download", {"id": "fw-bad"})
    download = wait_for_download(sim)["download"]
    assert download["failed"] is True and download["stage"] == "下载失败"
    assert download["error"].startswith("SHA-256 校验失败")
    assert download["target_path"] == ""
    assert target.read_bytes() == FIRMWARE
    assert not (data / "firmware-cache" / "clock.bin.part").exists()
    assert not (program.parent / "evil.bin").exists()


def test_manifest_failures_leave_the_stored_manifest(run, server, tmp_path):
    port = free_port()
    sim = run(f"http://127.0.0.1:{port}/tavro/firmware.json")
    assert sim.fails("upgrade_list") == f"连接 127.0.0.1:{port} 失败: Connection refused"
    assert sim.call("upgrade_status")["has_manifest"] is False

    sim = run(server.url("/tavro/missing.json"))
    assert sim.fails("upgrade_list") == "HTTP 状态异常: HTTP/1.1 404 Not Found"

    sim = run("https://127.0.0.1/tavro/firmware.json")
    assert sim.fails("upgrade_list") == "仅支持 http:// 明文地址"


def test_settings_are_saved_beside_the_program_and_read_at_start(run, data):
    sim = run()
    view = sim.call("upgrade_set_config", {"autoUpdate": True, "autoInstall": False, "targetId": "fw-1",
                                           "port": "COM5"})
    assert view["config"] == {"auto_update": True, "auto_install": False, "target_id": "fw-1", "port": "COM5"}
    path = data / "upgrade-config.json"
    assert path.read_bytes() == (b'{\n  "auto_update": true,\n  "auto_install": false,\n  "target_id": "fw-1",\n'
                                 b'  "port": "COM5"\n}')
    sim.close()

    assert run().call("upgrade_status")["config"]["target_id"] == "fw-1"

    # Non-ASCII texts are written as UTF-8, not escaped.
    run().call("upgrade_set_config", {"autoUpdate": False, "autoInstall": True, "targetId": "词卡",
                                      "port": "/dev/ttyACM0"})
    assert '"target_id": "词卡"' in path.read_text(encoding="utf-8")

    # An older file with one key only is ignored as a whole, and not rewritten.
    path.write_text('{"auto_update": true}')
    assert run().call("upgrade_status")["config"] == {"auto_update": False, "auto_install": False,
                                                      "target_id": "", "port": ""}
    assert path.read_text() == '{"auto_update": true}'

    # A key given twice: defaults.
    path.write_text('{"auto_update": true, "auto_install": true, "target_id": "a", "port": "b", "port": "c"}')
    assert run().call("upgrade_status")["config"]["auto_update"] is False


def test_missing_arguments_are_refused_before_the_command(run, data):
    sim = run()
    assert "autoUpdate" in sim.fails("upgrade_set_config", {"autoInstall": False, "targetId": "", "port": ""})
    assert not (data / "upgrade-config.json").exists()
    assert "id" in sim.fails("upgrade_download", {})
