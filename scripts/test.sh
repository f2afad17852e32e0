#!/usr/bin/env bash
# Builds everything and runs every test: unit and integration tests, the page
# in a real browser engine, the app end to end under Xvfb, the sanitizer
# builds, bounded fuzzing and the Debian package smoke test.
#   scripts/test.sh            all of it
#   SKIP_SLOW=1 scripts/test.sh  only the main build's ctest
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
# ccache (when CMake finds it) reuses what an earlier run compiled, from any
# clone: paths below the checkout count relative to it.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

bash scripts/deps.sh

start=$(date +%s)
step() { printf '\n==== %s (%ss) ====\n' "$*" $(($(date +%s) - start)); }

step "format"
bash scripts/check-format.sh

step "build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"

step "tests"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300

step "macOS build compiled with clang-19 and libc++, Linux-only names poisoned; Info.plist checked"
bash scripts/check-macos.sh

[ "${SKIP_SLOW:-0}" = 1 ] && exit 0

step "the macOS check fails on planted faults"
bash tests/macos/planted_faults_test.sh

step "address + undefined behaviour sanitizers"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQWIBIT_SANITIZE=address,undefined \
  -DQWIBIT_BUILD_APP=OFF -DQWIBIT_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=0 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -L unit --timeout 300

step "thread sanitizer (concurrency and device tests)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DQWIBIT_SANITIZE=thread \
  -DQWIBIT_BUILD_APP=OFF -DQWIBIT_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target actions_test device_test
# The device tests run the transport's handle pool, whose closer is a thread
# of its own.
tsan_tests="Concurrency|Delivery|Keyboard|PageState"
tsan_tests+="|^(EndpointURL|EncodeBody|HttpTransport|ProxyFromEnvironment|EnvOrDefault|KeyIdSetting|PostSigned|TlsLink)\\."
TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/actions/tsan.supp" ctest --test-dir build-tsan --output-on-failure -R "$tsan_tests" --timeout 300

if [ -x scripts/fuzz.sh ] || [ -f scripts/fuzz.sh ]; then
  step "fuzzing (bounded)"
  FUZZ_SECONDS=${FUZZ_SECONDS:-20} bash scripts/fuzz.sh
fi

if [ -f scripts/package-test.sh ]; then
  step "Debian package"
  bash scripts/package-test.sh
fi

step "all tests passed"
