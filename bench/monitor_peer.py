#!/usr/bin/python3
"""The serial monitor's peer for bench/monitor_bench.cpp: pyserial (Debian's python3-serial, what
esp-idf-monitor reads with) on the same socket:// link, the same 100 000 ESP-IDF log lines pushed
flat out by a loopback peer, read 16 KiB at a time (the peer's best case), cut into lines and stripped of colour codes as a monitor does.
Prints lines per second and CPU milliseconds per 1000 lines (this process: reader and writer)."""
import re
import socket
import sys
import threading
import time

sys.path.insert(0, "/usr/lib/python3/dist-packages")
import serial  # noqa: E402

LINES = 100000
ANSI = re.compile(rb"\x1b\[[0-9;]*[A-Za-z]")


def main():
    stream = b"".join(b"\x1b[0;32mI (%d) wifi: sta connected, rssi -52, channel 6, n=%d\x1b[0m\r\n" % (100000 + n, n)
                      for n in range(LINES))
    listener = socket.create_server(("127.0.0.1", 0))
    port = serial.serial_for_url(f"socket://127.0.0.1:{listener.getsockname()[1]}", timeout=0.05)
    conn, _ = listener.accept()
    cpu, start = time.process_time(), time.monotonic()
    threading.Thread(target=lambda: conn.sendall(stream), daemon=True).start()
    got, pending = 0, b""
    while got < LINES:
        # Big reads: pyserial reports a socket's waiting input as one byte, and reading that much
        # at a time (as esp-idf-monitor does with in_waiting) runs at a few hundred lines a second.
        pending += port.read(16384)
        *lines, pending = pending.split(b"\n")
        for line in lines:
            ANSI.sub(b"", line.rstrip(b"\r")).decode("utf-8", "replace")
            got += 1
    seconds, cpu = time.monotonic() - start, time.process_time() - cpu
    print(f"pyserial socket:// {LINES} lines: {LINES / seconds:.0f} lines/s, {cpu * 1000 / (LINES / 1000):.2f} ms CPU per 1000 lines")


main()
