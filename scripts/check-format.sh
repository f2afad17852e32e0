#!/usr/bin/env bash
# Fails when any of our C, C++ or Objective-C++ sources is not as
# clang-format (with the repository's .clang-format) would write it.
#   scripts/check-format.sh        check
#   scripts/check-format.sh --fix  rewrite the files in place
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- 'src/*' 'tools/*' 'tests/*' 'bench/*' 'fuzz/*' |
  grep -E '\.(c|cc|cpp|h|hpp|mm)$')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run -Werror "${files[@]}"
  echo "format: ${#files[@]} files as clang-format writes them"
fi
