#!/usr/bin/env python3
"""Checks the macOS bundle's Info.plist template with a real plist parser.

  check_info_plist.py ROOT            check ROOT/data/macos/Info.plist.in
  check_info_plist.py ROOT --self-test  also show that each fault is caught

The template is filled in as CMake's configure_file(@ONLY) would, from the
project's own version and, for the deployment target, the oldest macOS a
build may be made on; a placeholder that CMake would leave empty fails.
"""

import plistlib
import re
import sys
from pathlib import Path

BUNDLE_ID = "com.qwibit.keyboard"
EXECUTABLE = "qwibit-keyboard"
# Browsed for at launch; macOS 15 and later silently deny browsing for a
# service type the bundle does not list.
SERVICE_TYPE = "_qwibit._tcp"
# A build declares the deployment target it was built for, by default the
# building Mac's macOS; CMakeLists.txt refuses one below this.
MINIMUM_PLACEHOLDER = "@CMAKE_OSX_DEPLOYMENT_TARGET@"
OLDEST_BUILD = "11.0"

# The oldest macOS each platform call of the shell needs, from Apple's
# documentation. Every row must still match the shell's source, so that the
# table follows the code; LSMinimumSystemVersion must reach the highest row.
CALLS = [
    ("NSApplication setActivationPolicy:", (10, 6), r"setActivationPolicy:"),
    ("NSWindow setTitleVisibility:", (10, 10), r"setTitleVisibility:"),
    ("WKWebView initWithFrame:configuration:", (10, 10), r"initWithFrame:.*\n?\s*configuration:"),
    ("WKWebView loadHTMLString:baseURL:", (10, 10), r"loadHTMLString:\w+\s+baseURL:"),
    ("WKWebView setNavigationDelegate:", (10, 10), r"setNavigationDelegate:"),
    ("WKWebView setUIDelegate:", (10, 10), r"setUIDelegate:"),
    ("WKUserContentController addScriptMessageHandler:name:", (10, 10), r"addScriptMessageHandler:"),
    ("WKScriptMessage frameInfo", (10, 10), r"\[message frameInfo\]"),
    ("WKFrameInfo isMainFrame", (10, 10), r"isMainFrame\]"),
    ("WKNavigationAction targetFrame", (10, 10), r"targetFrame\]"),
    ("WKFrameInfo request", (10, 11), r"\[frame request\]"),
    ("WKWebView evaluateJavaScript:completionHandler:", (10, 10), r"evaluateJavaScript:"),
    ("WKNavigationDelegate webViewWebContentProcessDidTerminate:", (10, 11),
     r"webViewWebContentProcessDidTerminate:"),
    ("WKWebsiteDataStore nonPersistentDataStore", (10, 11), r"nonPersistentDataStore\]"),
    ("WKWebViewConfiguration setWebsiteDataStore:", (10, 11), r"setWebsiteDataStore:"),
    ("NSView willOpenMenu:withEvent:", (10, 11), r"willOpenMenu:\(NSMenu\*\)"),
    ("WebKit's menu item identifier WKMenuItemIdentifierReload", (10, 12), r"@\"WKMenuItemIdentifierReload\""),
    ("NSEvent addLocalMonitorForEventsMatchingMask:handler:", (10, 6), r"addLocalMonitorForEventsMatchingMask:"),
    ("NSEventModifierFlagCommand", (10, 12), r"NSEventModifierFlagCommand"),
    ("NSJSONWritingSortedKeys", (10, 13), r"NSJSONWritingSortedKeys"),
    ("NSJSONWritingWithoutEscapingSlashes", (10, 15), r"NSJSONWritingWithoutEscapingSlashes"),
    ("NSJSONWritingFragmentsAllowed", (10, 15), r"NSJSONWritingFragmentsAllowed"),
    ("dispatch_after", (10, 6), r"dispatch_after\("),
    ("NSRunningApplication runningApplicationsWithBundleIdentifier:", (10, 6),
     r"runningApplicationsWithBundleIdentifier:"),
    ("NSAppleEventDescriptor descriptorWithProcessIdentifier:", (10, 11), r"descriptorWithProcessIdentifier:"),
    ("NSAppleEventDescriptor sendEventWithOptions:timeout:error:", (10, 11), r"sendEventWithOptions:"),
]


def fill(template: str, variables: dict) -> str:
    def value(match):
        name = match.group(1)
        if name not in variables:
            raise ValueError(f"placeholder @{name}@ has no value (CMake would leave it empty)")
        return variables[name]

    return re.sub(r"@([A-Za-z_][A-Za-z0-9_]*)@", value, template)


def version_tuple(text: str):
    if not re.fullmatch(r"\d+(\.\d+){0,2}", text):
        raise ValueError(f"LSMinimumSystemVersion {text!r} is not a version")
    parts = tuple(int(p) for p in text.split("."))
    return parts + (0,) * (3 - len(parts))


def required_version(shell_source: str):
    problems, needed = [], (0, 0, 0)
    for name, version, pattern in CALLS:
        if not re.search(pattern, shell_source):
            problems.append(f"the version table lists {name}, which darwin_shell.mm no longer calls")
        needed = max(needed, version + (0,))
    return needed, problems


