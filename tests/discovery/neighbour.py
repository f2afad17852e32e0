#!/usr/bin/env python3
"""Phones and a hostile neighbour on the LAN of the test's own (lan.py):
a second network namespace behind the link's other end holds the phones'
and the neighbour's addresses, and announces them with mdns_announcer.py.

    neighbour.py --bin BUILD/bin CASE

spoof: a neighbour announcing a paired phone's name with its own key is
never taken for it, and gets nothing. moved: the paired phone at a new
address is the same phone, with no question. flood: 300 long-lived
announcements leave the paired phone listed. excluded: announcements of
loopback and other addresses no LAN phone has are not listed.
"""
import argparse
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
REAL, MOVED, AGAIN, EVIL = "192.0.2.20", "192.0.2.21", "192.0.2.22", "192.0.2.66"
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from find_tools import wait_for  # noqa: E402

ANNOUNCER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mdns_announcer.py")


def wait_until_equal(what, get, want, timeout=20):
    seen = []
    try:
        wait_for(what, lambda: seen.append(get()) or seen[-1] == want, timeout)
    except AssertionError:
        raise AssertionError(f"timed out waiting for {what}: wanted {want!r}, last {seen[-1:]!r}")


class Lan:
    def __init__(self, bin_dir):
        self.bin_dir = bin_dir
        self.home = tempfile.mkdtemp(prefix="qwibit-neighbour-")
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.started = []
        # The neighbour: a namespace held by a process of the test's own.
        self.holder = subprocess.Popen(["unshare", "-n", "sleep", "900"])
        self.started.append(self.holder)
        wait_for("the neighbour's namespace", lambda: os.readlink(f"/proc/{self.holder.pid}/ns/net") !=
                 os.readlink("/proc/self/ns/net"), 5)
        subprocess.run(["ip", "link", "set", "qw1", "netns", str(self.holder.pid)], check=True)
        commands = ["link set lo up", "link set qw1 multicast on", "link set qw1 up",
                    "route add 224.0.0.0/4 dev qw1"]
        for i, a in enumerate([REAL, MOVED, AGAIN, EVIL]):
            commands.insert(i, f"addr add {a}/24 dev qw1")
        for c in commands:
            self.there("ip", *c.split())

    def there(self, *argv):
        subprocess.run(["nsenter", "-t", str(self.holder.pid), "-n", *argv], check=True)

    def start_there(self, *argv, env=None):
        p = subprocess.Popen(["nsenter", "-t", str(self.holder.pid), "-n", *argv], env=env or self.env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.started.append(p)
        return p

    def phone(self, address, key):
        """qwibit-phone --tls at `address` with the key of state folder `key`: (process, origin, pk)."""
        env = dict(self.env, XDG_STATE_HOME=os.path.join(self.home, "state-" + key))
        p = self.start_there(os.path.join(self.bin_dir, "qwibit-phone"), "--tls", "--no-advertise",
                             "--listen", address, "--port", "0", env=env)
        m = re.match(r"正在监听 (https://.*:(\d+))$", p.stdout.readline().rstrip("\n"))
        assert m, "qwibit-phone did not start"
        p.stdout.readline()  # key id
        shown = p.stdout.readline().rstrip("\n").split(": ", 1)[1]
        pk = base64.b64encode(bytes.fromhex(shown.replace(" ", ""))).decode()
        return p, m.group(1), int(m.group(2)), pk

    def announce(self, entries):
        path = os.path.join(self.home, f"announce-{len(self.started)}.json")
        with open(path, "w") as f:
            json.dump(entries, f)
        p = self.start_there(sys.executable, ANNOUNCER, path)
        assert p.stdout.readline() == "announcing\n"
        return p

    def send(self, *args, timeout=30):
        return subprocess.run([os.path.join(self.bin_dir, "qwibit-send"), *args], env=self.env,
                              capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL)

    def find(self, seconds="1"):
        return self.send("--find", seconds).stdout

    def known(self):
        path = os.path.join(self.home, ".config", "devadedozavure", "known_phones.txt")
        return open(path).read() if os.path.exists(path) else ""

    def close(self):
        for p in reversed(self.started):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(self.home, ignore_errors=True)


def tls_entry(name, host, ip, port, pk, ttl=120):
    return {"name": name, "host": host, "ip": ip, "from": ip, "port": port, "txt": ["v=1", "tls=1", f"pk={pk}"],
            "ttl": ttl}


def pair(t, origin):
    sent = t.send("--trust-new", "--to", origin, "hello")
    assert sent.returncode == 0, sent


def case_spoof(t):
    real, origin, port, pk = t.phone(REAL, "real")
    evil, evil_origin, evil_port, evil_pk = t.phone(EVIL, "evil")
    pair(t, origin)
    assert real.stdout.readline() == 'text: "hello"\n'
    t.announce([tls_entry("Lei Phone", "lei", REAL, port, pk), tls_entry("Lei Phone", "evil", EVIL, evil_port, evil_pk)])
    # avahi-daemon holds one service per name: of two hosts answering for it,
    # its resolver reports one. Whichever it is, the spoof is never taken for
    # the paired phone, and the paired one is listed as such when reported.
    allowed = {f"Lei Phone\t{origin}\tpaired\n", f"Lei Phone\t{evil_origin}\tnew\n",
               f"Lei Phone\t{origin}\tpaired\nLei Phone\t{evil_origin}\tname-clash\n"}
    seen = wait_for("the name listed", lambda: (out := t.find("2")) and out)
    assert seen in allowed, seen
    # Chosen anyway, with no terminal to ask on: refused, and nothing leaves.
    sent = t.send("--to", evil_origin, "secret")
    assert sent.returncode == 1 and sent.stderr.startswith(f"没有发送：手机 {evil_origin} 出示的证书从没见过"), sent
    evil.terminate()
    assert "secret" not in evil.communicate(timeout=10)[0], "the neighbour got the text"
    assert t.known() == f"{origin} sha256//{pk}\n"
    print(sent.stderr, end="")


def case_moved(t):
    real, origin, port, pk = t.phone(REAL, "real")
    pair(t, origin)
    real.terminate()
    real.wait(10)
    # After a DHCP change: the same key at another address, typed there.
    moved, moved_origin, moved_port, moved_pk = t.phone(MOVED, "real")
    assert moved_pk == pk
    announcer = t.announce([tls_entry("Lei Phone", "lei", MOVED, moved_port, pk)])
    wait_until_equal("the phone at its new address", t.find, f"Lei Phone\t{moved_origin}\tpaired\n")
    sent = t.send("--to", moved_origin, "again")
    assert (sent.returncode, sent.stderr) == (0, ""), sent
    assert moved.stdout.readline() == 'text: "again"\n'
    assert t.known() == f"{origin} sha256//{pk}\n{moved_origin} sha256//{pk}\n", t.known()

    # Moved once more while the saved address is the old one: followed by
    # its key, and not to a neighbour announcing its name with another key.
    with open(os.path.join(t.home, ".config", "devadedozavure", "last_ip.txt"), "w") as f:
        f.write(moved_origin)
    moved.terminate()
    moved.wait(10)
    announcer.terminate()
    announcer.wait(10)
    again, again_origin, again_port, _ = t.phone(AGAIN, "real")
    evil, evil_origin, evil_port, evil_pk = t.phone(EVIL, "evil")
    t.announce([tls_entry("Lei Phone", "evil", EVIL, evil_port, evil_pk),
                tls_entry("Lei Phone 2", "lei", AGAIN, again_port, pk)])
    wait_for("the phone announced again", lambda: again_origin in t.find())
    sent = t.send("followed")
    assert (sent.returncode, sent.stderr) == (0, f"qwibit-send: the phone moved: {moved_origin} → {again_origin}\n"), \
        sent
    assert again.stdout.readline() == 'text: "followed"\n'
    with open(os.path.join(t.home, ".config", "devadedozavure", "last_ip.txt")) as f:
        assert f.read() == again_origin
    evil.terminate()
    assert "followed" not in evil.communicate(timeout=10)[0]
    print(sent.stderr, end="")


def case_flood(t):
    real, origin, port, pk = t.phone(REAL, "real")
    pair(t, origin)
    fakes = [{"name": f"Fake {i:03}", "host": f"fake{i}", "ip": EVIL, "from": EVIL, "port": 5051,
              "txt": ["v=1", "tls=1"], "ttl": 4500} for i in range(300)]
    flood = t.announce(fakes)
    # The flood first, and long enough to fill every list; the phone after it.
    time.sleep(3)
    t.announce([tls_entry("Lei Phone", "lei", REAL, port, pk)])

    def listed():
        lines = t.find("3").splitlines()
        return lines and lines[0] == f"Lei Phone\t{origin}\tpaired" and lines
    lines = wait_for("the paired phone at the top", listed, 40)
    assert len(lines) <= 65, len(lines)
    flood.terminate()
    flood.wait(10)  # its goodbyes


def case_excluded(t):
    entries = [{"name": f"Bad {ip}", "host": f"bad{n}", "ip": ip, "from": EVIL, "port": 5050, "txt": ["v=1"]}
             for n, ip in enumerate(["127.0.0.1", "0.0.0.0", "224.0.0.1", "255.255.255.255", "169.254.1.1"])]
    entries.append({"name": "Good", "host": "good", "ip": MOVED, "from": MOVED, "port": 5050, "txt": ["v=1"]})
    t.announce(entries)
    wait_for("the good one", lambda: "Good" in t.find())
    time.sleep(2)
    wait_until_equal("only the good one", lambda: t.find("2"), f"Good\t{MOVED}:5050\tunencrypted\n", 1)


CASES = {"spoof": case_spoof, "moved": case_moved, "flood": case_flood, "excluded": case_excluded}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    if not os.environ.get("QWIBIT_LAN_ADDRESS"):
        print(f"{args.case}: skipped: not on the test's LAN (run through tests/discovery/lan.py)")
        sys.exit(SKIP)
    t = Lan(os.path.abspath(args.bin))
    try:
        CASES[args.case](t)
    finally:
        t.close()
    print(f"{args.case}: ok")


if __name__ == "__main__":
    main()
