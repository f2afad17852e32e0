#!/usr/bin/env python3
"""The installed package as a new user meets it: a fresh HOME without a key
gets an alert that says how to make one; after qwibit-keygen, one text typed
into the installed app reaches the installed qwibit-phone.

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
        # First run: no key anywhere. The alert names the command that makes one.
        _, window = s.start_app()
        s.enter_address(window, "127.0.0.1:9")
        s.focus_text(window)
        d.type("hello")
        d.key("Return")
        alert = d.wait_for("the missing-key alert", s.alerts, timeout=20)[0]
        s.shot("first-run-alert.png")
        d.key("Return")  # "确定"
        d.wait_for("the alert to close", lambda: s.alerts() == [], timeout=20)
        s.apps[0].kill()
        s.apps[0].wait()

        out = subprocess.run([os.path.join(args.bin, "qwibit-keygen")], env=s.env,
                             capture_output=True, text=True, check=True).stdout
        assert "desktop-v1" in out and "BEGIN PUBLIC KEY" in out, out
        key_file = os.path.join(s.home, ".config", "devadedozavure", "desktop_key.txt")
        assert oct(os.stat(key_file).st_mode & 0o777) == "0o600"

        phone = s.start_phone()
        _, window = s.start_app()
        s.enter_address(window, phone.address)
        s.focus_text(window)
        d.type("hello 世界")
        d.key("Return")
        d.wait_for("the receiver to hold the text", lambda: phone.text() == "hello 世界", timeout=20)
        assert s.alerts() == [], "a successful send showed an alert"
        # The command line uses the same key and the address the app saved.
        subprocess.run([os.path.join(args.bin, "qwibit-send")], input="!\n", env=s.env, text=True, check=True)
        d.wait_for("the receiver to hold the piped text", lambda: phone.text() == "hello 世界!", timeout=20)
        print(f"installed app sent {phone.text()!r}; first-run alert window {alert}")


if __name__ == "__main__":
    main()
