#!/usr/bin/env python3
"""The pairing outputs of qwibit-keygen read back by a real QR decoder
(zbarimg): the PNG as written, and the terminal drawing as a dark and a light
terminal theme would show it, in a font whose block glyphs fill the cell and
in one whose glyphs leave seams. Then qwibit-phone --pair trusts what the URI
carries, and only that.

    pairing_tools.py --bin BUILD/bin
"""
import argparse
import os
import pty
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import urllib.parse

KEY_ID = "书房 1"  # percent-encoded in the URI; must reach the receiver whole
INSTRUCTION = "用手机端的 Qwibit 扫描二维码完成配对"

# Two terminal themes (Tango's black and white for SGR 30 and 47, as GNOME's
# terminal draws them): what the default colours are where a program sets none.
PALETTE = {0: (0x2E, 0x34, 0x36), 7: (0xD3, 0xD7, 0xCF)}  # colour numbers 0-7
THEMES = {"dark": {"fg": (0xD3, 0xD7, 0xCF), "bg": (0x1E, 0x1E, 0x1E)},
          "light": {"fg": (0x2E, 0x34, 0x36), "bg": (0xFF, 0xFF, 0xFF)}}
MARGIN = 3  # cells of the terminal's own background around the drawing


def coverage(columns, rows):
    """A font's block glyphs as the part of each pixel of a cell that they
    cover, by glyph: per column and per row, multiplied."""
    return {"█": (columns, rows["█"]), "▀": (columns, rows["▀"]), "▄": (columns, rows["▄"]),
            " ": ([0] * len(columns), [0] * len(rows["█"]))}


# Two fonts: one whose block glyphs fill the cell, and one whose glyphs leave
# seams as xterm draws Liberation Mono at 8 pt (a 7 x 14 pixel cell, a
# half-covered column at the right, the full block two rows short with the
# first of them half covered), so that a drawing which only a perfect font
# reads is caught.
FONTS = {
    "whole": coverage([1] * 4, {"█": [1] * 8, "▀": [1] * 4 + [0] * 4, "▄": [0] * 4 + [1] * 4}),
    "seamed": coverage([1] * 6 + [0.5], {"█": [1] * 12 + [0.5, 0],
                                        "▀": [1] * 6 + [0.5] + [0] * 7,
                                        "▄": [0] * 7 + [1] * 5 + [0.5, 0]}),
}


def run(args, env, **kw):
    return subprocess.run(args, env=env, capture_output=True, **kw)


def on_terminal(args, env):
    """Runs the program with its stdout on a pseudo-terminal; returns what it
    printed there (line ends as "\\n") and its exit status."""
    master, slave = pty.openpty()
    proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.PIPE)
    os.close(slave)
    out = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO once the program has closed its side
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    status = proc.wait()
    assert status == 0, f"{args}: status {status}: {proc.stderr.read().decode()}"
    return out.decode().replace("\r\n", "\n")


def decode(image_path):
    """The text of the one QR code in the image, by zbarimg."""
    r = subprocess.run(["zbarimg", "--quiet", "--raw", image_path], capture_output=True, text=True)
    assert r.returncode == 0, f"zbarimg found no code in {image_path}: {r.stderr}"
    return r.stdout.rstrip("\n")


def render(lines, theme, font, path):
    """Draws terminal lines as a terminal with `theme` and `font` shows them,
    into a PGM picture. Checks that each line leaves the colours as it found
    them."""
    cells = []  # rows of (glyph, foreground, background)
    for line in lines:
        fg, bg = None, None
        row = []
        for esc, ch in re.findall(r"\x1b\[([0-9;]*)m|(.)", line):
            if not ch:
                for code in map(int, (esc or "0").split(";")):
                    if code == 0:
                        fg, bg = None, None
                    elif 30 <= code <= 37:
                        fg = code - 30
                    elif 40 <= code <= 47:
                        bg = code - 40
                    else:
                        raise AssertionError(f"unexpected SGR {code}")
                continue
            assert ch in font, f"unexpected character {ch!r}"
            row.append((ch, theme["fg"] if fg is None else PALETTE[fg], theme["bg"] if bg is None else PALETTE[bg]))
        assert (fg, bg) == (None, None), f"a line leaves colours set: {line!r}"
        cells.append(row)
    cell_w, cell_h = len(font["█"][0]), len(font["█"][1])
    width = (max(len(r) for r in cells) + 2 * MARGIN) * cell_w
    height = (len(cells) + 2 * MARGIN) * cell_h
    grey = lambda c: 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]
    pixels = bytearray([round(grey(theme["bg"]))]) * (width * height)
    for y, row in enumerate(cells):
        for x, (ch, fg, bg) in enumerate(row):
            columns, rows = font[ch]
            for dy, cover_y in enumerate(rows):
                start = ((y + MARGIN) * cell_h + dy) * width + (x + MARGIN) * cell_w
                pixels[start:start + cell_w] = bytes(
                    round(c * grey(fg) + (1 - c) * grey(bg)) for c in (cover_y * cover_x for cover_x in columns))
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (width, height) + bytes(pixels))