def check(plist_bytes: bytes, shell_source: str) -> list:
    """The list of problems; empty when the plist is right."""
    try:
        info = plistlib.loads(plist_bytes, fmt=plistlib.FMT_XML)
    except Exception as e:  # plistlib raises several types for bad XML
        return [f"not a valid plist: {e}"]
    problems = []

    def expect(key, wanted):
        if info.get(key) != wanted:
            problems.append(f"{key} is {info.get(key)!r}, not {wanted!r}")

    expect("CFBundleIdentifier", BUNDLE_ID)
    expect("CFBundleExecutable", EXECUTABLE)
    expect("CFBundlePackageType", "APPL")
    usage = info.get("NSLocalNetworkUsageDescription")
    if not isinstance(usage, str) or not usage.strip():
        problems.append("NSLocalNetworkUsageDescription is missing or empty (macOS asks the user with it)")
    services = info.get("NSBonjourServices")
    if not isinstance(services, list) or SERVICE_TYPE not in services:
        problems.append(f"NSBonjourServices does not list {SERVICE_TYPE} (macOS would deny browsing for phones)")
    ats = info.get("NSAppTransportSecurity")
    if not isinstance(ats, dict) or ats.get("NSAllowsLocalNetworking") is not True:
        problems.append("NSAppTransportSecurity/NSAllowsLocalNetworking is not the boolean true")
    elif ats.get("NSAllowsArbitraryLoads") is True:
        problems.append("NSAppTransportSecurity/NSAllowsArbitraryLoads opens more than the local network")

    needed, table_problems = required_version(shell_source)
    problems += table_problems
    minimum = info.get("LSMinimumSystemVersion")
    try:
        if not isinstance(minimum, str):
            raise ValueError(f"LSMinimumSystemVersion is {minimum!r}, not a version string")
        if version_tuple(minimum) < needed:
            wanted = ".".join(str(p) for p in needed[:2])
            problems.append(f"LSMinimumSystemVersion {minimum} is below {wanted}, which the shell's calls need")
    except ValueError as e:
        problems.append(str(e))
    return problems


def check_template(template: str, cmake_lists: str) -> list:
    """The binary's minimum macOS is the build's deployment target: the
    template must declare that, and the build refuse one the calls can't
    run on."""
    problems = []
    declared = re.search(r"<key>LSMinimumSystemVersion</key>\s*<string>([^<]*)</string>", template)
    if not declared or declared.group(1) != MINIMUM_PLACEHOLDER:
        problems.append(f"LSMinimumSystemVersion is not {MINIMUM_PLACEHOLDER}, the build's deployment target")
    if f"CMAKE_OSX_DEPLOYMENT_TARGET VERSION_LESS {OLDEST_BUILD}" not in cmake_lists:
        problems.append(f"CMakeLists.txt does not refuse a deployment target below {OLDEST_BUILD}")
    return problems


def project_version(root: Path) -> str:
    match = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", (root / "CMakeLists.txt").read_text())
    if not match:
        raise ValueError("CMakeLists.txt names no project VERSION")
    return match.group(1)


def self_test(good: str, shell_source: str, template: str, cmake_lists: str) -> list:
    """Each broken variant of the good plist must be refused."""

    def swap(old, new):
        if old not in good:
            raise ValueError(f"self-test: {old!r} is not in the plist")
        return good.replace(old, new, 1)

    def drop_key(key):
        return re.sub(rf"\s*<key>{key}</key>\s*<(string|true|false)[^>]*>[^<]*(</string>)?", "", good, count=1)

    cases = [
        ("wrong bundle id", swap(f"<string>{BUNDLE_ID}</string>", "<string>com.example.other</string>")),
        ("no executable", drop_key("CFBundleExecutable")),
        ("no local-network usage text", drop_key("NSLocalNetworkUsageDescription")),
        ("no Bonjour services", re.sub(r"\s*<key>NSBonjourServices</key>\s*<array>.*?</array>", "", good,
                                       count=1, flags=re.S)),
        ("another Bonjour service", swap(f"<string>{SERVICE_TYPE}</string>", "<string>_http._tcp</string>")),
        ("local networking as a string", re.sub(r"(<key>NSAllowsLocalNetworking</key>\s*)<true/>",
                                                r"\1<string>YES</string>", good)),
        ("minimum system too old", re.sub(r"(<key>LSMinimumSystemVersion</key>\s*<string>)[^<]*",
                                          r"\g<1>10.10", good)),
        ("not XML", good[: len(good) // 2]),
    ]
    failures = []
    for name, text in cases:
        if text == good:
            failures.append(f"self-test case '{name}' did not change the plist")
        elif not check(text.encode(), shell_source):
            failures.append(f"self-test case '{name}' was accepted")
    if not check(good.encode(), shell_source.replace("[frame request]", "[frame URL]")):
        failures.append("self-test: a stale version-table row was accepted")
    if not check_template(template.replace(MINIMUM_PLACEHOLDER, OLDEST_BUILD), cmake_lists):
        failures.append("self-test: a fixed LSMinimumSystemVersion was accepted")
    return failures


def main(argv):
    root = Path(argv[1])
    template = (root / "data/macos/Info.plist.in").read_text(encoding="utf-8")
    shell_source = (root / "src/shell/darwin_shell.mm").read_text(encoding="utf-8")
    cmake_lists = (root / "CMakeLists.txt").read_text(encoding="utf-8")
    try:
        filled = fill(template, {"PROJECT_VERSION": project_version(root), "CMAKE_OSX_DEPLOYMENT_TARGET": OLDEST_BUILD})
    except ValueError as e:
        print(f"Info.plist: {e}", file=sys.stderr)
        return 1
    problems = check(filled.encode("utf-8"), shell_source) + check_template(template, cmake_lists)
    if "--self-test" in argv[2:]:
        problems += self_test(filled, shell_source, template, cmake_lists)
    for p in problems:
        print(f"Info.plist: {p}", file=sys.stderr)
    if problems:
        return 1
    print("Info.plist: keys checked")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
