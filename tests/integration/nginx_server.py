"""Debian's nginx serving a folder on a free 127.0.0.1 port, in the foreground, all files in a tmp dir."""
import socket
import subprocess
import time
from pathlib import Path


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """`extra` goes into the server block; with start=False the port is chosen now and the
    server starts on `start()` (a test can look at the program with the server still down)."""

    def __init__(self, work: Path, root: Path, extra: str = "", start: bool = True):
        self.port = free_port()
        self.work = work
        self.root = root
        self.extra = extra
        self.proc = None
        work.mkdir(parents=True, exist_ok=True)
        if start:
            self.start()

    def start(self):
        work = self.work
        conf = work / "nginx.conf"
        temp = "\n".join(f"  {kind}_temp_path {work / kind};" for kind in
                         ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        conf.write_text(f"""daemon off;
master_process off;
worker_processes 1;
pid {work / 'nginx.pid'};
error_log {work / 'error.log'};
events {{ worker_connections 64; }}
http {{
  access_log off;
{temp}
  types {{ application/json json; application/octet-stream bin; }}
  server {{
    listen 127.0.0.1:{self.port};
    root {self.root};
    {self.extra}
  }}
}}
""")
        self.proc = subprocess.Popen(["/usr/sbin/nginx", "-p", f"{work}/", "-e", str(work / "startup.log"),
                                      "-c", str(conf)])
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("nginx did not start: " + (work / "startup.log").read_text())
                time.sleep(0.02)

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(timeout=10)
            self.proc = None
