#!/usr/bin/env python3
"""qwibit-send --find and qwibit-phone's announcement, as a person runs them,
on the LAN of the test's own that lan.py makes.

    find_tools.py --bin BUILD/bin CASE

lan: --find lists a running qwibit-phone and a tls=1 service as https://...,
and what it prints reaches the phone. tls_key: qwibit-phone --tls announces
its key, and --find marks it paired once it is known. no_daemon: a system bus that nothing
answers; --find fails clearly, and qwibit-phone serves all the same, waiting
for a daemon to announce itself to. read: qwibit-send --read from loopback
and from the LAN address, and the unsigned GET /text answering loopback
alone. daemon_restart: avahi-daemon stops and starts again while
qwibit-phone runs, which announces itself again and says so on stderr.
"""
import argparse
import base64
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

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
            raise AssertionError(f"timed out waiting for {what}: last {value!r}")
        time.sleep(0.1)


def case_lan(t, lan):
    phone, port = t.phone("--listen", lan, "--name", "Test Phone")
    # Neither is announced: one is reached from this computer alone, the other was asked not to be.
    t.phone("--listen", "127.0.0.1", "--name", "Loopback Phone")
    t.phone("--listen", lan, "--name", "Quiet Phone", "--no-advertise")
    t.start("avahi-publish", "-s", "Secure Phone", "_qwibit._tcp", "5051", "v=1", "tls=1")
    want = f"Secure Phone\thttps://{lan}:5051\tnew\nTest Phone\t{lan}:{port}\tunencrypted\n"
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
    wait_for("the phone to go", lambda: t.send("--find", "0.5").stdout == f"Secure Phone\thttps://{lan}:5051\tnew\n")
    t.started[-1].terminate()
    empty = wait_for("no phone", lambda: (r := t.send("--find", "0.5")).stdout == "" and r)
    assert (empty.returncode, empty.stderr) == (0, ""), empty


def case_tls_key(t, lan):
    """qwibit-phone --tls announces its key, which --find marks as paired once known."""
    phone, port = t.phone("--tls", "--listen", lan, "--name", "TLS Phone")
    assert phone.stdout.readline().startswith("key id: ")
    shown = phone.stdout.readline().rstrip("\n")
    assert shown.startswith("证书指纹: "), shown
    pk = base64.b64encode(bytes.fromhex(shown.split(": ", 1)[1].replace(" ", ""))).decode()
    browsed = wait_for("the announcement", lambda: (r := subprocess.run(
        ["avahi-browse", "-rpt", "_qwibit._tcp"], capture_output=True, text=True, env=t.env)).stdout.count("=;") and r)
    assert f'"pk={pk}"' in browsed.stdout and '"tls=1"' in browsed.stdout, browsed.stdout
    address = f"https://{lan}:{port}"
    wait_for("a new phone", lambda: t.send("--find", "0.5").stdout == f"TLS Phone\t{address}\tnew\n")
    sent = t.send("--trust-new", "--to", address, "hello")
    assert sent.returncode == 0, sent
    with open(os.path.join(t.home, ".config", "devadedozavure", "known_phones.txt")) as f:
        assert f.read() == f"{address} sha256//{pk}\n"
    found = t.send("--find", "0.5")
    assert found.stdout == f"TLS Phone\t{address}\tpaired\n", found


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


def case_read(t, lan):
    # On every address: the signed read answers anyone who signs, the
    # unsigned one only this computer's own programs.
    phone, port = t.phone("--listen", "0.0.0.0", "--no-advertise")
    assert t.send("--to", f"127.0.0.1:{port}", "早上好\x1b[31m").returncode == 0
    for address in (f"127.0.0.1:{port}", f"{lan}:{port}"):
        read = t.send("--read", "--to", address)
        assert (read.returncode, read.stdout, read.stderr) == (0, "早上好\\u001b[31m\n", ""), read
    assert get_text(f"127.0.0.1:{port}") == (200, '{"text":"早上好\\u001b[31m"}')
    assert get_text(f"{lan}:{port}") == (
        403, "GET /text answers loopback clients only; read with a signed POST /text\n")
    unsigned = urllib.request.Request(f"http://{lan}:{port}/text", data=b"{}", method="POST",
                                      headers={"Content-Type": "application/json"})
    assert status_of(unsigned)[0] == 401


def status_of(request):
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as refused:
        return refused.code, refused.read().decode()


def get_text(address):
    # No proxy: the request must come from this computer's own address.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    urllib.request.install_opener(opener)
    return status_of(urllib.request.Request(f"http://{address}/text"))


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
    want = f"Test Phone\t{lan}:{port}\tunencrypted\n"
    wait_for("the phone", lambda: t.send("--find", "0.5").stdout == want)
    restart_daemon(t)
    # Announced again by the same run, once the new daemon is up.
    wait_for("the phone again", lambda: t.send("--find", "0.5").stdout == want)
    phone.terminate()
    phone.wait(10)
    said = phone.stderr.read()
    assert re.fullmatch(r"qwibit-phone: avahi-daemon 不可用（[^\n]+），等它回来\nqwibit-phone: avahi-daemon 回来了\n", said), said


CASES = {"lan": case_lan, "tls_key": case_tls_key, "no_daemon": case_no_daemon, "read": case_read,
         "daemon_restart": case_daemon_restart}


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
