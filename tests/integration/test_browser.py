"""`tavro-sim --browser`: the page and its bridge served on loopback to the user's own browser, and
who may talk to it."""
import base64
import http.client
import json
import os
import re
import socket
import stat
import subprocess
import sys
import time

import pytest

from conftest import SOURCE_DIR, WINE, Headless, program_of_its_own, sim_command
from served_page import ServedPage, parallel

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_firmware  # noqa: E402


@pytest.fixture
def served(workdir, sim_env):
    page = ServedPage(sim_command(program_of_its_own(workdir)), workdir, sim_env)
    yield page
    page.close()


def test_the_page_is_served_with_the_first_frame_and_no_cache(served):
    status, fields, body = served.request("GET", "/", token=False)
    assert status == 200
    assert fields["content-type"] == "text/html; charset=utf-8"
    assert fields["cache-control"] == "no-store"
    assert b'<script type="module" src="assets/main.js">' in body
    assert b'<img id="screen" src="data:image/png;base64,' in body  # the screen as it stands
    assert b"@PROJECT_VERSION@" not in body
    for path, kind in [("/assets/main.js", "text/javascript; charset=utf-8"),
                       ("/assets/style.css", "text/css; charset=utf-8")]:
        status, fields, body = served.request("GET", path, token=False)
        assert (status, fields["content-type"], fields["cache-control"]) == (200, kind, "no-store")
        assert body == open(os.path.join(SOURCE_DIR, "web", path[1:]), "rb").read()
        assert not [name for name in fields if name.startswith("access-control-")]


def test_invoke_answers_as_the_window_and_headless_mode_do(served, workdir, sim_env):
    frame = served.invoke("tick")
    assert base64.b64decode(frame["png"]).startswith(b"\x89PNG")
    headless = Headless(workdir, sim_env)
    try:
        for cmd, args in [("no_such_command", {}), ("set_paused", {"paused": "yes"})]:
            expected = headless.wait(headless.send(cmd, args))
            assert served.invoke_answer(cmd, args) == {"ok": False, "error": expected["error"]}
        headless.send_raw('{"id": 0, "args": {}}')
        _, _, body = served.request("POST", "/invoke", b'{"args": {}}')
        assert json.loads(body) == {"ok": False, "error": headless.wait(0)["error"]}
    finally:
        headless.close()
    _, _, body = served.request("POST", "/invoke", b"{not json")
    assert json.loads(body) == {"ok": False, "error": "request is not valid JSON"}
    status, _, body = served.request("GET", "/values")
    values = json.loads(body)
    assert status == 200 and values["snapshotPath"].endswith("snapshot.bmp") and "manifestUrl" in values


def test_each_start_has_a_fresh_secret(workdir, sim_env):
    pages = [ServedPage(sim_command(program_of_its_own(workdir)), workdir, sim_env) for _ in range(2)]
    try:
        assert pages[0].token != pages[1].token
        assert pages[0].port != pages[1].port
    finally:
        for page in pages:
            page.close()


REFUSALS = [
    # (what, method, path, fields, with the secret)
    ("no secret", "POST", "/invoke", {}, False),
    ("wrong secret", "POST", "/invoke", {"X-Tavro-Token": "0" * 32}, False),
    ("a prefix of the secret", "POST", "/invoke", {"X-Tavro-Token": "PREFIX"}, False),
    ("Host by name (DNS rebinding)", "POST", "/invoke", {"Host": "localhost:PORT"}, True),
    ("Host of another site", "POST", "/invoke", {"Host": "attacker.example:PORT"}, True),
    ("Host on another port", "POST", "/invoke", {"Host": "127.0.0.1:1"}, True),
    ("no Host", "POST", "/invoke", {"Host": None}, True),
    ("Origin of another site", "POST", "/invoke", {"Origin": "http://attacker.example"}, True),
    ("Origin by name", "POST", "/invoke", {"Origin": "http://localhost:PORT"}, True),
    ("opaque Origin", "POST", "/invoke", {"Origin": "null"}, True),
    ("upload without the secret", "POST", "/upload", {}, False),
    ("values without the secret", "GET", "/values", {}, False),
    ("page with a rebound Host", "GET", "/", {"Host": "attacker.example:PORT"}, False),
]


def test_every_refusal_is_403_and_runs_nothing(served):
    for what, method, path, fields, secret in REFUSALS:
        fields = {name: value.replace("PORT", str(served.port)).replace("PREFIX", served.token[:16]) if value else value
                  for name, value in fields.items()}
        body = json.dumps({"cmd": "set_paused", "args": {"paused": True}}).encode() if method == "POST" else None
        status, headers, _ = served.request(method, path, body, headers=fields, token=secret)
        assert status == 403, what
        assert not [name for name in headers if name.startswith("access-control-")], what
        assert served.invoke("tick")["paused"] is False, what
    # With everything right (its own Origin included) the same request runs.
    status, _, _ = served.request("POST", "/invoke", json.dumps({"cmd": "set_paused", "args": {"paused": True}}).encode(),
                                  headers={"Origin": served.origin})
    assert status == 200 and served.invoke("tick")["paused"] is True