def check_terminal_drawing(out, uri, work, name):
    """The drawing after the texts reads back as the URI on both themes.
    Returns what follows the drawing."""
    head, sep, drawing = out.partition(INSTRUCTION + "\n")
    assert sep, f"no pairing QR code on the terminal: {out!r}"
    assert "key id: " in head and "BEGIN PUBLIC KEY" in head, "the QR code must come after the texts"
    lines = drawing.split("\n")
    count = next(i for i, line in enumerate(lines) if not line.startswith("\x1b["))
    rest, lines = "\n".join(lines[count:]), lines[:count]
    for theme in THEMES:
        for font in FONTS:
            path = os.path.join(work, f"{name}-{theme}-{font}.pgm")
            render(lines, THEMES[theme], FONTS[font], path)
            assert decode(path) == uri, f"{name} on a {theme} theme, with {font} blocks"
    return rest


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def start_phone(bin_dir, env, uri):
    phone = subprocess.Popen([os.path.join(bin_dir, "qwibit-phone"), "--port", "0", "--pair", uri],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    first = phone.stdout.readline()
    m = re.match(r"正在监听 http://127\.0\.0\.1:(\d+)$", first.strip())
    assert m, f"qwibit-phone did not start: {first!r} {phone.stderr.read() if phone.poll() is not None else ''}"
    return phone, f"127.0.0.1:{m.group(1)}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    bin_dir = ap.parse_args().bin
    if not shutil.which("zbarimg"):
        sys.exit("zbarimg is missing (scripts/deps.sh installs zbar-tools)")
    keygen = os.path.join(bin_dir, "qwibit-keygen")
    work = tempfile.mkdtemp(prefix="qwibit-pairing-")
    try:
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        env.update(HOME=work, XDG_CONFIG_HOME=os.path.join(work, ".config"), QWIBIT_KEY_ID=KEY_ID,
                   LANG="C.UTF-8", LC_ALL="C.UTF-8")

        # A new key on a terminal: texts, then the code; and the PNG beside it.
        png = os.path.join(work, "pair.png")
        made = on_terminal([keygen, "--qr-png", png], env)
        uri = run([keygen, "--pair-uri"], env, text=True, check=True).stdout
        assert uri.endswith("\n") and uri.count("\n") == 1, repr(uri)
        uri = uri.rstrip("\n")
        m = re.fullmatch(r"qwibit://pair\?v=1&kid=([^&]*)&key=([A-Za-z0-9_-]{87})&name=([^&]*)", uri)
        assert m, uri
        assert m.group(1) == "%E4%B9%A6%E6%88%BF%201", m.group(1)
        assert m.group(3) == urllib.parse.quote(socket.gethostname(), safe="-._~"), m.group(3)
        after = check_terminal_drawing(made, uri, work, "keygen")
        assert after == f"配对二维码图片: {png}\n", after

        assert decode(png) == uri, "the PNG"
        width, height = png_size(png)
        modules = width // 8
        assert width == height and width % 8 == 0 and (modules - 8 - 17) % 4 == 0, (width, height)
        assert oct(os.stat(png).st_mode & 0o777) == "0o644"

        # --print-public draws it again; into a pipe, the texts are as before.
        after = check_terminal_drawing(on_terminal([keygen, "--print-public"], env), uri, work, "print-public")
        assert after == "", after
        piped = run([keygen, "--print-public"], env, text=True, check=True).stdout
        assert "\x1b" not in piped and INSTRUCTION not in piped and "█" not in piped, piped
        assert piped.splitlines()[-1].startswith("公钥（未压缩点 04||X||Y，base64）: "), piped

        # The receiver trusts the key and key id of the URI...
        send = os.path.join(bin_dir, "qwibit-send")
        phone, address = start_phone(bin_dir, env, uri)
        try:
            assert phone.stdout.readline().strip() == f'key id: "{KEY_ID}"'
            sent = run([send, "--to", address, "配对成功"], env, text=True)
            assert sent.returncode == 0, sent.stderr
            assert phone.stdout.readline().strip() == 'text: "配对成功"'
        finally:
            phone.terminate()
            phone.wait(5)

        # ...and no other key: a URI made for another key refuses this one.
        other = os.path.join(work, "other_key.txt")
        run([keygen, "--out", other], env, check=True)
        other_uri = run([keygen, "--pair-uri", other], env, text=True, check=True).stdout.strip()
        phone, address = start_phone(bin_dir, env, other_uri)
        try:
            refused = run([send, "--to", address, "x"], env, text=True)
            assert refused.returncode == 1, refused
            assert "401" in refused.stderr and "bad signature" in refused.stderr, refused.stderr
        finally:
            phone.terminate()
            phone.wait(5)

        # A URI that is not one fails at once, with the reason.
        bad = run([os.path.join(bin_dir, "qwibit-phone"), "--port", "0", "--pair", uri.replace("v=1", "v=2")],
                  env, text=True, timeout=10)
        assert bad.returncode == 1 and bad.stderr == "qwibit-phone: 配对链接无效：不支持的版本 v=2\n", bad
        point_off_curve = re.sub(r"key=[^&]*", "key=BA" + "A" * 85, uri)
        bad = run([os.path.join(bin_dir, "qwibit-phone"), "--port", "0", "--pair", point_off_curve],
                  env, text=True, timeout=10)
        assert bad.returncode == 1 and bad.stdout == "", bad
        print("pairing tools: ok")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
