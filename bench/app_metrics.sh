#!/usr/bin/env bash
# The real app against the reference window (bench/reference_window.c: the
# same page in a WebKitGTK view with the engine's defaults), on one private
# Xvfb: starts them alternately, 5 times each, and prints start to page drawn,
# PSS and RSS of each process and of all its descendants, and the realtime
# keystroke to qwibit-phone on 127.0.0.1, each as app, reference and
# app/reference (medians). Prints figures; asserts nothing. The last line:
#   app/reference: pss_total=<ratio> start=<ratio> realtime_ms=<app ms>
#
#   bench/app_metrics.sh [BUILD_DIR]   (default: build; needs qwibit-keyboard,
#       qwibit-phone, reference_window, render_page and the development key)
#   RUNS=5 KEYSTROKES=10 SETTLE_S=2 bench/app_metrics.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
for program in qwibit-keyboard qwibit-phone reference_window render_page; do
  [ -x "$build/bin/$program" ] || { echo "no $build/bin/$program; build first" >&2; exit 2; }
done

exec python3 - "$(cd "$build" && pwd)/bin" "${RUNS:-5}" "${KEYSTROKES:-10}" "${SETTLE_S:-2}" <<'PY'
import ctypes
import ctypes.util
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, "tests/e2e")
from appsession import PAGE_BACKGROUND, Session, pss_kib, vm_rss_kib
from xsession import SCREEN_H, SCREEN_W, XTestKeyboard

bin_dir, runs, keystrokes, settle_s = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
WIDTH, HEIGHT = 1280, 760


