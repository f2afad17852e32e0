#!/usr/bin/env python3
"""Figures of qwibit-phone under attack on loopback (not a test; run by hand).

    bench/phone_attack_figures.py [BIN_DIR]      (default: build/bin)

1. Memory: 32 connections at once each POST a 1 MiB hostile body (nested
   arrays, a flat object of tiny members, one long unsigned text); prints the
   program's peak RSS (VmHWM) for each kind, each in a fresh process.
2. Slow clients: 300 connections from 127.0.0.2 trickle a request head one
   byte a second (a closed one connects again at the next second), while an honest
   client on 127.0.0.1 asks GET /text on a fresh connection and runs
   qwibit-send every half second; prints the honest latencies and what
   happened to the trickling connections.

The programs run with a HOME of their own, so they use the development key
beside them.
"""
import json
import os
import re
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BIN = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bin")
MIB = 1 << 20


def start_phone(env):
    proc = subprocess.Popen([os.path.join(BIN, "qwibit-phone"), "--port", "0"], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    port = int(re.match(r"正在监听 http://127\.0\.0\.1:(\d+)", line).group(1))
    # Keep reading its output, so that it never blocks on a full pipe.
    threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
    return proc, port


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def post(port, body, source="127.0.0.1", timeout=30):
    """One POST /insert on a fresh connection; returns the status code or an error name."""
    s = socket.socket()
    s.settimeout(timeout)
    try:
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(b"POST /insert HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                  b"Connection: close\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        head = s.recv(4096)
        return int(head.split(b" ", 2)[1]) if head else "closed"
    except OSError as e:
        return type(e).__name__
    finally:
        s.close()


def hostile_bodies():
    depth = (MIB - 8) // 2
    yield "nested arrays", b'{"a":' + b"[" * depth + b"]" * depth + b"}"
    members, size, n = [], 2, 0
    while size + len(b',"m%d":0' % n) <= MIB:
        members.append(b'"m%d":0' % n)
        size += len(members[-1]) + 1
        n += 1
    yield "flat object, %d members" % n, b"{" + b",".join(members) + b"}"
    envelope = {"keyId": "desktop-v1", "ts": str(int(time.time())), "nonce": "0" * 32, "sig": "AAAA"}
    text = "x" * (MIB - 200)
    yield "one long unsigned text", json.dumps(dict(envelope, text=text), separators=(",", ":")).encode()


def memory_figures(env):
    print("1. peak RSS of qwibit-phone, 32 concurrent 1 MiB hostile bodies (fresh process each)")
    for name, body in hostile_bodies():
        proc, port = start_phone(env)
        before = status_kib(proc.pid, "VmRSS")
        answers = []
        threads = [threading.Thread(target=lambda: answers.append(post(port, body))) for _ in range(32)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        peak = status_kib(proc.pid, "VmHWM")
        after = status_kib(proc.pid, "VmRSS")
        proc.terminate()
        proc.wait()
        counts = {a: answers.count(a) for a in set(answers)}
        print(f"   {name:32} {len(body) / MIB:.2f} MiB each: answers {counts}; "
              f"RSS {before / 1024:.1f} MiB before, peak {peak / 1024:.1f} MiB, {after / 1024:.1f} MiB after")


class Tricklers:
    """300 connections from 127.0.0.2, each sending one byte of a request head a second."""
    HEAD = b"POST /insert HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n"

    def __init__(self, port, count=300):
        self.port, self.count = port, count
        self.sel = selectors.DefaultSelector()
        self.conns = {}  # socket -> [bytes sent, time connected]
        self.connects = self.closed_at_once = self.closed_later = 0
        self.lived = []  # seconds that connections closed later had lived
        self.stop = False

    def connect(self):
        s = socket.socket()
        s.bind(("127.0.0.2", 0))
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", self.port))
        self.sel.register(s, selectors.EVENT_READ)
        self.conns[s] = [0, time.monotonic()]
        self.connects += 1

    def drop(self, s):
        sent, since = self.conns.pop(s)
        self.sel.unregister(s)
        s.close()
        if sent <= 1:
            self.closed_at_once += 1
        else:
            self.closed_later += 1
            self.lived.append(time.monotonic() - since)

    def run(self):
        while len(self.conns) < self.count:
            self.connect()
        next_tick = time.monotonic()
        while not self.stop:
            for key, _ in self.sel.select(timeout=0.05):
                try:
                    data = key.fileobj.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    self.drop(key.fileobj)
            if time.monotonic() >= next_tick:
                next_tick += 1.0
                for s, state in list(self.conns.items()):
                    if state[0] < len(self.HEAD):
                        try:
                            s.send(self.HEAD[state[0]:state[0] + 1])
                            state[0] += 1
                        except OSError:
                            self.drop(s)
                # A closed slot connects again, once a second.
                while len(self.conns) < self.count:
                    self.connect()
        for s in list(self.conns):
            s.close()


def timed(fn):
    start = time.monotonic()
    ok = fn()
    return (time.monotonic() - start) * 1000, ok


def get_text(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    try:
        s.sendall(b"GET /text HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        return s.recv(4096).startswith(b"HTTP/1.1 200")
    except OSError:
        return False
    finally:
        s.close()


def slow_client_figures(env, seconds=15):
    print(f"2. 300 connections from 127.0.0.2 trickling a request head, {seconds} s; "
          "an honest client on 127.0.0.1 every 0.5 s")
    proc, port = start_phone(env)
    tricklers = Tricklers(port)
    runner = threading.Thread(target=tricklers.run)
    runner.start()
    time.sleep(1.5)
    send = [os.path.join(BIN, "qwibit-send"), "--to", f"127.0.0.1:{port}", "honest"]
    gets, sends, failures = [], [], 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ms, ok = timed(lambda: get_text(port))
        gets.append(ms)
        failures += not ok
        ms, ok = timed(lambda: subprocess.run(send, env=env, capture_output=True).returncode == 0)
        sends.append(ms)
        failures += not ok
        time.sleep(0.5)
    tricklers.stop = True
    runner.join()
    proc.terminate()
    proc.wait()
    for name, ms in (("GET /text, fresh connection", gets), ("qwibit-send, whole run", sends)):
        print(f"   honest {name:28} median {statistics.median(ms):7.1f} ms  max {max(ms):7.1f} ms  ({len(ms)} runs)")
    print(f"   honest failures: {failures}")
    lived = sorted(tricklers.lived)
    print(f"   trickling: {tricklers.connects} connections made, {tricklers.closed_at_once} closed at once "
          f"(over the per-address cap), {tricklers.closed_later} closed later, after "
          f"{lived[0] if lived else 0:.1f} to {lived[-1] if lived else 0:.1f} s (the request deadline)")


def main():
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        env.pop("QWIBIT_KEY_ID", None)
        for name in ("http_proxy", "HTTP_PROXY"):
            env.pop(name, None)
        memory_figures(env)
        slow_client_figures(env)


if __name__ == "__main__":
    main()
