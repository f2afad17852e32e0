#!/usr/bin/env python3
"""qwibit-keyboard end to end: the real app and the reference receiver on a
private X display, driven with xdotool as a person would.

    app_e2e.py --bin BUILD/bin [--shots DIR] CASE
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from appsession import (CLEAR_BUTTON, DELETE_BUTTON, PAGE_BACKGROUND, SEND_BUTTON, Session,
                        free_port, process_name, webkit_children)
from flaky_link import FlakyLink
from xsession import SCREEN_H, SCREEN_W


def expect_text(s, phone, text, timeout=15):
    s.desktop.wait_for(f"the receiver to hold {text!r}", lambda: phone.text() == text, timeout=timeout)


def case_window(s):
    _, window = s.start_app()
    d = s.desktop
    assert d.geometry(window) == ((SCREEN_W - 1280) // 2, (SCREEN_H - 760) // 2, 1280, 760), \
        d.geometry(window)
    assert d.prop(window, "WM_CLASS").endswith('= "com.qwibit.keyboard", "com.qwibit.keyboard"'), \
        d.prop(window, "WM_CLASS")
    for name in ("WM_NAME", "_NET_WM_NAME"):
        value = d.prop(window, name).partition("=")[2].strip()
        assert value in ("", '""'), f"{name} = {value}"
    assert int(d.xdotool("getwindowfocus")) == window, "the window does not have the focus"
    s.shot("window.png", window)
    # The page follows the window in both directions: the Send button stays
    # 30 px above the bottom, centred (58 px high, 54 px at 900 px or less).
    for width, height in ((800, 600), (1600, 900)):
        d.xdotool("windowsize", "--sync", window, width, height)
        button_height = 54 if width <= 900 else 58
        send = (width // 2 - 45, height - 30 - button_height // 2)
        d.wait_for(f"the Send button at {send} in {width}x{height}",
                   lambda: d.pixel(window, *send) == "#1677ff")
        assert d.pixel(window, width - 5, height - 5) == PAGE_BACKGROUND
    s.shot("window-resized.png", window)


def case_launcher_args(s):
    # What launchers add: the process serial number of an older macOS Finder,
    # and files from a desktop entry's %F.
    app, window = s.start_app(args=["-psn_0_1234567", "/tmp/a b.txt"])
    assert app.poll() is None
    lines = [l for l in s.app_log(0).splitlines() if l.startswith("qwibit-keyboard:")]
    assert lines == ["qwibit-keyboard: ignoring '-psn_0_1234567' '/tmp/a b.txt'"], lines


def case_deferred(s):
    phone = s.start_phone()
    _, window = s.start_app()
    d = s.desktop
    assert s.alerts() == []
    s.enter_address(window, phone.address)
    s.focus_text(window)
    d.type("hello 世界")
    d.key("Return")
    expect_text(s, phone, "hello 世界")
    s.shot("deferred.png", window)
    # Enter leaves the text in place, so it goes again.
    d.key("Return")
    expect_text(s, phone, "hello 世界hello 世界")
    d.click(window, *DELETE_BUTTON)
    expect_text(s, phone, "hello 世界hello 世")
    d.click(window, *SEND_BUTTON)
    expect_text(s, phone, "hello 世界hello 世hello 世")
    d.click(window, *CLEAR_BUTTON)
    expect_text(s, phone, "")
    assert s.saved_ip() == phone.address
    assert s.alerts() == [], "a successful send showed an alert"


def case_realtime(s):
    phone = s.start_phone()
    _, window = s.start_app()
    d = s.desktop
    s.enter_address(window, phone.address)
    s.focus_text(window)
    d.key("alt")
    d.type("abc", delay_ms=15)
    expect_text(s, phone, "abc")
    # Each pause sends only the edit: "/input" deletes and appends at the
    # receiver's end, so whole texts would pile up there.
    d.type("de世界")
    expect_text(s, phone, "abcde世界")
    d.key("BackSpace", "BackSpace", "BackSpace")
    expect_text(s, phone, "abcd")
    d.key("shift+Return")
    d.type("x")
    expect_text(s, phone, "abcd\nx")
    # Every state the receiver went through is one the page showed: no whole
    # text was ever appended to it.
    states = {"", "a", "ab", "abc", "abcd", "abcde", "abcde世", "abcde世界", "abcde世", "abcde",
              "abcd", "abcd\n", "abcd\nx"}
    assert {t for _, t in phone.printed()} <= states, phone.printed()
    # Enter in realtime mode still inserts the whole text.
    d.key("Return")
    expect_text(s, phone, "abcd\nxabcd\nx")
    # Emptying the page sends the deletion; Backspace in the empty text area
    # then deletes one character on the phone, once per press. In one quick
    # run the page's own deletion still goes first.
    d.key(*["BackSpace"] * 7)
    expect_text(s, phone, "abcd\n")
    d.key("BackSpace")
    expect_text(s, phone, "abcd")
    # Alt back to deferred: typing sends nothing.
    d.key("alt")
    before = len(phone.printed())
    d.type("zz")
    time.sleep(1)
    assert len(phone.printed()) == before and phone.text() == "abcd", phone.printed()[before:]


def case_alerts(s):
    d = s.desktop
    _, window = s.start_app()
    closed = f"127.0.0.1:{free_port()}"
    s.enter_address(window, closed)
    s.focus_text(window)
    d.type("x")
    d.key("Return")
    alert = d.wait_for("an alert", s.alerts)
    time.sleep(1)
    assert s.alerts() == alert, f"{len(s.alerts())} alerts for one failure"
    s.shot("alert.png")
    x, y, w, h = d.geometry(alert[0])
    # The only button fills the alert's bottom row.
    d.xdotool("mousemove", x + w // 2, y + h - 20, "click", "1")
    d.wait_for("the alert to go", lambda: not s.alerts(), timeout=5)

    # Three sends to a peer that never answers go one at a time, in order,
    # each failing at the time limit.
    peer = s.silent_peer()
    s.enter_address(window, peer.address)
    s.focus_text(window)
    d.key("Return", "Return", "Return", delay_ms=50)
    d.wait_for("a request in flight", lambda: len(peer.accepted) >= 1, timeout=10)
    seen = []
    while len(seen) < 3:
        shown = d.wait_for(f"alert {len(seen) + 1}", s.alerts, timeout=15)
        assert len(shown) == 1, f"{len(shown)} alerts at once"
        assert shown[0] not in seen
        seen.append(shown[0])
        if len(seen) == 2:
            s.shot("alert-timeout.png")
        time.sleep(0.3)
        assert s.alerts() == shown, "an alert went or came without the user"
        d.key("Return")
        d.wait_for("the alert to go", lambda: shown[0] not in s.alerts(), timeout=5)
    time.sleep(1)
    assert s.alerts() == [], "more alerts than failures"


def realtime_through(s, link_hold=lambda n: 0.0):
    """The app in realtime mode, sending to a receiver through a flaky link;
    returns (desktop, window, receiver, link)."""
    phone = s.start_phone()
    link = FlakyLink(phone.address, hold=link_hold)
    s.others.append(link)
    _, window = s.start_app()
    s.enter_address(window, link.address)
    s.focus_text(window)
    s.desktop.key("alt")
    return s.desktop, window, phone, link


def case_realtime_spikes(s):
    """Typing at a person's pace over a link whose latency spikes: requests
    must not overtake each other, and the phone ends with the page's text."""
    d, window, phone, link = realtime_through(s, lambda n: 0.45 if n % 3 == 1 else 0.0)
    d.type("hello world", delay_ms=130)
    d.key("BackSpace", "BackSpace", "BackSpace", delay_ms=130)
    d.type("ld, again", delay_ms=130)
    expect_text(s, phone, "hello wold, again", timeout=20)
    time.sleep(1)
    assert phone.text() == "hello wold, again", phone.text()
    assert link.most_in_flight == 1, f"{link.most_in_flight} requests in flight at once"
    assert s.alerts() == []


