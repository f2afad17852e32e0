#!/usr/bin/env bash
# Start-up time, memory and realtime keystroke latency of the real app on a
# private Xvfb, against qwibit-phone on 127.0.0.1. Prints figures; asserts
# nothing.
#   bench/app_metrics.sh [BUILD_DIR]   (default: build; needs qwibit-keyboard,
#                                       qwibit-phone and the development key)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
[ -x "$build/bin/qwibit-keyboard" ] || { echo "no $build/bin/qwibit-keyboard; build first" >&2; exit 2; }

exec python3 - "$(cd "$build" && pwd)/bin" "${STARTS:-5}" "${KEYSTROKES:-20}" <<'PY'
import statistics
import sys
import time

sys.path.insert(0, "tests/e2e")
from appsession import PAGE_BACKGROUND, Session, process_name, pss_kib, vm_rss_kib, webkit_children
from xsession import XTestKeyboard

bin_dir, starts, keystrokes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])


def figures(values, unit):
    values = sorted(values)
    p90 = values[min(len(values) - 1, round(0.9 * (len(values) - 1)))]
    return (f"median {statistics.median(values):7.1f} {unit}   min {values[0]:7.1f}   "
            f"p90 {p90:7.1f}   max {values[-1]:7.1f}   (n={len(values)})")


def memory(app):
    pids = [app.pid] + webkit_children(app.pid)
    names = ["qwibit-keyboard"] + [process_name(c) or "?" for c in pids[1:]]
    return [(name, vm_rss_kib(pid), pss_kib(pid)) for name, pid in zip(names, pids)]


def print_memory(title, rows):
    print(f"{title}\n  {'process':<24} {'VmRSS':>12} {'PSS':>12}")
    for name, rss, pss in rows + [("total", sum(r[1] for r in rows), sum(r[2] for r in rows))]:
        print(f"  {name:<24} {rss / 1024:8.1f} MiB {pss / 1024:8.1f} MiB")


with Session(bin_dir) as s:
    d = s.desktop
    # Start-up: from the spawn to the window being mapped, and to the page's
    # background being painted (polled with screenshots, so within ~0.1 s).
    mapped, ready = [], []
    for _ in range(starts):
        t0 = time.monotonic()
        app, window = s.start_app(wait_ready=False)
        mapped.append(time.monotonic() - t0)
        d.wait_for("the page", lambda: d.pixel(window, 5, 5) == PAGE_BACKGROUND, timeout=60,
                   interval=0.01)
        ready.append(time.monotonic() - t0)
        if len(ready) < starts:
            d.close_window(window)
            app.wait(10)
    print(f"start to window mapped:  {figures([m * 1000 for m in mapped], 'ms')}")
    print(f"start to page painted:   {figures([r * 1000 for r in ready], 'ms')}")
    print_memory("resident memory with the page loaded:", memory(app))

    # Realtime: one keystroke, then the 80 ms pause; the latency runs from the
    # X server taking the key to the receiver printing the new text.
    phone = s.start_phone()
    s.enter_address(window, phone.address)
    s.focus_text(window)
    d.key("alt")
    keyboard = XTestKeyboard(s.xvfb.display)
    latencies = []
    typed = ""
    for i in range(keystrokes):
        ch = "abcdefghijklmnopqrstuvwxyz"[i % 26]
        typed += ch
        before = len(phone.printed())
        sent = keyboard.tap(ch)
        line = d.wait_for(f"the receiver's line for {typed!r}",
                          lambda: [l for l in phone.printed()[before:] if l[1] == typed], timeout=15,
                          interval=0.002)
        latencies.append((line[0][0] - sent) * 1000)
        time.sleep(0.05)
    keyboard.close()
    assert phone.text() == typed
    print(f"keystroke to receiver (realtime, 80 ms pause included): {figures(latencies, 'ms')}")
    print_memory(f"resident memory after {keystrokes} realtime sends:", memory(app))
PY
