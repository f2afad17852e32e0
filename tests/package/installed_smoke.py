#!/usr/bin/env python3
"""The installed package as a new user meets it: the first start makes a
key and shows the pairing window over the app's window; after that, one text
typed into the installed app reaches the installed qwibit-phone, paired from
the URI that qwibit-keygen prints.

    installed_smoke.py --bin /usr/bin [--shots DIR]
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from appsession import Session  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--shots")
    args = ap.parse_args()

    with Session(args.bin, args.shots) as s:
        d = s.desktop
        # First run: no key anywhere. The app makes one and shows how to pair.
        key_file = os.path.join(s.home, ".config", "devadedozavure", "desktop_key.txt")
        _, window = s.start_app()
        pairing = d.wait_for("the pairing window", s.pairing_windows, timeout=20)[0]
        s.shot("first-run-pairing.png")
        assert oct(os.stat(key_file).st_mode & 0o777) == "0o600"
        d.key("Return")  # "确定"
        d.wait_for("the pairing window to close", lambda: s.pairing_windows() == [], timeout=20)
        s.apps[0].kill()
        s.apps[0].wait()

        out = subprocess.run([os.path.join(args.bin, "qwibit-keygen"), "--print-public"], env=s.env,
                             capture_output=True, text=True, check=True).stdout
        assert "desktop-v1" in out and "BEGIN PUBLIC KEY" in out and key_file in out, out

        uri = subprocess.run([os.path.join(args.bin, "qwibit-keygen"), "--pair-uri"], env=s.env,
                             capture_output=True, text=True, check=True).stdout.strip()
        phone = s.start_phone("--pair", uri)
        _, window = s.start_app()
        assert s.pairing_windows() == [], "a pairing window for the key made before"
        s.enter_address(window, phone.address)
        s.focus_text(window)
        d.type("hello 世界")
        d.key("Return")
        d.wait_for("the receiver to hold the text", lambda: phone.text() == "hello 世界", timeout=20)
        assert s.alerts() == [], "a successful send showed an alert"
        # The command line uses the same key and the address the app saved.
        subprocess.run([os.path.join(args.bin, "qwibit-send")], input="!\n", env=s.env, text=True, check=True)
        d.wait_for("the receiver to hold the piped text", lambda: phone.text() == "hello 世界!", timeout=20)
        print(f"installed app sent {phone.text()!r}; first-run pairing window {pairing}")


if __name__ == "__main__":
    main()
