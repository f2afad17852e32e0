#!/usr/bin/env python3
"""Figures of qwibit-phone under attack on loopback (not a test; run by hand).

    bench/phone_attack_figures.py [BIN_DIR] [SECTION...]   (default: build/bin, all)

1. Memory: 32 connections at once each POST a 1 MiB hostile body (nested
   arrays, a flat object of tiny members, one long unsigned text); prints the
   program's peak RSS (VmHWM) for each kind, each in a fresh process.
2. Slow clients: 300 connections from 127.0.0.2 trickle a request head one
   byte a second (a closed one connects again at the next second), while an honest
   client on 127.0.0.1 asks GET /text on a fresh connection and runs
   qwibit-send every half second; prints the honest latencies and what
   happened to the trickling connections.
3. Flood (sections "flood" and "flood-tls"): 64 addresses (127.0.0.2 to
   127.0.0.65) hold 32 connections each, trickling a request head (over TLS a
   ClientHello) one byte a second and connecting again as soon as one is cut,
   for 20 s, while an honest client on 127.0.0.1 sends signed POSTs, each on
   a fresh connection; prints how many were answered within 1 s. Section
   "flood-wide": 1,200 addresses (127.0.0.2 to 127.0.4.177) x 2, more
   addresses than the receiver takes connections.
4. Cost per accepted request (section "cost"): signed POSTs one after another
   on one keep-alive connection, no load, p50 and p99 as the client sees them;
   then, when phone_load_figures is beside the programs, the receiver's own
   time per accepted request with its nonce journal and without, in the same
   run.

The programs run with a HOME of their own, so they use the development key
beside them; sections 3 and 4 pair qwibit-phone with a key of their own
(python3-cryptography) instead.
"""
import base64
import hashlib
import json
import multiprocessing
import os
import re
import secrets
import selectors
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec

BIN = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bin")
SECTIONS = sys.argv[2:] or ["memory", "slow", "flood", "flood-tls", "flood-wide", "cost"]
MIB = 1 << 20


