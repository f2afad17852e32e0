#!/usr/bin/env bash
# The Mac build, checked without a Mac. CMake configures the project as a
# macOS build (tests/macos/darwin_toolchain.cmake), so the list of sources is
# the one a Mac compiles, Apple-only files and the Objective-C++ shell
# included, and a new source joins it by being in the build. Each is then
# compiled without linking by clang and libc++ (Debian's clang-19, the nearest
# to Xcode 16's), with Linux-only names poisoned
# (tests/macos/linux_only_names.h) and stand-ins for the Apple-only headers
# (tests/macos). Then the bundle's Info.plist is checked. Any failure stops
# with a non-zero status.
#   scripts/check-macos.sh [--jobs N] [--only SOURCE...]
# --only compiles just the named sources (paths from the tree's top).
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
jobs=2
only=()
while (($#)); do
  case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --only) shift; only=("$@"); break ;;
    *) echo "usage: scripts/check-macos.sh [--jobs N] [--only SOURCE...]" >&2; exit 2 ;;
  esac
done

fail() {
  printf '\ncheck-macos: FAILED: %s\n' "$*" >&2
  exit 1
}

for tool in clang++-19 cmake ninja python3 gcc; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh installs it)"
done
[ -f /usr/lib/llvm-19/include/c++/v1/vector ] || fail "libc++'s headers are missing (libc++-19-dev)"
[ -f /usr/include/GNUstep/AppKit/AppKit.h ] || fail "GNUstep's AppKit headers are missing (libgnustep-gui-dev)"
[ -f "$(gcc -print-file-name=include)/objc/objc.h" ] || fail "GCC's objc/objc.h is missing (libobjc-12-dev)"

# What this check can't show, one line each; a Mac build is the only proof.
cat <<'NOTES'
check-macos: not shown here: the target stays Linux, so third-party headers (Boost.Asio, curl, OpenSSL) take their Linux branches; a poisoned name counts only in our code
check-macos: not shown here: Debian's Boost 1.74 needs _LIBCPP_ENABLE_CXX20_REMOVED_TYPE_TRAITS (std::result_of) and uses the deprecated std::aligned_storage; Homebrew's newer Boost needs neither
check-macos: not shown here: API availability (-Wunguarded-availability): GNUstep and the stand-ins carry no macOS versions, so a call newer than the deployment target passes
check-macos: not shown here: AppKit and Foundation are GNUstep's plus tests/macos/appkit_compat.h; a method GNUstep has and Apple lacks passes, and the Objective-C runtime is GCC's, not Apple's
check-macos: not shown here: dns_sd.h, WebKit, libdispatch, mach-o/dyld.h, CoreServices, kqueue (sys/event.h), extended ACLs (sys/acl.h, membership.h) and the Apple event methods are stand-ins written from Apple's documentation, not Apple's headers
check-macos: not shown here: nothing is linked, so a missing framework or Homebrew library in the link shows only on a Mac
NOTES

build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
echo "check-macos: configuring as a macOS build"
cmake -S . -B "$build" -G Ninja --toolchain "$PWD/tests/macos/darwin_toolchain.cmake" -DQWIBIT_BUILD_TESTS=OFF \
  -DQWIBIT_BUILD_BENCH=OFF -DQWIBIT_CCACHE=OFF >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; fail "cmake could not configure the macOS build"; }
echo "check-macos: clang $(clang++-19 -dumpversion) with libc++ compiles every source of the macOS build ($jobs at a time)"
python3 tests/macos/compile_sources.py "$build" --jobs "$jobs" ${only[@]+--only "${only[@]}"} || fail "sources that do not compile for macOS (above)"

python3 tests/macos/check_info_plist.py . --self-test || fail "data/macos/Info.plist.in"
echo "check-macos: passed in $(($(date +%s) - started)) s"
