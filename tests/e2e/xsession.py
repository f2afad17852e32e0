#!/usr/bin/env python3
"""A private X display and the few things a person does on it.

As a program:  xsession.py -- COMMAND [ARGS...]
runs COMMAND with DISPLAY set to a fresh Xvfb and returns its exit status.
"""
import ctypes
import ctypes.util
import os
import re
import subprocess
import sys
import time

SCREEN_W, SCREEN_H = 1920, 1080


class Xvfb:
    """Xvfb on the first free display; -displayfd lets the server pick it."""

    def __init__(self, width=SCREEN_W, height=SCREEN_H):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as r:
            while not number.endswith(b"\n"):
                chunk = r.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.display = ":" + number.decode().strip()
        # No autorepeat: on a loaded machine xdotool's key-up can come later
        # than the repeat delay, and the server would type the key twice.
        subprocess.run(["xset", "-display", self.display, "r", "off"], check=True)

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Desktop:
    """xdotool, xwininfo, xprop and import against one display."""

    def __init__(self, display):
        self.display = display
        self.env = dict(os.environ, DISPLAY=display)

    def run(self, *args, check=True):
        return subprocess.run(args, env=self.env, check=check, capture_output=True, text=True).stdout

    def xdotool(self, *args, check=True):
        return self.run("xdotool", *map(str, args), check=check)

    def search(self, *args):
        out = self.xdotool("search", *args, check=False)
        return [int(w) for w in out.split()]

    def wait_for(self, what, predicate, timeout=20.0, interval=0.05):
        end = time.monotonic() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if time.monotonic() > end:
                raise AssertionError(f"timed out waiting for {what}")
            time.sleep(interval)

    def geometry(self, window):
        """(x, y, width, height) of the window on the screen."""
        info = self.run("xwininfo", "-id", str(window))
        field = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"),
                field("Width"), field("Height"))

    def prop(self, window, name):
        return self.run("xprop", "-id", str(window), name).strip()

    def click(self, window, x, y):
        """Left click at (x, y) inside the window, which takes the keyboard
        focus as a window manager would give it."""
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("mousemove", "--window", window, x, y, "click", "1")

    def bind_keys(self, chars):
        """Puts each character on a spare key of the keymap. xdotool would
        otherwise remap one spare key for each such character while typing,
        and clients that read the keymap late see the wrong character."""
        keymap = self.run("xmodmap", "-pke")
        spare = [int(m.group(1)) for m in re.finditer(r"^keycode\s+(\d+) =\s*$", keymap, re.M)]
        chars = sorted(set(chars))
        if len(chars) > len(spare):
            raise RuntimeError(f"{len(chars)} characters for {len(spare)} spare keys")
        args = []
        for code, ch in zip(spare, chars):
            args += ["-e", f"keycode {code} = U{ord(ch):04X} U{ord(ch):04X}"]
        self.run("xmodmap", *args)
        self.bound = getattr(self, "bound", set()) | set(chars)

    def type(self, text, delay_ms=40):
        unbound = {c for c in text if ord(c) > 0x7e} - getattr(self, "bound", set())
        assert not unbound, f"bind_keys() first for {unbound}"
        self.xdotool("type", "--delay", delay_ms, text)

    def key(self, *keys, delay_ms=30):
        self.xdotool("key", "--delay", delay_ms, *keys)

    def screenshot(self, path, window="root"):
        self.run("import", "-window", str(window), path)

    def pixel(self, window, x, y):
        """The colour at (x, y) inside the window as "#rrggbb"."""
        out = self.run("import", "-window", str(window), "-crop", f"1x1+{x}+{y}", "+repage",
                       "-depth", "8", "txt:-")
        return re.search(r"#[0-9A-Fa-f]{6}", out).group(0).lower()

    def close_window(self, window):
        """What a window manager does for the close button: WM_DELETE_WINDOW."""
        send_wm_delete(self.display, window)


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def send_wm_delete(display, window):
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


class CoverWindow:
    """A plain window over the whole screen that takes the focus: what another
    app in front does, to see a window raised and focused again."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x11 = self.x11
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XCreateSimpleWindow.restype = ctypes.c_ulong
        x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                            ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                            ctypes.c_ulong]
        x11.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")
        root = x11.XDefaultRootWindow(self.dpy)
        self.window = x11.XCreateSimpleWindow(self.dpy, root, 0, 0, SCREEN_W, SCREEN_H, 0, 0, 0)
        x11.XMapRaised(self.dpy, self.window)
        x11.XSync(self.dpy, 0)
        x11.XSetInputFocus(self.dpy, self.window, 1, 0)  # RevertToPointerRoot, CurrentTime
        x11.XSync(self.dpy, 0)

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


def stacking(display):
    """The root's children from the top of the stack down."""
    out = subprocess.run(["xwininfo", "-root", "-children"], env=dict(os.environ, DISPLAY=display),
                         check=True, capture_output=True, text=True).stdout
    return [int(m.group(1), 16) for m in re.finditer(r"^\s+(0x[0-9a-f]+) ", out, re.M)]


class XTestKeyboard:
    """Key presses sent straight through XTEST on one connection, so that the
    moment a key leaves is known to the millisecond (xdotool's start-up and
    exit blur it)."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")

    def tap(self, keysym):
        """Presses and releases the key; returns time.monotonic() once the
        server has taken both events."""
        code = self.x11.XKeysymToKeycode(self.dpy, self.x11.XStringToKeysym(keysym.encode()))
        if not code:
            raise ValueError(f"no key for {keysym}")
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.x11.XSync(self.dpy, 0)
        return time.monotonic()

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


if __name__ == "__main__":
    args = sys.argv[1:]
    if args[:1] == ["--"]:
        args = args[1:]
    if not args:
        sys.exit("usage: xsession.py -- COMMAND [ARGS...]")
    with Xvfb() as x:
        sys.exit(subprocess.call(args, env=dict(os.environ, DISPLAY=x.display)))
