#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/fuzz_*.cpp) and runs each for
# $FUZZ_SECONDS (default 30) over a copy of its corpus, so that the committed
# corpus only changes by hand; $FUZZ_JOBS of them run at once. A crash, leak or
# time-out input is written into fuzz/corpus/<name>/ at once, where it replays
# as an ordinary test from then on; the script exits non-zero if any fuzzer
# failed.
#
#   scripts/fuzz.sh [name...]     e.g. scripts/fuzz.sh message_reader
#
# Environment: FUZZ_SECONDS, FUZZ_BUILD_DIR (default build-fuzz), FUZZ_JOBS.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-30}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-$(nproc)}

names=("$@")
if ((${#names[@]} == 0)); then
  for src in "$root"/fuzz/fuzz_*.cpp; do
    n=$(basename "$src" .cpp)
    names+=("${n#fuzz_}")
  done
fi

# clang 14 cannot compile libstdc++ 12's <expected> (it needs the C++20
# concepts of clang 16), and the code uses std::expected throughout.
clang_builds_expected() {
  printf '#include <expected>\nstd::expected<int, int> e;\nint main() { return *e; }\n' |
    clang++ -std=c++2b -x c++ -fsyntax-only - 2>/dev/null
}

if clang_builds_expected; then
  cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQWIBIT_BUILD_FUZZ=ON -DQWIBIT_BUILD_APP=OFF -DQWIBIT_BUILD_TESTS=OFF -DQWIBIT_BUILD_BENCH=OFF
  cmake --build "$build" -j"$jobs" --target "${names[@]/#/fuzz_}"
else
  # GCC builds the code with ASan, UBSan and the coverage hooks that it has
  # (trace-pc, trace-cmp); libFuzzer's runtime from clang drives it. libFuzzer
  # 14 refuses plain trace-pc, so a small hook turns each call site into a
  # counter of its "extra counters" section instead.
  echo "fuzz.sh: clang++ cannot build std::expected here; fuzzing a GCC build" >&2
  runtime=$(clang++ -print-runtime-dir)
  [[ -f $runtime/libclang_rt.fuzzer-x86_64.a ]] || { echo "fuzz.sh: libFuzzer runtime missing (libclang-rt-14-dev)" >&2; exit 2; }
  build=$build-gcc
  # GCC's trace-cmp also traces floating-point compares (in nlohmann's JSON
  # parser, say), whose hooks libFuzzer 14 lacks: here they do nothing.
  mkdir -p "$build"
  cat >"$build/float_cmp_hooks.c" <<'EOF'
void __sanitizer_cov_trace_cmpf(float a, float b) { (void)a; (void)b; }
void __sanitizer_cov_trace_cmpd(double a, double b) { (void)a; (void)b; }
EOF
  gcc -O2 -c "$build/float_cmp_hooks.c" -o "$build/float_cmp_hooks.o"
  # A build type of its own keeps the coverage flags out of CMake's compiler
  # checks, which link without libFuzzer.
  cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_BUILD_TYPE=Fuzz "-DCMAKE_CXX_FLAGS_FUZZ=-O1 -g -fsanitize-coverage=trace-pc,trace-cmp" \
    -DQWIBIT_SANITIZE=address,undefined \
    "-DCMAKE_CXX_STANDARD_LIBRARIES=$runtime/libclang_rt.fuzzer_no_main-x86_64.a $build/float_cmp_hooks.o" \
    -DQWIBIT_BUILD_APP=OFF -DQWIBIT_BUILD_TESTS=ON -DQWIBIT_BUILD_BENCH=OFF
  replays=()
  for n in "${names[@]}"; do replays+=("fuzz_${n}_replay"); done
  cmake --build "$build" -j"$jobs" --target "${replays[@]}"
  cat >"$build/pc_counters.c" <<'EOF'
#include <stdint.h>
__attribute__((section("__libfuzzer_extra_counters"))) uint8_t pc_counters[1 << 16];
void __sanitizer_cov_trace_pc(void) {
  uintptr_t pc = (uintptr_t)__builtin_return_address(0);
  pc_counters[(pc ^ (pc >> 16)) & 0xFFFF]++;
}
EOF
  gcc -O2 -c "$build/pc_counters.c" -o "$build/pc_counters.o"
  # The replay program's link line, with libFuzzer's main in place of the
  # replay main and the hook above in place of libFuzzer's own.
  for n in "${names[@]}"; do
    link=$(<"$build/fuzz/CMakeFiles/fuzz_${n}_replay.dir/link.txt")
    link=${link/CMakeFiles\/fuzz_${n}_replay.dir\/replay_main.cpp.o/$build/pc_counters.o}
    link=${link/-o ..\/bin\/fuzz_${n}_replay/-Wl,--allow-multiple-definition -o ../bin/fuzz_$n $runtime/libclang_rt.fuzzer-x86_64.a}
    (cd "$build/fuzz" && eval "$link")
  done
fi

# Undefined behaviour is a finding, not a warning to go past.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# The fuzzers run side by side, $jobs at a time: each keeps one core busy, so
# every one still gets its whole $seconds in less time on the clock. Their
# reports follow in name order once all have ended.
declare -A pids
for n in "${names[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  corpus=$root/fuzz/corpus/$n
  work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-$n-XXXXXX")
  cp -r "$corpus/." "$work/"
  echo "== fuzz_$n for ${seconds}s"
  "$build/bin/fuzz_$n" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$corpus/" -print_final_stats=1 "$work" 2>"$work.log" &
  pids[$n]="$! $work"
done

status=0
for n in "${names[@]}"; do
  read -r pid work <<<"${pids[$n]}"
  corpus=$root/fuzz/corpus/$n
  if ! wait "$pid"; then
    status=1
    tail -n 40 "$work.log" >&2
    echo "fuzz_$n failed; the input is in $corpus/" >&2
  else
    grep -E '^(Done|stat::number_of_executed_units)' "$work.log" | sed "s/^/fuzz_$n: /" || true
  fi
  rm -rf "$work" "$work.log"
done
exit $status