def test_only_the_compiled_in_files_are_served(served):
    for path in ["/../CMakeLists.txt", "/assets/../../CMakeLists.txt", "/%2e%2e/CMakeLists.txt", "/assets/..%2fx",
                 "/web/index.html", "/no-such-file.js", "/assets/"]:
        status, _, _ = served.request("GET", path, token=False)
        assert status == 404, path
    status, _, _ = served.request("DELETE", "/", token=False)
    assert status == 405
    status, _, _ = served.request("GET", "/invoke")
    assert status == 405


def raw_exchange(port, data, timeout=10):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as connection:
        connection.sendall(data)
        answer = b""
        try:
            while chunk := connection.recv(65536):
                answer += chunk
        except ConnectionResetError:
            pass
        return answer


def test_requests_too_large_or_malformed_are_refused(served):
    host = f"Host: {served.host}\r\n".encode()
    secret = f"X-Tavro-Token: {served.token}\r\n".encode()
    cases = [
        ("a head above 16 KiB", b"GET / HTTP/1.1\r\n" + host + b"X-Filler: " + b"a" * 20000 + b"\r\n\r\n", b" 431 "),
        ("an invoke above 1 MiB", b"POST /invoke HTTP/1.1\r\n" + host + secret + b"Content-Length: 1048577\r\n\r\n",
         b" 413 "),
        ("an upload above 32 MiB", b"POST /upload HTTP/1.1\r\n" + host + secret + b"Content-Length: 33554433\r\n\r\n",
         b" 413 "),
        ("Host twice", b"GET / HTTP/1.1\r\n" + host + host + b"\r\n", b" 400 "),
        ("chunked body", b"POST /invoke HTTP/1.1\r\n" + host + secret + b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         b" 400 "),
        ("no HTTP version", b"GET /\r\n" + host + b"\r\n", b" 400 "),
        ("a field without a colon", b"GET / HTTP/1.1\r\n" + host + b"broken\r\n\r\n", b" 400 "),
    ]
    for what, request, status in cases:
        answer = raw_exchange(served.port, request)
        assert answer.startswith(b"HTTP/1.1") and status in answer.split(b"\r\n")[0], (what, answer[:80])
    assert served.invoke("tick")  # still serving


def test_a_client_that_never_finishes_its_head_blocks_nobody(served):
    stalled = []
    for _ in range(5):
        connection = socket.create_connection(("127.0.0.1", served.port))
        connection.sendall(f"POST /invoke HTTP/1.1\r\nHost: {served.host}\r\nX-Tav".encode())
        stalled.append(connection)
    try:
        started = time.monotonic()
        for _ in range(5):
            assert served.invoke("tick")["png"]
        assert time.monotonic() - started < 5  # not waiting for the stalled heads' time-out (10 s)
        # Each stalled head is cut off at its time-out, not kept forever.
        stalled[0].settimeout(30)
        assert stalled[0].recv(100) == b""
    finally:
        for connection in stalled:
            connection.close()


def test_fifty_invokes_at_once(served):
    answers = parallel(50, lambda i: served.invoke_answer("tick" if i % 2 else "list_firmware"))
    assert all(answer["ok"] for answer in answers)
    assert all(answer["result"]["png"] for answer in answers[1::2])


def test_an_uploaded_file_lands_in_a_private_folder_and_loads(served, workdir):
    firmware = make_firmware.build("clock", "app", size=70000, seed=3)
    answer = served.upload("..%2F..%2Fevil%3A%E6%97%B6%E9%92%9F.bin", firmware)
    path = answer["result"]["path"]
    assert path.replace("\\", "/").rsplit("/", 1)[1] == "evil_时钟.bin"
    if not WINE:  # Wine's temporary folder lies inside its prefix, out of this side's sight
        assert open(path, "rb").read() == firmware
        folder = os.path.dirname(os.path.dirname(path))
        assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700
    view = served.invoke("load_firmware", {"path": path})
    assert view["kind"] == "clock" and view["firmware"]["name"] == "evil_时钟.bin"
    # A second file of the same name does not replace the first.
    second = served.upload("evil%3A%E6%97%B6%E9%92%9F.bin", b"\x00" * 16)["result"]["path"]
    assert second != path and served.invoke("load_firmware", {"path": path})["kind"] == "clock"
    # Interrupted, the program ends the ordinary way and takes the uploads with it.
    served.close()
    if not WINE:  # Wine ends a Windows program on SIGTERM without telling it
        assert served.proc.returncode == 0
        assert not os.path.exists(os.path.dirname(os.path.dirname(path)))


