#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Measures what a hostile client can make the demo server hold and write.

    tools/demo-server/measure-bounds.py SERVER_BINARY [--full-list]

Starts the server three times on a free port of 127.0.0.1 and prints:
  accept   - under a 128-descriptor limit, 200 clients connect at once and go away;
             does a new client still get "send login:"?
  memory   - the server's RSS before, after `usa` of 5,000 unique 65,000-byte names
             (the replies read as they come), and after that client has gone
  --full-list: also the RSS with one connection's bot list at its bound
  log      - bytes the server logs per byte received, for 4 MB of each kind of line
Nothing leaves this machine.
"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time


def start(binary, log_path, limit=None):
    log = open(log_path, "wb")
    cmd = [binary, "--port", "0"]
    if limit:
        cmd = ["prlimit", "--nofile=%d:%d" % (limit, limit)] + cmd
    proc = subprocess.Popen(cmd, stdout=log, stderr=subprocess.DEVNULL)
    for _ in range(300):
        with open(log_path, "rb") as f:
            m = re.match(rb"listening on 127\.0\.0\.1:(\d+)\n", f.read())
        if m:
            return proc, int(m.group(1))
        time.sleep(0.05)
    raise SystemExit("the server did not start")


def stop(proc):
    proc.terminate()
    proc.wait(30)


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def read_until(sock, needle, timeout=30):
    sock.settimeout(timeout)
    data = b""
    while needle not in data:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


def login(port):
    s = socket.create_connection(("127.0.0.1", port))
    read_until(s, b"send login:\r\n")
    s.sendall(b"demo\r")
    read_until(s, b"send password:\r\n")
    s.sendall(b"demo\r")
    read_until(s, b"USA_admin:\r\n")
    return s


def drain(sock, stop_flag):
    sock = sock.dup()  # its own timeout, so that the writer's sendall blocks as usual
    sock.settimeout(0.2)
    while not stop_flag.is_set():
        try:
            if not sock.recv(1 << 20):
                return
        except socket.timeout:
            pass
        except OSError:
            return
    sock.close()


def measure_accept(binary, tmp):
    proc, port = start(binary, os.path.join(tmp, "accept.log"), limit=128)
    clients = []
    for _ in range(200):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        clients.append(s)
    time.sleep(2)
    for s in clients:
        s.close()
    time.sleep(2)
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(5)
    try:
        ok = b"send login:" in s.recv(100)
    except (socket.timeout, OSError):
        ok = False
    s.close()
    stop(proc)
    with open(os.path.join(tmp, "accept.log"), "rb") as f:
        log = f.read()
    print("accept: after 200 connections under a 128-descriptor limit a new client %s; log lines on accepting (paused, failed, again): %d"
          % ("is served" if ok else "is NOT served", len(re.findall(rb"accept failed|accepting paused|accepting again", log))))


def measure_bot_memory(binary, tmp, log_name, lines, waits, what):
    """RSS before, while the server holds the bots the lines announce, and after the client left."""
    path = os.path.join(tmp, log_name)
    proc, port = start(binary, path)
    time.sleep(0.5)
    before = rss_kb(proc.pid)
    s = login(port)
    flag = threading.Event()
    reader = threading.Thread(target=drain, args=(s, flag))
    reader.start()
    batch = []
    for line in lines:
        batch.append(line)
        if len(batch) == 1000:
            s.sendall(b"".join(batch))
            batch = []
    s.sendall(b"".join(batch) + b"USU_echo:end\r")
    # Wait until the server has handled every line (its log shows the last one).
    for _ in range(waits):
        with open(path, "rb") as f:
            f.seek(max(0, os.path.getsize(path) - 4096))
            if b"USU_echo:end" in f.read():
                break
        time.sleep(0.1)
    during = rss_kb(proc.pid)
    flag.set()
    reader.join()
    s.close()
    time.sleep(2)
    after = rss_kb(proc.pid)
    stop(proc)
    print("memory: RSS %.1f MB before, %.1f MB with %s, %.1f MB after the client left"
          % (before / 1024, during / 1024, what, after / 1024))


def measure_memory(binary, tmp):
    """RSS with 5,000 unique names of 65,000 bytes announced."""
    lines = (b"USU_admin:usa " + b"%05d" % i + b"n" * (65000 - 5) + b"\r" for i in range(5000))
    measure_bot_memory(binary, tmp, "memory.log", lines, 600, "5,000 bots of 65,000 bytes")


def measure_full_list(binary, tmp):
    """RSS with one connection's bot list at its bound: 100,000 names of 256 bytes."""
    lines = (b"USU_admin:usa " + b"%06d" % i + b"m" * 250 + b"\r" for i in range(100_000))
    measure_bot_memory(binary, tmp, "full.log", lines, 1200, "100,000 usa of 256-byte names")


def measure_log(binary, tmp):
    kinds = [
        ("blank lines ' \\r'", lambda i: b" \r"),
        ("empty lines '\\r'", lambda i: b"\r"),
        ("blank and empty in turn", lambda i: b" \r" if i % 2 else b"\r"),
        ("200 backslashes, all alike", lambda i: b"\\" * 200 + b"\r"),
        ("200 backslashes, each different", lambda i: b"\\" * 192 + b"%08d" % i + b"\r"),
        ("20 backslashes, each different", lambda i: b"\\" * 12 + b"%08d" % i + b"\r"),
    ]
    for title, make in kinds:
        path = os.path.join(tmp, "log.log")
        proc, port = start(binary, path)
        s = login(port)
        flag = threading.Event()
        reader = threading.Thread(target=drain, args=(s, flag))
        reader.start()
        start_size = os.path.getsize(path)
        sent = 0
        i = 0
        chunk = []
        while sent < 4_000_000:
            line = make(i)
            chunk.append(line)
            sent += len(line)
            i += 1
            if len(chunk) == 1000:
                s.sendall(b"".join(chunk))
                chunk = []
        s.sendall(b"".join(chunk) + b"USU_echo:end\r")
        for _ in range(600):
            with open(path, "rb") as f:
                f.seek(max(0, os.path.getsize(path) - 4096))
                if b"USU_echo:end" in f.read():
                    break
            time.sleep(0.1)
        flag.set()
        reader.join()
        s.close()
        time.sleep(0.3)
        stop(proc)
        grown = os.path.getsize(path) - start_size
        print("log: %-34s %9d bytes received, log grew %10d bytes = %.3f per byte" % (title, sent, grown, grown / sent))


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as tmp:
        measure_accept(binary, tmp)
        measure_memory(binary, tmp)
        if "--full-list" in sys.argv:
            measure_full_list(binary, tmp)
        measure_log(binary, tmp)


if __name__ == "__main__":
    main()
