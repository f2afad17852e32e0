#!/usr/bin/env python3
"""qwibit-send --find and qwibit-phone's announcement, as a person runs them,
on the LAN of the test's own that lan.py makes.

    find_tools.py --bin BUILD/bin CASE

lan: --find lists a running qwibit-phone and a tls=1 service as https://...,
and what it prints reaches the phone. no_daemon: a system bus that nothing
answers; --find fails clearly, and qwibit-phone serves all the same, waiting
for a daemon to announce itself to. daemon_restart: avahi-daemon stops and
starts again while qwibit-phone runs, which announces itself again and says
so on stderr.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
NO_DAEMON = "无法查找局域网上的手机：连不上 avahi-daemon（Daemon not running）\n"


class Tools:
    def __init__(self, bin_dir):
        self.bin_dir = bin_dir
        self.home = tempfile.mkdtemp(prefix="qwibit-find-")
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.started = []

    def start(self, *argv, env=None):
        p = subprocess.Popen(argv, env=env or self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.started.append(p)
        return p

    def phone(self, *args):
        """qwibit-phone with `args` and a state folder of its own; returns (process, its port)."""
        state = os.path.join(self.home, f"state-{len(self.started)}")
        p = self.start(os.path.join(self.bin_dir, "qwibit-phone"), "--port", "0", *args,
                       env=dict(self.env, XDG_STATE_HOME=state))
        first = p.stdout.readline()
        m = re.match(r"正在监听 https?://.*:(\d+)$", first.rstrip("\n"))
        assert m, f"qwibit-phone did not start: {first!r}"
        return p, int(m.group(1))

    def send(self, *args, timeout=30):
        return subprocess.run([os.path.join(self.bin_dir, "qwibit-send"), *args], env=self.env,
                              capture_output=True, text=True, timeout=timeout)

    def close(self):
        for p in self.started:
            p.terminate()
            p.wait(10)
        shutil.rmtree(self.home, ignore_errors=True)


def wait_for(what, predicate, timeout=20):
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


def case_lan(t, lan):
    phone, port = t.phone("--listen", lan, "--name", "Test Phone")
    # Neither is announced: one is reached from this computer alone, the other was asked not to be.
    t.phone("--listen", "127.0.0.1", "--name", "Loopback Phone")
    t.phone("--listen", lan, "--name", "Quiet Phone", "--no-advertise")
    t.start("avahi-publish", "-s", "Secure Phone", "_qwibit._tcp", "5051", "v=1", "tls=1")
    want = f"Secure Phone\thttps://{lan}:5051\nTest Phone\t{lan}:{port}\n"
    wait_for("both phones", lambda: t.send("--find", "0.5").stdout == want)
    # Browsing for the default 2 s finds the same.
    found = t.send("--find")
    assert (found.returncode, found.stdout, found.stderr) == (0, want, ""), found
    # The address it prints is one to send to.
    sent = t.send("--to", f"{lan}:{port}", "hello")
    assert sent.returncode == 0, sent
    assert phone.stdout.readline().rstrip("\n") == 'key id: "desktop-v1"'
    assert phone.stdout.readline().rstrip("\n") == 'text: "hello"'
    # Gone from the list once it stops; with none left, no lines.
    phone.terminate()
    wait_for("the phone to go", lambda: t.send("--find", "0.5").stdout == f"Secure Phone\thttps://{lan}:5051\n")
    t.started[-1].terminate()
    empty = wait_for("no phone", lambda: (r := t.send("--find", "0.5")).stdout == "" and r)
    assert (empty.returncode, empty.stderr) == (0, ""), empty


def case_no_daemon(t, lan):
    t.env["DBUS_SYSTEM_BUS_ADDRESS"] = f"unix:path={os.path.join(t.home, 'no-system-bus')}"
    found = t.send("--find", "1")
    assert (found.returncode, found.stdout, found.stderr) == (1, "", NO_DAEMON), found
    phone, port = t.phone("--listen", lan, "--name", "Test Phone")
    sent = t.send("--to", f"{lan}:{port}", "hello")
    assert sent.returncode == 0, sent
    phone.terminate()
    phone.wait(10)
    assert phone.stderr.read() == (
        "qwibit-phone: avahi-daemon 不可用（Daemon not running），等它回来\n"), "one line on stderr"


def restart_daemon(t):
    """SIGTERM to the LAN's avahi-daemon, as a package upgrade sends, and
    another on the same config and bus."""
    pid_file = "/run/avahi-daemon/pid"
    with open(pid_file) as f:
        os.kill(int(f.read().strip()), signal.SIGTERM)
    wait_for("the daemon to stop", lambda: not os.path.exists(pid_file))
    t.started.append(subprocess.Popen(["avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits", "-f",
                                       os.environ["QWIBIT_LAN_AVAHI_CONF"]], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL))
    wait_for("the daemon to start", lambda: os.path.exists(pid_file))


def case_daemon_restart(t, lan):
    phone, port = t.phone("--listen", lan, "--name", "Test Phone")
    want = f"Test Phone\t{lan}:{port}\n"
    wait_for("the phone", lambda: t.send("--find", "0.5").stdout == want)
    restart_daemon(t)
    # Announced again by the same run, once the new daemon is up.
    wait_for("the phone again", lambda: t.send("--find", "0.5").stdout == want)
    phone.terminate()
    phone.wait(10)
    said = phone.stderr.read()
    assert re.fullmatch(r"qwibit-phone: avahi-daemon 不可用（[^\n]+），等它回来\nqwibit-phone: avahi-daemon 回来了\n", said), said


CASES = {"lan": case_lan, "no_daemon": case_no_daemon, "daemon_restart": case_daemon_restart}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    lan = os.environ.get("QWIBIT_LAN_ADDRESS")
    if not lan:
        print(f"{args.case}: skipped: not on the test's LAN (run through tests/discovery/lan.py)")
        sys.exit(SKIP)
    t = Tools(os.path.abspath(args.bin))
    try:
        CASES[args.case](t, lan)
    finally:
        t.close()
    print(f"{args.case}: ok")


if __name__ == "__main__":
    main()