def case_realtime_outage(s):
    """The phone's app goes away for a moment while the user types: the
    failures are alerts, and once it is back the next edit catches up."""
    d, window, phone, link = realtime_through(s)
    d.type("abc", delay_ms=130)
    expect_text(s, phone, "abc")
    link.down = True
    for ch in "de":
        d.type(ch)
        alert = d.wait_for("the failure's alert", s.alerts, timeout=15)
        x, y, w, h = d.geometry(alert[0])
        d.xdotool("mousemove", x + w // 2, y + h - 20, "click", "1")
        d.wait_for("the alert to go", lambda: alert[0] not in s.alerts(), timeout=5)
        s.shot(f"outage-{ch}.png", window)
    link.down = False
    d.type("g")
    expect_text(s, phone, "abcdeg")
    assert s.alerts() == []


def case_restart(s):
    phone = s.start_phone()
    app, window = s.start_app()
    d = s.desktop
    s.enter_address(window, phone.address)
    d.close_window(window)
    assert app.wait(10) == 0
    _, window = s.start_app()
    s.shot("restart.png", window)
    # Nothing typed into the address field: the send uses the restored address.
    s.focus_address(window)
    s.focus_text(window)
    d.type("again")
    d.key("Return")
    expect_text(s, phone, "again")
    assert s.saved_ip() == phone.address


def case_close(s):
    peer = s.silent_peer()
    app, window = s.start_app()
    d = s.desktop
    s.enter_address(window, peer.address)
    s.focus_text(window)
    d.type("x")
    d.key("Return", "Return")
    # One request in flight to the silent phone, the second queued behind it.
    d.wait_for("a request in flight", lambda: len(peer.accepted) >= 1, timeout=10)
    time.sleep(0.3)
    children = webkit_children(app.pid)
    names = sorted(filter(None, map(process_name, children)))
    assert any(n.startswith("WebKitWebProces") for n in names), names
    d.close_window(window)
    start = time.monotonic()
    rc = app.wait(10)
    took = time.monotonic() - start
    assert rc == 0, f"exit status {rc}"
    # The queued send waits behind the silent one: the app gives them until
    # 2 s after the close, then ends.
    assert took < 3, f"took {took:.2f} s to end"
    print(f"ended {took * 1000:.0f} ms after the close")
    d.wait_for("the web processes to end",
               lambda: not any(os.path.exists(f"/proc/{c}") and process_name(c) for c in children),
               timeout=10)


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--shots")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    with Session(os.path.abspath(args.bin), args.shots) as s:
        try:
            CASES[args.case](s)
        except BaseException:
            for o in s.others:
                if hasattr(o, "printed"):
                    print(f"--- receiver printed ---\n{o.printed()}")
            for log in sorted(os.listdir(s.home)):
                path = os.path.join(s.home, log)
                if log.endswith(".log") and os.path.getsize(path):
                    print(f"--- {log} ---\n" + open(path, errors="replace").read()[-4000:])
            if args.shots:
                s.shot(f"failed-{args.case}.png")
            raise
    print(f"{args.case}: ok")


if __name__ == "__main__":
    main()
