#!/usr/bin/env python3
"""qwibit-phone's start with an empty nonce journal and with one at the
largest size it accepts (16 MiB of nonces inside the window), in one run
(not a test; run by hand).

    bench/journal_start.py [BIN_DIR] [RUNS]   (default: build/bin, 9)

Each run starts the program on a state folder of its own and times it from
exec to its first line ("正在监听 ..."), when it serves. The two kinds of
start alternate; the medians, and their ratio, are printed.
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

LARGEST = 16 << 20


def journal_text(now):
    rng = random.Random(7)
    lines = []
    size = 0
    while True:
        line = f"{now - 100 + rng.randrange(200)} {rng.getrandbits(128):032x}\n"
        if size + len(line) > LARGEST:
            break
        lines.append(line)
        size += len(line)
    return "".join(lines)


def start_time(phone, home, journal):
    state = os.path.join(home, "state")
    shutil.rmtree(state, ignore_errors=True)
    folder = os.path.join(state, "qwibit-phone")
    os.makedirs(folder, mode=0o700)
    os.chmod(state, 0o700)
    if journal:
        with open(os.path.join(folder, "nonce_journal.txt"), "w") as f:
            f.write(journal)
    env = dict(os.environ, HOME=home, XDG_STATE_HOME=state, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    began = time.monotonic()
    p = subprocess.Popen([phone, "--listen", "127.0.0.1", "--port", "0", "--no-advertise"], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    first = p.stdout.readline()
    took = time.monotonic() - began
    p.terminate()
    p.wait(10)
    assert first.startswith("正在监听"), f"qwibit-phone did not start: {first!r} {p.stderr.read()!r}"
    return took


def main():
    bin_dir = sys.argv[1] if len(sys.argv) > 1 else "build/bin"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    phone = os.path.abspath(os.path.join(bin_dir, "qwibit-phone"))
    home = tempfile.mkdtemp(prefix="qwibit-journal-start-")
    try:
        journal = journal_text(int(time.time()))
        empty, largest = [], []
        for _ in range(runs):
            empty.append(start_time(phone, home, ""))
            largest.append(start_time(phone, home, journal))
        e, l = statistics.median(empty), statistics.median(largest)
        print(f"start with an empty journal:          median {e * 1000:.1f} ms ({runs} runs)")
        print(f"start with a {len(journal) / (1 << 20):.1f} MiB journal:       median {l * 1000:.1f} ms ({runs} runs)")
        print(f"ratio: {l / e:.1f}x")
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
