#!/usr/bin/env python3
"""qwibit-phone's per-address cap against one IPv6 host that holds a whole
/64, in a network namespace of the test's own (a veth with 2001:db8::10/64
for the receiver; the clients bind any address of 2001:db8::/64 and
2001:db8:1::/64, routed locally).

    ipv6_cap.py --bin BUILD/bin

Connections from 40 addresses of one /64 hold at most the cap (32); a
client from another /64 is served. Where namespaces are not allowed (not
root), it exits 77, which ctest counts as a skip.
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
INSIDE = "QWIBIT_IPV6_INSIDE"
SERVER = "2001:db8::10"
CAP = 32  # ServerLimits::connectionsPerAddress


def run(*args):
    subprocess.run(args, check=True, capture_output=True)


def connect(port, source):
    s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.connect((SERVER, port))
    return s


def closed(s):
    """True once the receiver has closed `s` without answering."""
    s.setblocking(False)
    try:
        return s.recv(1, socket.MSG_PEEK) == b""
    except BlockingIOError:
        return False
    except ConnectionResetError:
        return True


def inside(bin_dir):
    run("ip", "link", "set", "lo", "up")
    run("ip", "link", "add", "qw0", "type", "veth", "peer", "name", "qw1")
    run("ip", "link", "set", "qw1", "up")
    run("ip", "-6", "addr", "add", f"{SERVER}/64", "dev", "qw0", "nodad")
    run("ip", "link", "set", "qw0", "up")
    for prefix in ("2001:db8::/64", "2001:db8:1::/64"):
        run("ip", "-6", "route", "add", "local", prefix, "dev", "lo", "table", "local")
    with open("/proc/sys/net/ipv6/ip_nonlocal_bind", "w") as f:  # this namespace's own
        f.write("1")

    home = tempfile.mkdtemp(prefix="qwibit-ipv6-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_STATE_HOME=os.path.join(home, "state"), LANG="C.UTF-8", LC_ALL="C.UTF-8")
    phone = subprocess.Popen([os.path.join(bin_dir, "qwibit-phone"), "--listen", SERVER, "--port", "0",
                              "--no-advertise"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    held = []
    try:
        first = phone.stdout.readline()
        m = re.match(r"正在监听 http://\[.*\]:(\d+)$", first.rstrip("\n"))
        assert m, f"qwibit-phone did not start: {first!r}"
        port = int(m.group(1))
        held = [connect(port, f"2001:db8::1:{n:x}") for n in range(1, 41)]
        time.sleep(0.5)
        shut = sum(closed(s) for s in held)
        assert shut == len(held) - CAP, f"{len(held) - shut} connections open from one /64, the cap is {CAP}"
        other = connect(port, "2001:db8:1::5")
        other.settimeout(5)
        other.sendall(b"GET /text HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        answer = other.recv(4096)
        # An unsigned read from off this computer is refused, but answered.
        assert answer.startswith(b"HTTP/1.1 403"), f"another /64 was not served: {answer!r}"
        other.close()
    finally:
        for s in held:
            s.close()
        phone.terminate()
        phone.wait(10)
        shutil.rmtree(home, ignore_errors=True)
    print("ipv6_cap: ok")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    if os.environ.get(INSIDE) == "1":
        sys.exit(inside(bin_dir))
    probe = subprocess.run(["unshare", "-n", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print(f"skipped: no network namespace here (unshare -n: {probe.stderr.strip()})")
        sys.exit(SKIP)
    sys.exit(subprocess.call(["unshare", "-n", sys.executable, os.path.abspath(__file__), "--bin", bin_dir],
                             env=dict(os.environ, **{INSIDE: "1"})))


if __name__ == "__main__":
    main()
