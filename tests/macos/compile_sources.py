#!/usr/bin/env python3
"""Compiles, without linking, every source that a CMake build folder lists in
its compile_commands.json, each with the command CMake wrote for it and
-fsyntax-only in place of its output. Sources the build generates are made
first through the build folder's own rules. Prints every failing source with
its diagnostics and exits 1 if any failed.

  compile_sources.py BUILD_DIR [--jobs N] [--only SOURCE...]

--only keeps the listed sources (paths relative to the source tree) and
fails if one of them is not in the build.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

# Errors that are not our code's. The target stays Linux, so a third-party
# header takes its Linux branch and may spell a poisoned name that its macOS
# branch does not; and Debian's Boost 1.74 uses what libc++ deprecates, which
# Homebrew's newer Boost does not.
TOLERATED = [
    (re.compile(r"^/usr/"), "attempt to use a poisoned identifier"),
    (re.compile(r"^/usr/include/boost/"), "[-Werror,-Wdeprecated-declarations]"),
]
DIAGNOSTIC = re.compile(r"^(/[^:]+):\d+:\d+: (?:fatal )?error: (.*)$")


def our_errors(output):
    """The diagnostics in a compiler's output that TOLERATED does not excuse,
    each with its inclusion trail, source lines and notes."""
    blocks, block, excused = [], [], True
    trail = []
    for line in output.splitlines():
        m = DIAGNOSTIC.match(line)
        if m:
            if block and not excused:
                blocks.append(block)
            path, message = m.groups()
            excused = any(where.match(path) and what in message for where, what in TOLERATED)
            block = trail + [line]
            trail = []
        elif line.startswith("In file included from") or line.startswith("                 from"):
            trail.append(line)
        elif re.match(r"^\d+ errors? generated\.$", line):
            continue
        else:
            block.append(line)
    if block and not excused:
        blocks.append(block)
    return "\n".join("\n".join(b) for b in blocks)


def syntax_only(arguments):
    """The compile command with its output dropped: no -c, no -o FILE. Also
    without -mmacosx-version-min, which a compiler aimed at Linux refuses."""
    out = []
    skip = False
    for a in arguments:
        if skip:
            skip = False
        elif a == "-o":
            skip = True
        elif a == "-c" or a.startswith("-mmacosx-version-min="):
            pass
        else:
            out.append(a)
    return out[:1] + ["-fsyntax-only", "-ferror-limit=0"] + out[1:]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--only", nargs="+", default=[])
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    if not entries:
        print("compile_commands.json lists no source", file=sys.stderr)
        return 1
    if args.only:
        wanted = {os.path.abspath(path) for path in args.only}
        entries = [e for e in entries if os.path.abspath(os.path.join(e["directory"], e["file"])) in wanted]
        missing = wanted - {os.path.abspath(os.path.join(e["directory"], e["file"])) for e in entries}
        if missing:
            print("not in the macOS build: " + " ".join(sorted(missing)), file=sys.stderr)
            return 1

    generated = [os.path.relpath(e["file"], build) for e in entries if os.path.commonpath([e["file"], build]) == build]
    if generated:
        made = subprocess.run(["cmake", "--build", build, "--target", *generated], capture_output=True, text=True)
        if made.returncode != 0:
            print(made.stdout + made.stderr, file=sys.stderr)
            return 1

    def compile_one(entry):
        command = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        done = subprocess.run(syntax_only(command), cwd=entry["directory"], capture_output=True, text=True)
        output = done.stdout + done.stderr
        if done.returncode == 0:
            return entry["file"], 0, ""
        errors = our_errors(output)
        # A failure with no diagnostic of ours to show (a crash, a missing
        # tool) still fails, with all that was printed.
        if errors or not any(DIAGNOSTIC.match(line) for line in output.splitlines()):
            return entry["file"], 1, errors or output
        return entry["file"], 0, ""

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for source, status, output in pool.map(compile_one, entries):
            if status != 0:
                failed.append(source)
                print(f"\n--- {source} does not compile:\n{output.rstrip()}\n", file=sys.stderr, flush=True)
    print(f"compiled {len(entries) - len(failed)} of {len(entries)} sources")
    for source in failed:
        print(f"FAILED: {source}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