def test_the_program_ends_once_the_last_page_has_gone(served):
    served.invoke("tick")
    assert served.request("POST", "/bye")[0] == 200
    served.invoke("tick")  # a reloaded page asks again at once: still served
    time.sleep(4)
    assert served.proc.poll() is None
    assert served.request("POST", "/bye")[0] == 200
    assert served.proc.wait(timeout=20) == 0


def test_the_listen_address_is_checked_and_a_reachable_one_is_announced(workdir, sim_env):
    program = sim_command(program_of_its_own(workdir))
    for wrong in ["localhost:0", "127.0.0.1", "127.0.0.1:65536", "[::1:0", "0127.0.0.1:0"]:
        run = subprocess.run(program + ["--browser", "--no-open", "--listen", wrong], cwd=workdir, env=sim_env,
                             capture_output=True, text=True, timeout=60)
        assert run.returncode != 0 and "ADDRESS:PORT" in run.stderr and run.stdout == "", wrong
    # 192.0.2.1 (a documentation address) is no address of this machine: warned about, then refused.
    run = subprocess.run(program + ["--browser", "--no-open", "--listen", "192.0.2.1:0"], cwd=workdir, env=sim_env,
                         capture_output=True, text=True, timeout=60)
    assert run.returncode != 0 and run.stdout == ""
    assert "WARNING" in run.stderr and "192.0.2.1" in run.stderr and "cannot listen" in run.stderr
    # An IPv6 loopback address is loopback too: served without a warning, Host in brackets.
    proc = subprocess.Popen(program + ["--browser", "--no-open", "--listen", "[::1]:0"], cwd=workdir, env=sim_env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline().strip()
        if not line:
            pytest.skip("no IPv6 loopback here: " + proc.stderr.read())
        match = re.match(r"^http://\[::1\]:(\d+)/#token=([0-9a-f]{32})$", line)
        assert match, line
        connection = http.client.HTTPConnection("::1", int(match.group(1)), timeout=30)
        connection.request("POST", "/invoke", json.dumps({"cmd": "tick"}),
                           headers={"Host": f"[::1]:{match.group(1)}", "X-Tavro-Token": match.group(2)})
        assert json.loads(connection.getresponse().read())["ok"] is True
        connection.close()
    finally:
        proc.terminate()
        proc.wait(timeout=10)
        assert "WARNING" not in proc.stderr.read()


def start_opening(workdir, sim_env, tmp_path):
    """`--browser` with a stand-in xdg-open first on PATH that records its arguments, the mode of the
    file it is given and of that file's folder, and the file itself, as it runs."""
    record = tmp_path / "xdg-open-record"
    fake = tmp_path / "bin" / "xdg-open"
    fake.parent.mkdir(exist_ok=True)
    fake.write_text("#!/bin/sh\n"
                    f"{{ printf '%s\\n' \"$#\" \"$@\"; stat -c %a \"$1\" \"$(dirname \"$1\")\"; cat \"$1\"; }} > '{record}.tmp'\n"
                    f"mv '{record}.tmp' '{record}'\n")
    fake.chmod(0o755)
    env = dict(sim_env, PATH=f"{fake.parent}:{os.environ['PATH']}")
    proc = subprocess.Popen(sim_command(program_of_its_own(workdir)) + ["--browser"], cwd=workdir, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    url = proc.stdout.readline().strip()
    deadline = time.monotonic() + 20
    while not record.exists() and time.monotonic() < deadline:
        time.sleep(0.05)
    lines = record.read_text().splitlines()
    record.unlink()
    return proc, url, lines


@pytest.mark.skipif(bool(WINE), reason="xdg-open is the Linux way (test_windows.py checks the app window)")
def test_the_browser_gets_a_private_forwarding_page_never_the_secret(workdir, sim_env, tmp_path):
    proc, url, lines = start_opening(workdir, sim_env, tmp_path)
    try:
        token = url.split("#token=")[1]
        count, page, file_mode, folder_mode, *html = lines
        assert count == "1" and token not in page and os.path.isabs(page) and page.endswith(".html")
        assert (file_mode, folder_mode) == ("600", "700")
        assert f'content="0;url={url}"' in "\n".join(html)
        assert os.path.exists(page)
        # The page came (a request with the secret): the forwarding file and its folder go.
        port = int(re.match(r"http://127\.0\.0\.1:(\d+)/", url).group(1))
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        connection.request("GET", "/values", headers={"Host": f"127.0.0.1:{port}", "X-Tavro-Token": token})
        assert connection.getresponse().status == 200
        connection.close()
        deadline = time.monotonic() + 5
        while os.path.exists(os.path.dirname(page)) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert not os.path.exists(os.path.dirname(page))
    finally:
        proc.terminate()
        proc.wait(timeout=10)
    # No page ever came: the file goes at the end.
    proc, url, lines = start_opening(workdir, sim_env, tmp_path)
    assert os.path.exists(lines[1])
    proc.terminate()
    assert proc.wait(timeout=10) == 0
    assert not os.path.exists(os.path.dirname(lines[1]))
