#!/usr/bin/env python3
"""qwibit-keyboard end to end: the real app and the reference receiver on a
private X display, driven with xdotool as a person would.

    app_e2e.py --bin BUILD/bin [--shots DIR] CASE
"""
import argparse
import base64
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from appsession import (ADDRESS_BORDER, ALERT_TITLE, TRUST_TITLE, BORDER, CLEAR_BUTTON, DELETE_BUTTON, NO_DAEMON_LINE,
                        PAGE_BACKGROUND, PHONE_LIST_BORDER, PHONE_ROWS, READ_BUTTON, SEND_BUTTON, TEXT_AREA, Session,
                        free_port, process_name, webkit_children)
from flaky_link import FlakyLink
from input_method import IBus, missing_packages
from xsession import SCREEN_H, SCREEN_W, CoverWindow, stacking


# ctest counts this exit status as a skipped test.
SKIP = 77


def expect_text(s, phone, text, timeout=15):
    try:
        s.desktop.wait_for(f"the receiver to hold {text!r}", lambda: phone.text() == text, timeout=timeout)
    except AssertionError as e:
        held = phone.text()
        shown = repr(held) if len(held) <= 80 else f"{len(held)} characters, {held[:20]!r}..."
        raise AssertionError(f"{e}; it holds {shown}") from None