def start_phone(env, args=()):
    proc = subprocess.Popen([os.path.join(BIN, "qwibit-phone"), "--port", "0", *args], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    port = int(re.match(r"正在监听 https?://127\.0\.0\.1:(\d+)", line).group(1))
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


class Signer:
    """A P-256 key of the bench's own, which qwibit-phone trusts through --pair."""
    KEY_ID = "bench"

    def __init__(self):
        self.key = ec.generate_private_key(ec.SECP256R1())
        point = self.key.public_key().public_bytes(serialization.Encoding.X962,
                                                   serialization.PublicFormat.UncompressedPoint)
        key = base64.urlsafe_b64encode(point).rstrip(b"=").decode()
        self.pair_uri = f"qwibit://pair?v=1&kid={self.KEY_ID}&key={key}&name=bench"

    def body(self, text):
        fields = {"keyId": self.KEY_ID, "nonce": secrets.token_hex(16), "text": text, "ts": str(int(time.time()))}
        canonical = "&".join(f"{k}={base64.b64encode(v.encode()).decode()}" for k, v in sorted(fields.items()))
        signing = "\n".join(["QWIBIT-DESKTOP-SIGN-V1", "com.qwibit.keyboard", self.KEY_ID, "POST", "/insert",
                             fields["ts"], fields["nonce"], hashlib.sha256(canonical.encode()).hexdigest()])
        fields["sig"] = base64.b64encode(self.key.sign(signing.encode(), ec.ECDSA(hashes.SHA256()))).decode()
        return json.dumps(fields, separators=(",", ":"), sort_keys=True).encode()


def insert_request(body, keep_alive):
    return (b"POST /insert HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
            (b"" if keep_alive else b"Connection: close\r\n") +
            b"Content-Length: %d\r\n\r\n" % len(body) + body)


def read_status(s):
    """The status of the response on `s` (read whole, by its Content-Length); None when closed first."""
    got = b""
    while True:
        head_end = got.find(b"\r\n\r\n")
        if head_end >= 0:
            m = re.search(rb"\r\ncontent-length: *(\d+)", got[:head_end], re.I)
            if len(got) >= head_end + 4 + (int(m.group(1)) if m else 0):
                return int(got.split(b" ", 2)[1])
        data = s.recv(4096)
        if not data:
            return None
        got += data


def tls_client_context():
    # The bench checks no certificate: the figures are about serving.
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def client_hello():
    """The first flight of a TLS client: what a half-finished handshake sends."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    handshake = tls_client_context().wrap_bio(incoming, outgoing)
    try:
        handshake.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def flood(port, tls, seconds, addresses, per_address, report):
    """Holds `per_address` connections from each of `addresses` loopback
    addresses, each trickling a request head (over TLS a ClientHello) one byte
    a second; a connection that is cut connects again at once."""
    payload = client_hello() if tls else Tricklers.HEAD
    sel = selectors.DefaultSelector()
    conns = {}  # socket -> [bytes sent, time connected, address]
    stats = {"connects": 0, "cut at once": 0, "cut later": 0}

    def connect(address):
        s = socket.socket()
        s.setblocking(False)
        s.bind((address, 0))
        s.connect_ex(("127.0.0.1", port))
        sel.register(s, selectors.EVENT_READ)
        conns[s] = [0, time.monotonic(), address]
        stats["connects"] += 1

    for a in range(2, addresses + 2):
        for _ in range(per_address):
            connect(f"127.0.{a >> 8}.{a & 255}")
    end = time.monotonic() + seconds
    next_tick = time.monotonic()
    while time.monotonic() < end:
        for key, _ in sel.select(timeout=max(0.0, min(next_tick - time.monotonic(), 0.05))):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if data:
                continue
            sent, since, address = conns.pop(s)
            sel.unregister(s)
            s.close()
            stats["cut at once" if time.monotonic() - since < 0.5 else "cut later"] += 1
            connect(address)
        if time.monotonic() >= next_tick:
            next_tick += 1.0
            for s, state in conns.items():
                if state[0] < len(payload):
                    try:
                        s.send(payload[state[0]:state[0] + 1])
                        state[0] += 1
                    except OSError:
                        pass  # the next read sees it closed
    for s in conns:
        s.close()
    report.put(stats)


def honest_post(port, signer, context, limit):
    """One signed POST on a fresh connection from 127.0.0.1; (status or error, seconds)."""
    start = time.monotonic()
    s = socket.socket()
    s.settimeout(limit)
    try:
        s.bind(("127.0.0.1", 0))
        s.connect(("127.0.0.1", port))
        if context:
            s = context.wrap_socket(s)
        s.sendall(insert_request(signer.body("h"), keep_alive=False))
        status = read_status(s)
    except (OSError, ssl.SSLError) as e:
        status = type(e).__name__
    finally:
        s.close()
    return status, time.monotonic() - start


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * (len(ordered) - 1) + 0.5))]


def flood_figures(env, tls, seconds=20, addresses=64, per_address=32):
    scheme = "HTTPS, ClientHello" if tls else "HTTP, request head"
    print(f"3. flood ({scheme}): {addresses} addresses from 127.0.0.2 x {per_address} trickling connections, reconnecting "
          f"at once, {seconds} s; honest signed POSTs from 127.0.0.1, each on a fresh connection, limit 1 s")
    signer = Signer()
    proc, port = start_phone(env, ["--pair", signer.pair_uri, *(["--tls"] if tls else [])])
    context = tls_client_context() if tls else None
    report = multiprocessing.Queue()
    attack = multiprocessing.Process(target=flood, args=(port, tls, seconds + 2, addresses, per_address, report))
    attack.start()
    time.sleep(2)  # the flood at full strength first
    answers, took = [], []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        status, spent = honest_post(port, signer, context, limit=1.0)
        answers.append(status)
        took.append(spent)
        time.sleep(0.05)
    stats = report.get()
    attack.join()
    proc.terminate()
    proc.wait()
    answered = sum(1 for a, t in zip(answers, took) if a == 204 and t <= 1.0)
    others = {a: answers.count(a) for a in set(answers) if a != 204}
    ms = [t * 1000 for t in took]
    print(f"   honest: {answered} of {len(answers)} answered 204 within 1 s ({100 * answered / len(answers):.1f} %); "
          f"latency p50 {percentile(ms, 0.5):.1f} ms, p99 {percentile(ms, 0.99):.1f} ms, max {max(ms):.1f} ms; "
          f"other outcomes {others}")
    print(f"   flood: {stats['connects']} connections made, {stats['cut at once']} cut within 0.5 s, "
          f"{stats['cut later']} later")


def cost_figures(env, requests=2000):
    print(f"4. cost per accepted request: {requests} signed POSTs one after another on one keep-alive "
          "connection, no load")
    signer = Signer()
    proc, port = start_phone(env, ["--pair", signer.pair_uri])
    bodies = [insert_request(signer.body("x"), keep_alive=True) for _ in range(requests)]
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    ms = []
    for request in bodies:
        start = time.monotonic()
        s.sendall(request)
        if read_status(s) != 204:
            sys.exit("an honest request was refused")
        ms.append((time.monotonic() - start) * 1000)
    s.close()
    proc.terminate()
    proc.wait()
    print(f"   through the program, as the client sees it: p50 {percentile(ms, 0.5):.3f} ms, "
          f"p99 {percentile(ms, 0.99):.3f} ms")
    figures = os.path.join(BIN, "phone_load_figures")
    if os.path.exists(figures):
        subprocess.run([figures, "--journal"], env=env, check=True)


def main():
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        env.pop("QWIBIT_KEY_ID", None)
        for name in ("http_proxy", "HTTP_PROXY"):
            env.pop(name, None)
        sections = {"memory": memory_figures, "slow": slow_client_figures,
                    "flood": lambda e: flood_figures(e, tls=False), "flood-tls": lambda e: flood_figures(e, tls=True),
                    "flood-wide": lambda e: flood_figures(e, tls=False, addresses=1200, per_address=2),
                    "cost": cost_figures}
        for name in SECTIONS:
            sections[name](env)


if __name__ == "__main__":
    main()
