#!/usr/bin/env bash
# Compiles the macOS shell here, without a Mac: clang parses darwin_shell.mm
# against GNUstep's AppKit and Foundation headers, stand-in WebKit and
# libdispatch declarations written from Apple's documentation, and a small
# header for the AppKit names GNUstep lacks (all under tests/macos); g++
# parses the dns_sd backends against a stand-in dns_sd.h. Then it checks the
# bundle's Info.plist. Any failure stops with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  printf '\ncheck-macos: FAILED: %s\n' "$*" >&2
  exit 1
}

command -v clang >/dev/null || fail "clang is missing (scripts/deps.sh installs it)"
command -v python3 >/dev/null || fail "python3 is missing"
[ -f /usr/include/GNUstep/AppKit/AppKit.h ] || fail "GNUstep's AppKit headers are missing (libgnustep-gui-dev)"
# GNUstep's headers sit on GCC's Objective-C runtime, whose headers live in
# GCC's own include folder.
objc_include=$(gcc -print-file-name=include)
[ -f "$objc_include/objc/objc.h" ] || fail "GCC's objc/objc.h is missing (libobjc-12-dev)"

objc_flags=(
  -x objective-c++ -std=c++2b -fsyntax-only -fno-objc-arc -fblocks
  -fobjc-runtime=gcc -fconstant-string-class=NSConstantString
  -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1 -DGNU_RUNTIME=1
  -Wall -Wextra -Werror
  # A message to a method that no visible interface declares, or a selector
  # that none declares, is an error: that is what a misspelt call looks like.
  -Wobjc-method-access -Wundeclared-selector -Wprotocol -Wincomplete-implementation
  -Itests/macos/include -isystem /usr/include/GNUstep -isystem "$objc_include"
  -include tests/macos/appkit_compat.h -Isrc
)
echo "check-macos: clang $(clang -dumpversion) parses src/shell/darwin_shell.mm"
clang "${objc_flags[@]}" src/shell/darwin_shell.mm || fail "src/shell/darwin_shell.mm does not compile"

# The DNS-SD backends are plain C++ on dns_sd.h and libdispatch (stand-ins
# under tests/macos/include too). GCC parses them: they use the C++23 library,
# which this clang can't read from libstdc++.
command -v g++ >/dev/null || fail "g++ is missing (build-essential)"
for source in src/discovery/dns_sd_daemon_client.cpp src/discovery/dns_sd_finder.cpp src/discovery/dns_sd_announcer.cpp; do
  echo "check-macos: g++ $(g++ -dumpversion) parses $source"
  g++ -std=c++23 -fsyntax-only -Wall -Wextra -Werror -Itests/macos/include -Isrc "$source" ||
    fail "$source does not compile"
done

python3 tests/macos/check_info_plist.py . --self-test || fail "data/macos/Info.plist.in"
echo "check-macos: passed"
