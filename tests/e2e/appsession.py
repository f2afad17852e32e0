"""The real qwibit-keyboard and qwibit-phone on a private X display, with a
HOME of their own; shared by the end-to-end tests and the benchmark."""
import ipaddress
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import urllib.request

from xsession import Desktop, Xvfb

PAGE_BACKGROUND = "#f4f7fd"

# Points inside the page's controls while the content area is 1280 x 760.
ADDRESS_FIELD = (270, 116)
TEXT_AREA = (640, 400)
DELETE_BUTTON = (415, 701)
SEND_BUTTON = (565, 701)
CLEAR_BUTTON = (715, 701)
READ_BUTTON = (865, 701)

# The address field's top border: #d8e0ec, or #1677ff while it has the focus.
ADDRESS_BORDER = (270, 96)
BLUE = "#1677ff"

# The phones found on the LAN, listed under the address field: its top
# border (#d8e0ec while shown) and the middle of each 40 px row.
PHONE_LIST_BORDER = (270, 144)
PHONE_ROWS = [(270, 171 + 40 * i) for i in range(4)]
BORDER = "#d8e0ec"

# What the app says on stderr where no DNS-SD daemon answers.
NO_DAEMON_LINE = "qwibit-keyboard: avahi-daemon 不可用（Daemon not running），等它回来"

ALERT_TITLE = "Qwibit键盘"
PAIRING_TITLE = "与手机配对"
TRUST_TITLE = "信任这台手机吗？"

# Non-ASCII characters that the tests type; each gets a key of its own.
TYPED_CJK = "世界你好"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Phone:
    """qwibit-phone on `host` (127.0.0.1, where it is not announced), over
    HTTPS with `tls` (its certificate made in the HOME's state folder);
    remembers each printed line with its time. `address` is what a person
    types to reach it."""

    def __init__(self, bin_dir, env, log_path, args=(), tls=False, host="127.0.0.1"):
        self.log_path = log_path
        self.scheme = "https" if tls else "http"
        with open(log_path, "wb") as log:
            self.proc = subprocess.Popen(
                [os.path.join(bin_dir, "qwibit-phone"), "--listen", host, "--port", "0",
                 *(["--tls"] if tls else []), *args],
                env=env, stdout=subprocess.PIPE, stderr=log, text=True)
        first = self.proc.stdout.readline()
        m = re.match(rf"正在监听 {self.scheme}://{re.escape(host)}:(\d+)", first)
        if not m:
            raise RuntimeError(f"qwibit-phone did not start: {first!r}")
        self.port = int(m.group(1))
        self.address = f"{host}:{self.port}"
        self.loopback = ipaddress.ip_address(host.strip("[]")).is_loopback
        self.fingerprint = None  # as the receiver prints it
        if tls:
            self.address = f"https://{self.address}"
            self.proc.stdout.readline()  # the key id
            printed = self.proc.stdout.readline()
            m = re.match(r"证书指纹: ((?:[0-9A-F]{4} ){15}[0-9A-F]{4})$", printed.rstrip("\n"))
            if not m:
                raise RuntimeError(f"qwibit-phone printed no fingerprint: {printed!r}")
            self.fingerprint = m.group(1)
        self.lines = []  # (monotonic time, held text)
        self._lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            m = re.match(r"text: (\".*\")$", line.rstrip("\n"))
            if m:
                with self._lock:
                    self.lines.append((time.monotonic(), json.loads(m.group(1))))

    def printed(self):
        with self._lock:
            return list(self.lines)

    def text(self):
        # The unsigned GET /text answers loopback clients alone: a phone on
        # a LAN address is read from what it printed last.
        if not self.loopback:
            lines = self.printed()
            return lines[-1][1] if lines else ""
        # The receiver's certificate is self-signed; what the desktop checks
        # of it is tested elsewhere.
        handlers = [urllib.request.ProxyHandler({}),
                    urllib.request.HTTPSHandler(context=ssl._create_unverified_context())]
        opener = urllib.request.build_opener(*handlers)
        host_port = self.address.removeprefix("https://")
        with opener.open(f"{self.scheme}://{host_port}/text", timeout=5) as r:
            return json.load(r)["text"]

    def close(self):
        self.proc.terminate()
        self.proc.wait(5)


