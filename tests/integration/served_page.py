"""`tavro-sim --browser --no-open`: the program serving its page on loopback, and requests to it.
Shared by the integration tests and the browser's end-to-end tests."""
import http.client
import json
import re
import subprocess
import threading

ADDRESS = re.compile(r"^http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32})$")


class ServedPage:
    """One `--browser --no-open` process; `command` is how to start the program (Wine first, for the
    Windows build)."""

    def __init__(self, command, cwd, env, extra=()):
        self.proc = subprocess.Popen(command + ["--browser", "--no-open", *extra], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd, env=env,
                                     text=True, encoding="utf-8")
        self.url = self.proc.stdout.readline().strip()
        match = ADDRESS.match(self.url)
        assert match, f"first line is not the address: {self.url!r}; stderr: {self.stderr_so_far()}"
        self.port = int(match.group(1))
        self.token = match.group(2)
        self.host = f"127.0.0.1:{self.port}"
        self.origin = f"http://{self.host}"

    def stderr_so_far(self):
        if self.proc.poll() is None:
            return ""
        return self.proc.stderr.read()

    def request(self, method, path, body=None, headers=None, token=True, timeout=30):
        """(status, headers as a dict with lower-case names, body bytes)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            fields = {"Host": self.host}
            if token:
                fields["X-Tavro-Token"] = self.token
            fields.update(headers or {})
            if body is not None:
                fields["Content-Length"] = str(len(body))
            for name, value in fields.items():
                if value is not None:
                    connection.putheader(name, value)
            connection.endheaders(body)
            response = connection.getresponse()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
        finally:
            connection.close()

    def invoke_answer(self, cmd, args=None, **kwargs):
        """The whole answer of POST /invoke: {"ok": true, "result": ...} or {"ok": false, "error": ...}."""
        status, fields, body = self.request("POST", "/invoke", json.dumps({"cmd": cmd, "args": args or {}}).encode(),
                                            headers={"Content-Type": "application/json"}, **kwargs)
        assert status == 200, body
        assert fields["content-type"] == "application/json"
        return json.loads(body)

    def invoke(self, cmd, args=None):
        answer = self.invoke_answer(cmd, args)
        assert answer["ok"], answer
        return answer["result"]

    def upload(self, name, data):
        status, _, body = self.request("POST", "/upload", data, headers={"X-Tavro-File-Name": name})
        assert status == 200, body
        return json.loads(body)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


def parallel(count, work):
    """Runs work(i) for i in range(count) on as many threads at once; their results in order."""
    results = [None] * count
    errors = []
    start = threading.Barrier(count)

    def run(i):
        try:
            start.wait()
            results[i] = work(i)
        except BaseException as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors, errors
    return results
