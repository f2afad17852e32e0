#!/usr/bin/env python3
"""A LAN of the test's own: runs a command in new network and mount
namespaces with one veth link (192.0.2.10/24), a private system bus and an
avahi-daemon on that link, so that multicast DNS never leaves the test.

    lan.py -- COMMAND [ARGS...]

The command gets DBUS_SYSTEM_BUS_ADDRESS (the private bus, which every
D-Bus client reads), QWIBIT_LAN_ADDRESS (the link's address) and
QWIBIT_LAN_AVAHI_CONF (the daemon's config, for a test that stops the daemon,
whose pid is in /run/avahi-daemon/pid, and starts another); its exit status
is lan.py's. Where namespaces are not allowed (not root), lan.py
prints why and exits 77, which ctest counts as a skip.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
ADDRESS = "192.0.2.10"  # a documentation range: reachable only inside the namespace
LINK = "qw0"
INSIDE = "QWIBIT_LAN_INSIDE"

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

AVAHI_CONFIG = f"""[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces={LINK}
enable-dbus=yes
ratelimit-burst=1000
[publish]
publish-hinfo=no
publish-workstation=no
"""


def wait_for(what, predicate, timeout=10.0):
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > end:
            raise RuntimeError(f"lan.py: timed out waiting for {what}")
        time.sleep(0.02)


def run(*args):
    subprocess.run(args, check=True)


def inside(command):
    """In the namespaces: the link, the bus, the daemon, then the command."""
    run("ip", "link", "set", "lo", "up")
    # Avahi ignores loopback; a veth pair is a link with multicast of its own.
    run("ip", "link", "add", LINK, "type", "veth", "peer", "name", "qw1")
    run("ip", "link", "set", "qw1", "up")
    run("ip", "link", "set", LINK, "multicast", "on")
    run("ip", "addr", "add", f"{ADDRESS}/24", "dev", LINK)
    run("ip", "link", "set", LINK, "up")
    # avahi-daemon keeps its pid file in /run/avahi-daemon and refuses to
    # start beside another daemon's: a /run of this namespace's own.
    run("mount", "-t", "tmpfs", "tmpfs", "/run")
    os.mkdir("/run/avahi-daemon")

    work = tempfile.mkdtemp(prefix="qwibit-lan-")
    socket = os.path.join(work, "system_bus_socket")
    with open(os.path.join(work, "bus.conf"), "w") as f:
        f.write(BUS_CONFIG.format(socket=socket))
    with open(os.path.join(work, "avahi.conf"), "w") as f:
        f.write(AVAHI_CONFIG)
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={socket}", QWIBIT_LAN_ADDRESS=ADDRESS,
               QWIBIT_LAN_AVAHI_CONF=os.path.join(work, "avahi.conf"))
    started = []
    try:
        started.append(subprocess.Popen(["dbus-daemon", "--nofork", "--config-file", os.path.join(work, "bus.conf")],
                                        stderr=subprocess.DEVNULL))
        wait_for("the system bus", lambda: os.path.exists(socket))
        log_path = os.path.join(work, "avahi.log")
        with open(log_path, "wb") as log:
            started.append(subprocess.Popen(
                ["avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits", "-f",
                 os.path.join(work, "avahi.conf")], env=env, stdout=log, stderr=subprocess.STDOUT))
        read_log = lambda: open(log_path, errors="replace").read()
        try:
            wait_for("avahi-daemon", lambda: "Server startup complete" in read_log() or started[-1].poll() is not None)
        finally:
            if "Server startup complete" not in read_log():
                sys.stderr.write(read_log())
        return subprocess.call(command, env=env)
    finally:
        # A daemon the command started in place of this one goes too.
        try:
            with open("/run/avahi-daemon/pid") as f:
                os.kill(int(f.read().strip()), signal.SIGTERM)
        except (OSError, ValueError):
            pass
        for p in reversed(started):
            p.terminate()
            p.wait(10)
        subprocess.run(["rm", "-rf", work])


def main():
    args = sys.argv[1:]
    if args[:1] == ["--"]:
        args = args[1:]
    if not args:
        sys.exit("usage: lan.py -- COMMAND [ARGS...]")
    if os.environ.get(INSIDE) == "1":
        sys.exit(inside(args))
    probe = subprocess.run(["unshare", "-nm", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print(f"skipped: no network namespace for the test's LAN here (unshare -nm: {probe.stderr.strip()})")
        sys.exit(SKIP)
    sys.exit(subprocess.call(["unshare", "-nm", sys.executable, os.path.abspath(__file__), "--", *args],
                             env=dict(os.environ, **{INSIDE: "1"})))


if __name__ == "__main__":
    main()