class ScreenPixel:
    """One pixel of the screen read straight from the X server: a poll costs
    well under a millisecond, where `import` costs tens."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x = self.x11
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XGetPixel.restype = ctypes.c_ulong
        x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = x.XOpenDisplay(display.encode())
        self.root = x.XDefaultRootWindow(self.dpy)

    def at(self, px, py):
        image = self.x11.XGetImage(self.dpy, self.root, px, py, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        value = self.x11.XGetPixel(image, 0, 0)
        self.x11.XDestroyImage(image)
        return f"#{value & 0xFFFFFF:06x}"

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            children.setdefault(int(stat[stat.rindex(")") + 2:].split()[1]), []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo += children.get(p, [])
    return found


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def memory(pid):
    """{process name: (PSS, RSS) in MiB}, the started process as "process"
    and the sum over it and all its descendants as "total"."""
    rows = {}
    for i, p in enumerate(descendants(pid)):
        name = "process" if i == 0 else comm(p)
        pss, rss = rows.get(name, (0, 0))
        rows[name] = (pss + pss_kib(p) / 1024, rss + vm_rss_kib(p) / 1024)
    rows["total"] = tuple(sum(v[i] for v in rows.values()) for i in range(2))
    return rows


def wait_gone(pids, timeout=15):
    end = time.monotonic() + timeout
    while any(os.path.exists(f"/proc/{p}") for p in pids) and time.monotonic() < end:
        time.sleep(0.02)


def median(values):
    return statistics.median(values) if values else float("nan")


with Session(bin_dir) as s:
    d = s.desktop
    screen = ScreenPixel(s.xvfb.display)
    # Both windows are centred on the screen at the same size; a point inside
    # the page's margin turns to its background once the page is drawn.
    probe = ((SCREEN_W - WIDTH) // 2 + 5, (SCREEN_H - HEIGHT) // 2 + 5)
    page_file = os.path.join(s.home, "page.html")
    with open(page_file, "wb") as f:
        subprocess.run([os.path.join(bin_dir, "render_page")], env=s.env, stdout=f, check=True)

    def start(argv):
        t0 = time.monotonic()
        log = open(os.path.join(s.home, os.path.basename(argv[0]) + ".log"), "ab")
        proc = subprocess.Popen(argv, env=s.env, stdout=log, stderr=log)
        log.close()
        end = t0 + 60
        while screen.at(*probe) != PAGE_BACKGROUND:
            if time.monotonic() > end or proc.poll() is not None:
                raise RuntimeError(f"{argv[0]} did not draw its page")
            time.sleep(0.002)
        return proc, (time.monotonic() - t0) * 1000

    def close(proc):
        pids = descendants(proc.pid)
        window = d.wait_for("the window", lambda: d.search("--onlyvisible", "--pid", proc.pid))[0]
        d.close_window(window)
        proc.wait(10)
        wait_gone(pids)

    phone = s.start_phone()
    keyboard = XTestKeyboard(s.xvfb.display)
    figures = {"app": {"start": [], "memory": [], "realtime": []},
               "reference": {"start": [], "memory": [], "realtime": []}}
    for run in range(runs):
        for who in ("app", "reference"):
            argv = ([os.path.join(bin_dir, "qwibit-keyboard")] if who == "app" else
                    [os.path.join(bin_dir, "reference_window"), page_file])
            proc, ms = start(argv)
            figures[who]["start"].append(ms)
            time.sleep(settle_s)
            figures[who]["memory"].append(memory(proc.pid))
            if who == "app":
                # Realtime: a key, the page's 80 ms pause, the signed request;
                # from the X server taking the key to the receiver printing.
                window = d.search("--onlyvisible", "--pid", proc.pid)[0]
                s.enter_address(window, phone.address)
                s.focus_text(window)
                d.key("alt")
                # The receiver still holds what earlier runs typed; a new app
                # mirrors from the empty text and so appends to it.
                typed = phone.text()
                for i in range(keystrokes):
                    typed += "abcdefghijklmnopqrstuvwxyz"[i % 26]
                    before = len(phone.printed())
                    sent = keyboard.tap(typed[-1])
                    line = d.wait_for(f"the receiver's line for {typed!r}",
                                      lambda: [l for l in phone.printed()[before:] if l[1] == typed],
                                      timeout=15, interval=0.001)
                    figures[who]["realtime"].append((line[0][0] - sent) * 1000)
                    time.sleep(0.05)
                # The next start renders the same page as the reference's.
                os.remove(s.last_ip_file)
                d.key("alt")
            close(proc)
    keyboard.close()
    screen.close()

    def ratio(a, b):
        return a / b if b else float("nan")

    print(f"{runs} starts each, alternately, medians; memory {settle_s:g} s after the page was drawn")
    print(f"{'':<34}{'app':>12}{'reference':>12}{'app/ref':>9}")
    app_start, ref_start = median(figures["app"]["start"]), median(figures["reference"]["start"])
    print(f"{'start to page drawn (ms)':<34}{app_start:>12.0f}{ref_start:>12.0f}{ratio(app_start, ref_start):>9.2f}")
    names = ["process"] + sorted({n for who in figures.values() for m in who["memory"] for n in m}
                                 - {"process", "total"}) + ["total"]
    for kind, index in (("PSS", 0), ("RSS", 1)):
        for name in names:
            app = median([m.get(name, (0, 0))[index] for m in figures["app"]["memory"]])
            ref = median([m.get(name, (0, 0))[index] for m in figures["reference"]["memory"]])
            label = {"process": "the process itself", "total": "process + all descendants"}.get(name, name)
            print(f"{kind + ' ' + label + ' (MiB)':<34}{app:>12.1f}{ref:>12.1f}{ratio(app, ref):>9.2f}")
    realtime = sorted(figures["app"]["realtime"])
    rt = median(realtime)
    p90 = realtime[round(0.9 * (len(realtime) - 1))]
    print(f"{'realtime keystroke (ms)':<34}{rt:>12.1f}{'-':>12}{'-':>9}"
          f"   (app only: min {realtime[0]:.1f}, p90 {p90:.1f}, max {realtime[-1]:.1f}, n={len(realtime)})")
    pss_app = median([m["total"][0] for m in figures["app"]["memory"]])
    pss_ref = median([m["total"][0] for m in figures["reference"]["memory"]])
    print(f"app/reference: pss_total={ratio(pss_app, pss_ref):.2f} start={ratio(app_start, ref_start):.2f} "
          f"realtime_ms={rt:.1f}")
PY
