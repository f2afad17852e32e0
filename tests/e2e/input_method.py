"""A real input method for the end-to-end tests: a session bus and an IBus
daemon of the test's own, with the libpinyin engine, in the session's HOME.

Every process started here, and every process those start (the bus
activates dconf and the accessibility bus, the daemon starts its panel and
engines), runs in one of two new sessions; close() ends them by their ids."""
import glob
import os
import shutil
import signal
import subprocess
import time

# A file of each Debian package that the input method needs.
PACKAGE_FILES = {
    "ibus": lambda: shutil.which("ibus-daemon") and shutil.which("ibus"),
    "ibus-libpinyin": lambda: os.path.exists("/usr/share/ibus/component/libpinyin.xml"),
    "ibus-gtk3": lambda: glob.glob("/usr/lib/*/gtk-3.0/3.0.0/immodules/im-ibus.so"),
    "dconf-cli": lambda: shutil.which("dconf"),
    "dbus-x11": lambda: shutil.which("dbus-daemon"),
}

# The panel is what reads ibus's own settings: without it the daemon keeps
# its defaults, whatever dconf holds.
SETTINGS = {
    "/desktop/ibus/general/preload-engines": "['xkb:us::eng', 'libpinyin']",
    # The composition is shown inside the page, as IBus does by default.
    "/desktop/ibus/general/embed-preedit-text": "true",
    # Only libpinyin's own candidates, so that "nihao" always ends as 你好.
    **{f"/com/github/libpinyin/ibus-libpinyin/libpinyin/{key}": "false"
       for key in ("emoji-candidate", "english-candidate", "suggestion-candidate",
                   "enable-cloud-input", "lua-extension")},
}


def missing_packages():
    return [name for name, present in PACKAGE_FILES.items() if not present()]


class IBus:
    """Starts the bus and the daemon for `env` (whose HOME is the test's);
    app_env() is what the app needs to type through it."""

    def __init__(self, env, home, wait_for):
        self.env = dict(env)
        runtime = os.path.join(home, ".run")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        self.env.update(XDG_RUNTIME_DIR=runtime, XDG_CACHE_HOME=os.path.join(home, ".cache"),
                        XDG_DATA_HOME=os.path.join(home, ".local", "share"))
        self.log = open(os.path.join(home, "ibus.log"), "wb")
        self.procs = []
        self.bus = self._start(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                               stdout=subprocess.PIPE)
        address = self.bus.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        for key, value in SETTINGS.items():
            subprocess.run(["dconf", "write", key, value], env=self.env, check=True)
        # No emoji extension: nothing here types emoji, and it is one process less.
        self.daemon = self._start(["ibus-daemon", "--replace", "--emoji-extension=disable"])
        wait_for("the IBus daemon", lambda: self.use("xkb:us::eng", check=False), timeout=60, interval=0.2)

    def _start(self, args, stdout=None):
        proc = subprocess.Popen(args, env=self.env, stdout=stdout or self.log, stderr=self.log,
                                stdin=subprocess.DEVNULL, start_new_session=True)
        self.procs.append(proc)
        return proc

    def app_env(self):
        return dict(self.env, GTK_IM_MODULE="ibus", XMODIFIERS="@im=ibus")

    def engine(self):
        out = subprocess.run(["ibus", "engine"], env=self.env, capture_output=True, text=True)
        return out.stdout.strip()

    def use(self, engine, check=True):
        """Makes `engine` the active engine. `ibus engine NAME` exits 1 on
        ibus 1.5.27 even when the switch worked, so the engine is read back."""
        subprocess.run(["ibus", "engine", engine], env=self.env, capture_output=True)
        ok = self.engine() == engine
        if check and not ok:
            raise AssertionError(f"IBus engine is {self.engine()!r}, not {engine!r}")
        return ok

    def close(self):
        if self.daemon.poll() is None:
            subprocess.run(["ibus", "exit"], env=self.env, capture_output=True, timeout=10)
        for proc in reversed(self.procs):
            _end(proc.pid)
            proc.wait()
        # What the bus activated and what the daemon started outlive them.
        sessions = {p.pid for p in self.procs}
        for pid in _pids_in_sessions(sessions):
            _end(pid)
        self.log.close()


def _end(pid, grace=3.0):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    end = time.monotonic() + grace
    while time.monotonic() < end:
        if not _alive(pid):
            return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def _pids_in_sessions(sessions):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.getsid(int(entry)) in sessions:
                    found.append(int(entry))
            except OSError:
                pass
    return found