def dismiss_alert(s, alert):
    """Clicks the alert's only button, which fills its bottom row."""
    x, y, w, h = s.desktop.geometry(alert)
    s.desktop.xdotool("mousemove", x + w // 2, y + h - 20, "click", "1")
    s.desktop.wait_for("the alert to go", lambda: alert not in s.alerts(), timeout=5)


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
    # The run's state (the phone finder's line among it) comes before the start's arguments are read.
    assert lines == [NO_DAEMON_LINE, "qwibit-keyboard: ignoring '-psn_0_1234567' '/tmp/a b.txt'"], lines


def case_deferred(s):
    phone = s.start_phone()
    window = s.app_typing_to(phone.address)
    d = s.desktop
    assert s.alerts() == []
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
    window = s.app_typing_to(phone.address)
    d = s.desktop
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
    # Enter presses the phone's Enter, and the page starts a new message.
    d.key("Return")
    expect_text(s, phone, "abcd\nx\n")
    d.type("yz")
    expect_text(s, phone, "abcd\nx\nyz")
    # Emptying the page sends the deletion; Backspace in the empty text area
    # then deletes one character on the phone, once per press. In one quick
    # run the page's own deletion still goes first.
    d.key(*["BackSpace"] * 3)
    expect_text(s, phone, "abcd\nx")
    d.key("BackSpace")
    expect_text(s, phone, "abcd\n")
    # Alt back to deferred: typing sends nothing.
    d.key("alt")
    before = len(phone.printed())
    d.type("zz")
    time.sleep(1)
    assert len(phone.printed()) == before and phone.text() == "abcd\n", phone.printed()[before:]


def trust_dialogs(s):
    return s.desktop.search("--onlyvisible", "--name", f"^{TRUST_TITLE}$")


def answer_trust(s, dialog, trusted):
    """信任 is the right-hand button of the bottom row; Escape answers 取消."""
    d = s.desktop
    if trusted:
        x, y, w, h = d.geometry(dialog)
        d.xdotool("mousemove", x + w - 45, y + h - 20, "click", "1")
    else:
        d.xdotool("windowfocus", "--sync", dialog)
        d.key("Escape")
    d.wait_for("the question to go", lambda: dialog not in trust_dialogs(s), timeout=5)


def back_to_text(s, window):
    """The text area's focus, with the caret at the end, after a dialog."""
    s.desktop.xdotool("windowfocus", "--sync", window)
    s.desktop.click(window, *TEXT_AREA)
    s.desktop.key("ctrl+End")


def case_https_realtime(s):
    """Realtime typing over https: realtime mode begins with a read of the
    phone's text, and nothing leaves for a key never seen before until 信任;
    the question shows the phone's fingerprint, the edits reach the phone
    from the first one on once trusted, and the key it recorded is the one
    the phone printed."""
    phone = s.start_phone(tls=True)
    window = s.app_typing_to(phone.address)
    d = s.desktop
    d.key("alt")
    dialog = d.wait_for("the question about the key", lambda: trust_dialogs(s), timeout=15)
    assert len(dialog) == 1, f"{len(dialog)} questions"
    s.shot("https-first-contact.png")
    # Past its two buttons: the question, then the phone and its fingerprint.
    shown = s.alert_text(dialog[0], fields=5)
    assert shown == (f"{TRUST_TITLE}\n第一次连接 {phone.address}，它出示的证书指纹:\n{phone.fingerprint}\n"
                     "请与手机端显示的指纹核对，一致才信任。"), shown
    time.sleep(0.5)
    assert phone.printed() == [], "a request reached the phone before the answer"
    answer_trust(s, dialog[0], True)
    back_to_text(s, window)
    d.type("abc", delay_ms=15)
    expect_text(s, phone, "abc")
    d.type("de世界")
    expect_text(s, phone, "abcde世界")
    d.key("BackSpace")
    expect_text(s, phone, "abcde世")
    time.sleep(1)
    assert s.alerts() == [] and trust_dialogs(s) == [], "a question or alert after the first contact"
    pin = base64.b64encode(bytes.fromhex(phone.fingerprint.replace(" ", ""))).decode()
    with open(os.path.join(s.home, ".config", "devadedozavure", "known_phones.txt"), encoding="utf-8") as f:
        assert f.read() == f"{phone.address} sha256//{pin}\n"


def case_trust_cancel(s):
    """取消 sends nothing and records nothing; the text stays on the page, and
    reaches the phone whole once the key is trusted."""
    phone = s.start_phone(tls=True)
    window = s.app_typing_to(phone.address)
    d = s.desktop
    d.key("alt")
    # Realtime mode begins with a read of the phone's text: the first
    # question. Refused, the read is let go without an alert.
    dialog = d.wait_for("the question at the read", lambda: trust_dialogs(s), timeout=15)
    answer_trust(s, dialog[0], False)
    back_to_text(s, window)
    d.type("secret", delay_ms=15)
    dialog = d.wait_for("the question about the key", lambda: trust_dialogs(s), timeout=15)
    answer_trust(s, dialog[0], False)
    alert = d.wait_for("what 取消 did", s.alerts, timeout=10)
    assert s.alert_text(alert[0]) == f"{ALERT_TITLE}\n没有信任这台手机，什么也没有发给它；文字还在页面上", \
        s.alert_text(alert[0])
    dismiss_alert(s, alert[0])
    assert phone.text() == "", "the phone got text after 取消"
    assert not os.path.exists(os.path.join(s.home, ".config", "devadedozavure", "known_phones.txt"))
    back_to_text(s, window)
    d.type("!")
    dialog = d.wait_for("the question again", lambda: trust_dialogs(s), timeout=15)
    answer_trust(s, dialog[0], True)
    expect_text(s, phone, "secret!")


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
    dismiss_alert(s, alert[0])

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
    window = s.app_typing_to(link.address)
    s.desktop.key("alt")
    return s.desktop, window, phone, link


def case_realtime_enter(s):
    """Realtime Enter presses the phone's Enter once, after what was typed,
    and the next message starts empty: "hello" Enter "world" Enter reaches
    the phone as exactly that, also with Enter pressed within the pause. A
    refused key gives the page its text back, and the next Enter sends it."""
    enter = ("/key/return", {"text": ""})

    def typed_then_enter(text, wait_for_edit):
        d.type(text, delay_ms=15)
        if wait_for_edit:
            expect_text(s, phone, before + text)
        d.key("Return")

    for wait_for_edit in (True, False):
        d, window, phone, link = realtime_through(s)
        before = ""
        typed_then_enter("hello", wait_for_edit)
        before = "hello\n"
        expect_text(s, phone, before)
        typed_then_enter("world", wait_for_edit)
        expect_text(s, phone, "hello\nworld\n")
        time.sleep(0.5)
        paths = [path for path, _ in link.forwarded]
        assert "/insert" not in paths, link.forwarded
        assert paths.count("/key/return") == 2, link.forwarded
        # The edits of each message, then its key: nothing typed twice.
        first = paths.index("/key/return")
        inserted = ["".join(f["insert"] for p, f in link.forwarded[a:b] if p == "/input")
                    for a, b in ((0, first), (first + 1, len(paths) - 1))]
        assert inserted == ["hello", "world"], link.forwarded
        assert link.forwarded[first] == enter and link.forwarded[-1] == enter, link.forwarded
        assert all(f.get("delete", 0) == 0 for _, f in link.forwarded), link.forwarded
        assert all("hellohello" not in t for _, t in phone.printed()), phone.printed()
        assert s.alerts() == []
        d.close_window(window)
        assert s.apps[-1].wait(10) == 0
        phone.close()  # one receiver per state folder

    # The phone refuses the first key: the alert, and the page holds "hello"
    # again, so "!" typed now follows it on the phone; one more Enter sends
    # it with one key.
    d, window, phone, link = realtime_through(s)
    link.refuse = lambda n, path: path == "/key/return" and not any(p == path for p, _ in link.forwarded)
    d.type("hello", delay_ms=15)
    expect_text(s, phone, "hello")
    d.key("Return")
    alert = d.wait_for("the refusal's alert", s.alerts, timeout=15)
    s.shot("realtime-enter-refused.png", window)
    dismiss_alert(s, alert[0])
    link.refuse = lambda n, path: False
    d.click(window, *TEXT_AREA)
    d.type("!")
    expect_text(s, phone, "hello!")
    d.key("Return")
    expect_text(s, phone, "hello!\n")
    time.sleep(0.5)
    assert [p for p, _ in link.forwarded].count("/key/return") == 1, link.forwarded
    d.type("x")
    expect_text(s, phone, "hello!\nx")
    assert s.alerts() == []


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
        dismiss_alert(s, d.wait_for("the failure's alert", s.alerts, timeout=15)[0])
        s.shot(f"outage-{ch}.png", window)
    link.down = False
    d.type("g")
    expect_text(s, phone, "abcdeg")
    assert s.alerts() == []


def case_edit_in_middle(s):
    """Edits away from the end, and a typo mended within one pause, reach the
    phone as made, although the receiver applies every edit at its end."""
    d, window, phone, _ = realtime_through(s)
    d.type("helo")
    expect_text(s, phone, "helo")
    d.key("Left")
    d.type("l")
    expect_text(s, phone, "hello")
    d.key("ctrl+Home")
    d.type("X")
    expect_text(s, phone, "Xhello")
    d.key("ctrl+a")
    d.type("abq")
    expect_text(s, phone, "abq")
    # Within one realtime pause: an "o" inserted before the phone's last "q".
    d.key("BackSpace", "o", "q", delay_ms=10)
    expect_text(s, phone, "aboq")
    assert s.alerts() == []


def case_address_spellings(s):
    """The same phone under a second spelling of its address is sent only
    what it lacks."""
    d, window, phone, link = realtime_through(s)
    d.type("hi")
    expect_text(s, phone, "hi")
    s.enter_address(window, f"http://{link.address}")
    s.focus_text(window)
    d.type("!")
    expect_text(s, phone, "hi!")
    assert s.alerts() == []


def refuse_while_typing(s, link, text):
    """Types `text` while the link refuses every edit, and returns once the
    page has sent all it will: an edit that ends in the last key has been
    refused. One edit, or more if the keys came apart; each refusal is an
    alert. The refusals come late, so that no alert takes the keys."""
    link.hold = lambda n: 1.5
    link.down = True
    s.desktop.type(text)
    s.desktop.wait_for("the last edit's refusal",
                       lambda: any(f.get("insert", "").endswith(text[-1]) for p, f in list(link.refused)
                                   if p == "/input"))
    link.down = False
    link.hold = lambda n: 0.0


def case_refused_then_delete(s):
    """删除 after a refused edit leaves the phone with the page's text, and
    the next edit follows on from it."""
    d, window, phone, link = realtime_through(s)
    d.type("abc")
    expect_text(s, phone, "abc")
    refuse_while_typing(s, link, "de")
    for _ in link.refused:
        dismiss_alert(s, d.wait_for("the refusal's alert", s.alerts, timeout=15)[0])
    d.click(window, *DELETE_BUTTON)
    expect_text(s, phone, "abcd")
    d.type("e")
    expect_text(s, phone, "abcde")
    assert s.alerts() == []


def send_to(s, phone, *args):
    """qwibit-send with `args` to `phone`, as a second program on the desktop
    (or the phone's own user) changes its text."""
    done = subprocess.run([os.path.join(s.bin_dir, "qwibit-send"), "--to", phone.address, *args], env=s.env,
                          capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done


# The first line of the text area, from its left edge, and how wide one
# character of its monospaced 22 px font is.
FIRST_LINE = (82, 180, 45)
CHARACTER_W = 13


def shows_text(s, window, start, end):
    """Whether text is drawn from column `start` to `end` (in characters)
    of the text area's first line: some pixel there in the text's dark
    colour, which the grey placeholder never has."""
    x, y, h = FIRST_LINE
    left = x + start * CHARACTER_W + 2
    width = (end - start) * CHARACTER_W - 4
    out = s.desktop.run("import", "-window", str(window), "-crop", f"{width}x{h}+{left}+{y}", "+repage",
                        "-depth", "8", "txt:-")
    for colour in re.findall(r"#([0-9A-Fa-f]{6})", out):
        if all(int(colour[i:i + 2], 16) < 0x70 for i in (0, 2, 4)):
            return True
    return False


def case_read_at_start(s):
    """Realtime mode begins from what the phone holds: its text is on the
    page, so Home and a key land in front of it on the phone."""
    phone = s.start_phone()
    send_to(s, phone, "早上好")
    window = s.app_typing_to(phone.address)
    d = s.desktop
    d.key("alt")
    d.wait_for("the phone's text on the page", lambda: shows_text(s, window, 0, 3))
    s.shot("read-at-start.png", window)
    d.key("Home")
    d.type("A")
    expect_text(s, phone, "A早上好")
    time.sleep(0.5)
    assert phone.text() == "A早上好", phone.printed()
    assert s.alerts() == []


def case_read_button(s):
    """取回 brings the phone's changed text onto the page, and an edit in
    front of it lands there on the phone."""
    d, window, phone, link = realtime_through(s)
    d.type("hi")
    expect_text(s, phone, "hi")
    send_to(s, phone, " there")
    assert phone.text() == "hi there"
    d.click(window, *READ_BUTTON)
    d.wait_for("the phone's text on the page", lambda: shows_text(s, window, 3, 8))
    s.focus_address(window)
    s.focus_text(window)
    d.key("ctrl+Home")
    d.type("B")
    expect_text(s, phone, "Bhi there")
    time.sleep(0.5)
    assert phone.text() == "Bhi there", phone.printed()
    assert s.alerts() == []


def case_read_unsupported(s):
    """A phone app without the read: realtime mode begins as before, with no
    alert, and 取回 says that the phone lacks it."""
    phone = s.start_phone()
    link = FlakyLink(phone.address)
    link.reads = False
    s.others.append(link)
    send_to(s, phone, "早上好")
    window = s.app_typing_to(link.address)
    d = s.desktop
    d.key("alt")
    d.type("x")
    expect_text(s, phone, "早上好x")
    assert s.alerts() == []
    d.click(window, *READ_BUTTON)
    alert = d.wait_for("the alert", s.alerts, timeout=15)
    assert len(alert) == 1, f"{len(alert)} alerts"
    s.shot("read-unsupported.png")
    shown = s.alert_text(alert[0])
    assert shown == f"{ALERT_TITLE}\n手机不支持取回文字", shown
    dismiss_alert(s, alert[0])
    assert phone.text() == "早上好x"


def case_crash_after_refusal(s):
    """The page's web process dies after the phone refused an edit: the page
    comes back with what was typed, and the next edit brings the phone all
    of it."""
    app, window = s.start_app()
    phone = s.start_phone()
    link = FlakyLink(phone.address)
    s.others.append(link)
    s.enter_address(window, link.address)
    s.focus_text(window)
    d = s.desktop
    d.key("alt")
    d.type("hello")
    expect_text(s, phone, "hello")
    refuse_while_typing(s, link, " world")
    for _ in link.refused:
        dismiss_alert(s, d.wait_for("the refusal's alert", s.alerts, timeout=15)[0])
    # How soon the page is back is crash_reload's matter.
    wait_reloaded(s, app, window, kill_web_process(s, app, window), timeout=10)
    s.shot("crash-after-refusal.png", window)
    s.focus_address(window)
    s.focus_text(window)
    d.key("ctrl+End")
    d.type("!")
    expect_text(s, phone, "hello world!")
    assert s.alerts() == []


def case_clear_long_text(s):
    """清空 empties the phone whatever the length of its text."""
    d, window, phone, _ = realtime_through(s)
    line = "".join(chr(ord("a") + i % 26) for i in range(100))
    d.type(line, delay_ms=10)
    expect_text(s, phone, line)
    # Nine pastes instead of 900 more keys, each of which could come late.
    d.key("ctrl+a", "ctrl+c", "ctrl+End", *["ctrl+v"] * 9)
    expect_text(s, phone, line * 10)
    d.click(window, *CLEAR_BUTTON)
    expect_text(s, phone, "")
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
    # A phone that refuses the first send after 1.2 s and never answers the
    # second: the close comes while the first is in flight, so its failure
    # comes after the close, and then a request that cannot end in time.
    link = FlakyLink(None, hold=lambda n: 1.2 if n == 1 else 60)
    link.down = True
    s.others.append(link)
    app, window = s.start_app()
    d = s.desktop
    s.enter_address(window, link.address)
    s.focus_text(window)
    d.type("x")
    d.key("Return", "Return")
    d.wait_for("a request in flight", lambda: link.count >= 1, timeout=10)
    time.sleep(0.3)
    children = webkit_children(app.pid)
    names = sorted(filter(None, map(process_name, children)))
    assert any(n.startswith("WebKitWebProces") for n in names), names
    d.close_window(window)
    start = time.monotonic()

    def ended():
        assert not s.alerts(), "an alert after the close"
        return app.poll() is not None

    d.wait_for("the app to end", ended, timeout=10)
    took = time.monotonic() - start
    assert app.returncode == 0, f"exit status {app.returncode}"
    # The unanswered send holds the queue: the app gives it until 2 s after
    # the close, then ends.
    assert took < 3, f"took {took:.2f} s to end"
    print(f"ended {took * 1000:.0f} ms after the close")
    failures = [l for l in s.app_log(0).splitlines() if "/insert failed: 503" in l]
    assert len(failures) == 1, f"the failure after the close on stderr: {s.app_log(0)!r}"
    d.wait_for("the web processes to end",
               lambda: not any(os.path.exists(f"/proc/{c}") and process_name(c) for c in children),
               timeout=10)


def case_close_at_once(s):
    """Closing right after typing: the address is remembered, and the last
    word in realtime mode reaches the phone."""
    phone = s.start_phone()
    app, window = s.start_app()
    d = s.desktop
    s.focus_address(window)
    d.type(phone.address)
    d.close_window(window)
    assert app.wait(10) == 0, f"exit status {app.returncode}"
    assert s.saved_ip() == phone.address, f"saved address {s.saved_ip()!r}"
    app, window = s.start_app()
    s.focus_address(window)
    s.focus_text(window)
    d.key("alt")
    d.type("bye")
    d.close_window(window)
    assert app.wait(10) == 0, f"exit status {app.returncode}"
    expect_text(s, phone, "bye", timeout=5)


def case_input_method(s):
    """Pinyin through IBus with its composition inside the page: the phone
    gets the committed 你好 as one edit, never a candidate on the way."""
    missing = missing_packages()
    if missing:
        raise Skipped(f"no input method to type with; scripts/deps.sh installs {' '.join(missing)}")
    ibus = IBus(s.env, s.home, s.desktop.wait_for)
    s.others.append(ibus)
    s.env = ibus.app_env()
    phone = s.start_phone()
    window = s.app_typing_to(phone.address)
    d = s.desktop
    d.key("alt")
    ibus.use("libpinyin")
    # At a person's pace, so that each letter's composition outlasts the
    # realtime pause; space takes the first candidate.
    d.type("nihao", delay_ms=300)
    d.key("space")
    expect_text(s, phone, "你好")
    time.sleep(1)
    held = [t for _, t in phone.printed()]
    assert held == ["你好"], f"the phone went through {held}"
    # Deferred mode (a lone Alt): Return that commits the letters is the input
    # method's and sends nothing; the next Return sends the text once.
    d.key("alt")
    d.type("nihao", delay_ms=100)
    d.key("Return")
    time.sleep(1)
    assert phone.text() == "你好", phone.printed()
    d.key("Return")
    expect_text(s, phone, "你好你好nihao")
    assert s.alerts() == []


def case_alt_keys(s):
    """Alt with another key keeps the mode; Alt released alone switches it."""
    phone = s.start_phone()
    window = s.app_typing_to(phone.address)
    d = s.desktop
    d.type("ab")
    d.key("alt+Left", "alt+BackSpace")
    d.type("c")
    time.sleep(1)
    assert phone.printed() == [], f"typing in deferred mode sent {phone.printed()}"
    d.key("alt")
    d.type("d")
    expect_text(s, phone, "abcd")
    d.key("alt+Left")
    d.type("e")
    expect_text(s, phone, "abcde")
    assert s.alerts() == []

def case_first_run(s):
    """No key anywhere: the app makes one in the per-user folder and shows
    the pairing window over its window, with a QR code that reads back as the
    pairing URI. The next start shows none; --pair shows it again."""
    d = s.desktop
    # A copy of the app away from the development key beside the build's
    # programs, with no ../share/qwibit/ either.
    alone = os.path.join(s.home, "bin", "qwibit-keyboard")
    os.makedirs(os.path.dirname(alone))
    shutil.copy2(os.path.join(s.bin_dir, "qwibit-keyboard"), alone)
    key_file = os.path.join(s.home, ".config", "devadedozavure", "desktop_key.txt")
    assert not os.path.exists(key_file)

    app, window = s.start_app(program=alone)
    pairing = d.wait_for("the pairing window", s.pairing_windows, timeout=20)
    assert len(pairing) == 1, pairing
    assert oct(os.stat(key_file).st_mode & 0o777) == "0o600"
    assert oct(os.stat(os.path.dirname(key_file)).st_mode & 0o777) == "0o700"
    uri = subprocess.run([os.path.join(s.bin_dir, "qwibit-keygen"), "--pair-uri", key_file], env=s.env,
                         capture_output=True, text=True, check=True).stdout.strip()
    # Over the app's window, and its code readable from the screen.
    x, y, w, h = d.geometry(window)
    px, py, pw, ph = d.geometry(pairing[0])
    assert x <= px and px + pw <= x + w and y <= py and py + ph <= y + h, ((x, y, w, h), (px, py, pw, ph))
    shot = os.path.join(s.home, "pairing.png")
    d.screenshot(shot, pairing[0])
    s.shot("pairing-window.png", pairing[0])
    if s.shots_dir:
        # From the screen: a window's own picture leaves out what covers it.
        d.run("import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage",
              os.path.join(s.shots_dir, "pairing-over-app.png"))
    found = subprocess.run(["zbarimg", "--quiet", "--raw", shot], capture_output=True, text=True)
    assert found.stdout.strip() == uri, f"zbarimg read {found.stdout!r} ({found.stderr.strip()})"
    d.key("Return")  # "确定" has the focus
    d.wait_for("the pairing window to close", lambda: s.pairing_windows() == [], timeout=5)
    d.close_window(window)
    assert app.wait(10) == 0

    # A key is there now: no pairing window, and the key stays as it was.
    with open(key_file) as f:
        key = f.read()
    app, window = s.start_app(program=alone)
    time.sleep(2)
    assert s.pairing_windows() == [], "a pairing window for a key that was there"
    d.close_window(window)
    assert app.wait(10) == 0

    app, window = s.start_app(program=alone, args=["--pair"])
    d.wait_for("the pairing window again", s.pairing_windows, timeout=20)
    with open(key_file) as f:
        assert f.read() == key, "the key changed"
    assert s.alerts() == []


def case_no_daemon(s):
    """No DNS-SD daemon to ask for phones: the app works as before, with one
    line on stderr and no alert."""
    phone = s.start_phone()
    window = s.app_typing_to(phone.address)
    s.desktop.type("hello")
    s.desktop.key("Return")
    expect_text(s, phone, "hello")
    assert s.app_log(0).splitlines() == [NO_DAEMON_LINE], s.app_log(0)
    assert s.alerts() == []


def find_phones(s):
    """What qwibit-send --find lists, as {name: address} (the mark left out)."""
    out = subprocess.run([os.path.join(s.bin_dir, "qwibit-send"), "--find", "0.5"], env=s.env, capture_output=True,
                         text=True, check=True).stdout
    return dict(line.split("\t")[:2] for line in out.splitlines())


def case_lan_phones(s):
    """On the test's own LAN: the address field offers the receivers that
    announce themselves; one chosen with Down and Enter, then another with
    the mouse, is saved and gets what is typed."""
    lan = os.environ.get("QWIBIT_LAN_ADDRESS")
    if not lan:
        raise Skipped("not on the test's LAN: run through tests/discovery/lan.py")
    a = s.start_phone("--name", "Pixel 8", host=lan)
    b = s.start_phone("--name", "小米 13", host=lan, state="phone-b")
    s.desktop.wait_for("the phones' announcements",
                       lambda: find_phones(s) == {"Pixel 8": a.address, "小米 13": b.address}, timeout=20)
    _, window = s.start_app()
    d = s.desktop
    s.focus_address(window)
    d.wait_for("the phones under the address field", lambda: d.pixel(window, *PHONE_LIST_BORDER) == BORDER)
    s.shot("lan-phones.png", window)
    d.key("Down", "Return")
    d.wait_for("the first phone saved", lambda: s.saved_ip() == a.address)
    s.focus_text(window)
    d.type("hello")
    d.key("Return")
    expect_text(s, a, "hello")

    s.focus_address(window)
    d.wait_for("the phones again", lambda: d.pixel(window, *PHONE_LIST_BORDER) == BORDER)
    d.click(window, *PHONE_ROWS[1])
    d.wait_for("the second phone saved", lambda: s.saved_ip() == b.address)
    s.focus_text(window)
    d.key("ctrl+a", "BackSpace")
    d.type("world")
    d.key("Return")
    expect_text(s, b, "world")
    assert a.text() == "hello"
    assert s.alerts() == []


def case_single_instance(s):
    """One app per desktop: a second start raises the running window and
    ends, --pair and the desktop's action "pair" show the pairing window in
    the running app, and that app still types and flushes on close."""
    phone = s.start_phone()
    app, window = s.start_app()
    d = s.desktop
    s.enter_address(window, phone.address)
    cover = CoverWindow(s.xvfb.display)
    s.others.append(cover)
    d.wait_for("the cover to take the focus", lambda: int(d.xdotool("getwindowfocus")) != window)

    second = subprocess.run([os.path.join(s.bin_dir, "qwibit-keyboard")], env=s.env, timeout=10,
                            capture_output=True, text=True)
    assert second.returncode == 0, second
    d.wait_for("the window to be raised", lambda: stacking(s.xvfb.display).index(window) <
               stacking(s.xvfb.display).index(cover.window), timeout=5)
    d.wait_for("the window to have the focus", lambda: int(d.xdotool("getwindowfocus")) == window, timeout=5)
    assert app.poll() is None
    assert d.search("--onlyvisible", "--class", "com.qwibit.keyboard") == [window]

    # Asked to pair by a second start, then by the desktop's action: each time
    # the pairing window of the running app, over its window.
    for ask in (["qwibit-keyboard", "--pair"], ["gapplication", "action", "com.qwibit.keyboard", "pair"]):
        program = os.path.join(s.bin_dir, ask[0]) if ask[0] == "qwibit-keyboard" else ask[0]
        run = subprocess.run([program, *ask[1:]], env=s.env, timeout=10, capture_output=True, text=True)
        assert run.returncode == 0, run
        pairing = d.wait_for(f"the pairing window for {ask}", s.pairing_windows, timeout=10)
        assert d.search("--pid", app.pid, "--name", "^与手机配对$"), "the pairing window is not the app's"
        d.key("Return")
        d.wait_for("the pairing window to close", lambda: s.pairing_windows() == [], timeout=5)
        assert pairing

    s.focus_text(window)
    d.type("one")
    d.key("Return")
    expect_text(s, phone, "one")
    # The last word, typed in realtime mode just before the close, still goes;
    # realtime mode began from what the phone held, so "one" is not typed again.
    d.key("alt")
    d.type(" two", delay_ms=15)
    d.close_window(window)
    assert app.wait(10) == 0
    assert phone.text() == "one two", phone.text()
    assert [a.pid for a in s.apps] == [app.pid]
    assert s.alerts() == []

    # With no app running, the desktop's action starts it over D-Bus, as the
    # installed service file has the bus do, and it shows the pairing window
    # over its window.
    run = subprocess.run(["gapplication", "action", "com.qwibit.keyboard", "pair"], env=s.env, timeout=10,
                         capture_output=True, text=True)
    assert run.returncode == 0, run
    d.wait_for("the pairing window of the started app", s.pairing_windows, timeout=20)
    assert d.search("--onlyvisible", "--class", "com.qwibit.keyboard")


def case_no_session_bus(s):
    """Without a session bus (a bare X server) every start runs on its own,
    with nothing shown or said about the bus, and sends as before."""
    phone = s.start_phone()
    app, window = s.start_app()
    s.enter_address(window, phone.address)
    s.focus_text(window)
    s.desktop.type("hello")
    s.desktop.key("Return")
    expect_text(s, phone, "hello")
    s.desktop.close_window(window)
    assert app.wait(10) == 0
    # Nothing but what says the phones can't be looked for here.
    assert s.app_log(0).splitlines() == [NO_DAEMON_LINE], s.app_log(0)
    assert s.alerts() == []


def web_process(app):
    """The app's WebKitWebProcess (its name cut to 15 characters), or None."""
    found = [c for c in webkit_children(app.pid) if (process_name(c) or "").startswith("WebKitWebProces")]
    return found[0] if found else None


def kill_web_process(s, app, window):
    """Gives the address field the focus, then kills the app's web process as
    the kernel's OOM killer does; returns the time of the kill and the pid."""
    s.focus_address(window)
    pid = s.desktop.wait_for("the web process", lambda: web_process(app), timeout=10)
    os.kill(pid, signal.SIGKILL)
    return time.monotonic(), pid


def wait_reloaded(s, app, window, killed, timeout=3):
    """Until another web process runs and has painted the page afresh;
    returns the seconds since the kill. A view whose process is gone keeps
    showing its last picture, focus and all, and a page loaded afresh has
    no focus: the address field's border turns from blue to grey."""
    at, pid = killed
    d = s.desktop
    d.wait_for("a new web process", lambda: web_process(app) not in (None, pid), timeout=timeout)
    d.wait_for("the page again", lambda: d.pixel(window, *ADDRESS_BORDER) == BORDER,
               timeout=max(at + timeout - time.monotonic(), 0.1))
    return time.monotonic() - at


def case_crash_reload(s):
    """The web process dies (the OOM killer): the page comes back within 3 s
    with the address saved since the start, not the one of the start, and
    what is typed then reaches that phone."""
    phone = s.start_phone()
    folder = os.path.dirname(s.last_ip_file)
    os.makedirs(folder, exist_ok=True)
    refused = f"127.0.0.1:{free_port()}"
    with open(s.last_ip_file, "w") as f:
        f.write(refused)
    # What saves cut short by an earlier run left: the stale one goes at the
    # start, the fresh one may belong to a save in progress.
    for name, age in ((".last_ip.txt.Ab3xYz", 120), (".last_ip.txt.fresh1", 0)):
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write("x")
        os.utime(path, (time.time() - age, time.time() - age))
    app, window = s.start_app()
    assert sorted(n for n in os.listdir(folder) if n.startswith(".")) == [".last_ip.txt.fresh1"], os.listdir(folder)
    s.enter_address(window, phone.address)
    took = wait_reloaded(s, app, window, kill_web_process(s, app, window))
    print(f"page back {took * 1000:.0f} ms after the kill")
    s.shot("crash-reloaded.png", window)
    s.focus_address(window)
    s.focus_text(window)
    s.desktop.type("after")
    s.desktop.key("Return")
    expect_text(s, phone, "after")
    assert s.alerts() == [], "an alert after the reload"
    assert app.poll() is None


def case_crash_realtime(s):
    """In realtime mode the page comes back holding what the phone holds, so
    that the next edit leaves the two alike."""
    phone = s.start_phone()
    app, window = s.start_app()
    s.enter_address(window, phone.address)
    s.focus_text(window)
    d = s.desktop
    d.key("alt")
    d.type("hello")
    expect_text(s, phone, "hello")
    wait_reloaded(s, app, window, kill_web_process(s, app, window))
    s.shot("crash-realtime.png", window)
    s.focus_address(window)
    s.focus_text(window)
    d.key("ctrl+End")
    d.type(" world")
    expect_text(s, phone, "hello world")
    d.key("BackSpace")
    expect_text(s, phone, "hello worl")
    assert s.alerts() == []


def case_crash_loop(s):
    """A page that keeps losing its web process: three reloads, then at the
    fourth end within a minute one alert, and the app ends once it is
    dismissed."""
    app, window = s.start_app()
    d = s.desktop
    for n in range(3):
        wait_reloaded(s, app, window, kill_web_process(s, app, window))
    kill_web_process(s, app, window)
    alert = d.wait_for("the alert", s.alerts, timeout=10)
    assert len(alert) == 1, f"{len(alert)} alerts"
    s.shot("crash-loop.png")
    shown = s.alert_text(alert[0])
    assert shown == f"{ALERT_TITLE}\n页面反复崩溃，已停止重新加载", shown
    assert web_process(app) is None, "a fourth reload"
    dismiss_alert(s, alert[0])
    start = time.monotonic()
    assert app.wait(10) == 0, f"exit status {app.returncode}"
    assert time.monotonic() - start < 3


class Skipped(Exception):
    pass


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--shots")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    with Session(os.path.abspath(args.bin), args.shots, bus=args.case != "no_session_bus") as s:
        try:
            CASES[args.case](s)
        except Skipped as e:
            print(f"{args.case}: skipped: {e}")
            sys.exit(SKIP)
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
