"""The page server under load from clients without the secret: a flood of connections that never
finish a request cannot keep the user's page out, and uploads go to their file as they arrive."""
import os
import socket

import pytest

from conftest import WINE, program_of_its_own, sim_command
from served_page import ServedPage, parallel


@pytest.fixture
def served(workdir, sim_env):
    # The sanitizers' quarantine would keep freed memory and be measured with the uploads.
    env = dict(sim_env, ASAN_OPTIONS=sim_env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0")
    page = ServedPage(sim_command(program_of_its_own(workdir)), workdir, env)
    yield page
    page.close()


def test_half_open_connections_give_way_to_the_page(served):
    # More connections than the server keeps open (96), each stopped inside its request head.
    flood = []
    try:
        for _ in range(120):
            connection = socket.create_connection(("127.0.0.1", served.port), timeout=10)
            connection.sendall(f"GET / HTTP/1.1\r\nHost: {served.host}\r\nAcc".encode())
            flood.append(connection)
        # The page and its commands are served at once, not after the flood's 10 s head time-out.
        status, _, page = served.request("GET", "/", token=False, timeout=5)
        assert status == 200 and b"<html" in page.lower()
        assert served.invoke_answer("tick", timeout=5)["ok"]
        # The oldest of the flood gave way: closed without an answer.
        flood[0].settimeout(5)
        assert flood[0].recv(100) == b""
    finally:
        for connection in flood:
            connection.close()
    assert served.invoke("tick")["png"]


def peak_rss(pid):
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmHWM:"))


@pytest.mark.skipif(bool(WINE), reason="the peak resident size is read from Linux's /proc")
def test_uploads_are_written_as_they_arrive_not_held_in_memory(served):
    size = 32 * 1024 * 1024
    body = os.urandom(1024 * 1024) * 32
    assert served.invoke("tick")["png"]
    before = peak_rss(served.proc.pid)
    paths = parallel(3, lambda i: served.upload(f"big-{i}.bin", body)["result"]["path"])
    grown = peak_rss(served.proc.pid) - before
    # Held whole, each upload alone would take its 32 MiB at least once.
    assert grown < size // 2, f"peak resident size grew by {grown / 2**20:.0f} MiB"
    for path in paths:
        assert os.path.getsize(path) == size
    with open(paths[0], "rb") as saved:
        assert saved.read() == body