class SilentPeer:
    """Accepts connections on 127.0.0.1 and never answers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.address = f"127.0.0.1:{self.sock.getsockname()[1]}"
        self.accepted = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted.append(conn)

    def close(self):
        self.sock.close()
        for c in self.accepted:
            c.close()


class SessionBus:
    """A D-Bus session bus of the test's own, as a desktop session has, which
    starts the build's app on demand as the installed service file does."""

    def __init__(self, env, program):
        services = os.path.join(env["XDG_DATA_HOME"], "dbus-1", "services")
        os.makedirs(services)
        with open(os.path.join(services, "com.qwibit.keyboard.service"), "w", encoding="utf-8") as f:
            f.write(f"[D-BUS Service]\nName=com.qwibit.keyboard\nExec={program} --gapplication-service\n")
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon did not start")

    def close(self):
        self.proc.terminate()
        self.proc.wait(5)


class Session:
    """One display, one HOME and, with `bus`, one session bus; starts the app
    and the phone in it. Without a bus the address names none, so nothing
    starts one either."""

    def __init__(self, bin_dir, shots_dir=None, bus=True):
        self.bin_dir = bin_dir
        self.shots_dir = shots_dir
        self.home = tempfile.mkdtemp(prefix="qwibit-e2e-")
        self.xvfb = Xvfb()
        self.desktop = Desktop(self.xvfb.display)
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        env.update(DISPLAY=self.xvfb.display, HOME=self.home,
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                   LANG="C.UTF-8", LC_ALL="C.UTF-8", NO_AT_BRIDGE="1")
        env.pop("QWIBIT_KEY_ID", None)
        # A system bus that nothing answers: the app's finder would otherwise
        # have this machine's avahi-daemon browse the real LAN. On the test's
        # own LAN (tests/discovery/lan.py) its private bus stays.
        if "QWIBIT_LAN_ADDRESS" not in os.environ:
            env["DBUS_SYSTEM_BUS_ADDRESS"] = f"unix:path={os.path.join(self.home, 'no-system-bus')}"
        self.bus = SessionBus(env, os.path.join(bin_dir, "qwibit-keyboard")) if bus else None
        env["DBUS_SESSION_BUS_ADDRESS"] = (self.bus.address if bus else
                                           f"unix:path={os.path.join(self.home, 'no-bus')}")
        self.env = env
        self.desktop.env = env
        # Before any client reads the keymap.
        self.desktop.bind_keys(TYPED_CJK)
        self.apps = []
        self.others = []

    @property
    def last_ip_file(self):
        return os.path.join(self.home, ".config", "devadedozavure", "last_ip.txt")

    def saved_ip(self):
        try:
            with open(self.last_ip_file, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def start_phone(self, *args, tls=False, host="127.0.0.1", state=None):
        """qwibit-phone (with --tls when `tls`) on `host` with `args` after its address and port;
        with its state folder (certificate, nonce journal) under `state` in the HOME, for a
        second phone at once."""
        env = dict(self.env, XDG_STATE_HOME=os.path.join(self.home, state)) if state else self.env
        phone = Phone(self.bin_dir, env, os.path.join(self.home, f"phone-{len(self.others)}.log"), args, tls, host)
        self.others.append(phone)
        return phone

    def silent_peer(self):
        peer = SilentPeer()
        self.others.append(peer)
        return peer

    def app_log(self, index):
        with open(os.path.join(self.home, f"app-{index}.log"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def start_app(self, wait_ready=True, args=(), program=None):
        """Starts qwibit-keyboard (or `program`) with `args`; returns (process,
        main window id). Its stdout and stderr go to app_log(the number of apps
        started before)."""
        log = open(os.path.join(self.home, f"app-{len(self.apps)}.log"), "wb")
        app = subprocess.Popen([program or os.path.join(self.bin_dir, "qwibit-keyboard"), *args], env=self.env,
                               stdout=log, stderr=subprocess.STDOUT)
        log.close()
        self.apps.append(app)
        # The pairing window may come first: it has a title, the main window none.
        window = self.desktop.wait_for(
            "the main window",
            lambda: [w for w in self.desktop.search("--onlyvisible", "--pid", app.pid)
                     if w not in self.pairing_windows()],
            timeout=60)[0]
        if wait_ready:
            self.wait_page(window)
        return app, window

    def wait_page(self, window, timeout=60):
        """Until the page's background is painted (before, the view is white)."""
        self.desktop.wait_for("the page", lambda: self.desktop.pixel(window, 5, 5) == PAGE_BACKGROUND,
                              timeout=timeout)

    # WebKit queues mouse and key events apart: keys typed before a click may
    # still be on their way when the click lands, and the other way round. So
    # each step waits for what a person would see before the next one.
    def focus_address(self, window):
        self.desktop.click(window, *ADDRESS_FIELD)
        self.desktop.wait_for("the address field's focus",
                              lambda: self.desktop.pixel(window, *ADDRESS_BORDER) == BLUE)

    def focus_text(self, window):
        """Clicks into the text area; the address field must have had the focus."""
        self.desktop.click(window, *TEXT_AREA)
        self.desktop.wait_for("the address field to lose the focus",
                              lambda: self.desktop.pixel(window, *ADDRESS_BORDER) != BLUE)

    def enter_address(self, window, address):
        """Types the address over the field's text; returns once it is saved."""
        self.focus_address(window)
        self.desktop.key("ctrl+a", "BackSpace")
        self.desktop.type(address)
        self.desktop.wait_for(f"the address {address} to be saved", lambda: self.saved_ip() == address)

    def app_typing_to(self, address):
        """Starts the app, types `address` as its address and puts the focus
        in the text area; returns the app's window."""
        _, window = self.start_app()
        self.enter_address(window, address)
        self.focus_text(window)
        return window

    def alerts(self):
        return self.desktop.search("--onlyvisible", "--name", f"^{ALERT_TITLE}$")

    def pairing_windows(self):
        return self.desktop.search("--onlyvisible", "--name", f"^{PAIRING_TITLE}$")

    def alert_text(self, alert, fields=3):
        """The alert's texts as a person copies them: its labels can be
        selected, and the focused one is copied whole to the clipboard."""
        d = self.desktop
        d.xdotool("windowfocus", "--sync", alert)
        copied = []
        # The title, then the message: Tab moves between them.
        for _ in range(fields):
            d.key("ctrl+a", "ctrl+c")
            text = d.run("xclip", "-o", "-selection", "clipboard", check=False)
            if text and text not in copied:
                copied.append(text)
            d.key("Tab")
        return "\n".join(copied)

    def shot(self, name, window="root"):
        if not self.shots_dir:
            return None
        os.makedirs(self.shots_dir, exist_ok=True)
        path = os.path.join(self.shots_dir, name)
        self.desktop.screenshot(path, window)
        return path

    def close(self):
        for app in self.apps:
            if app.poll() is None:
                app.kill()
                app.wait()
        for o in self.others:
            o.close()
        if self.bus:
            self.bus.close()
        self.xvfb.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def webkit_children(pid):
    """Pids of the processes that the app started (the web and network processes)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        if ppid == pid:
            found.append(int(entry))
    return found


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def vm_rss_kib(pid):
    return _field_kib(f"/proc/{pid}/status", "VmRSS:")


def pss_kib(pid):
    """Resident memory with shared pages divided among their users."""
    return _field_kib(f"/proc/{pid}/smaps_rollup", "Pss:")


def _field_kib(path, name):
    with open(path) as f:
        for line in f:
            if line.startswith(name):
                return int(line.split()[1])
    return 0
