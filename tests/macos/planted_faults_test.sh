#!/usr/bin/env bash
# Shows that scripts/check-macos.sh catches what breaks a Mac build: in a
# copy of the tree it plants a read of st_mtim (Darwin's struct stat has
# st_mtimespec) in a core library and a std::from_chars into a double (not in
# Apple's libc++ before the macOS 26 SDK) in a tool. The check must fail on
# each of the two files, and not on an untouched file of the same library
# beside them. One run compiles just those three sources: the whole tree is
# the check's own run.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT

# The tree as git sees it, uncommitted edits included, without build folders.
cd "$root"
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
  [ -e "$f" ] && printf '%s\0' "$f"
done | tar --null -T - -cf - | tar -xf - -C "$copy"

core=src/config/stale_saves.cpp
tool=tools/send/send_options.cpp
untouched=src/config/known_phones.cpp
cat >>"$copy/$core" <<'CODE'
namespace qwibit {
long long plantedModified(const struct stat& st) { return st.st_mtim.tv_sec; }
}  // namespace qwibit
CODE
cat >>"$copy/$tool" <<'CODE'
namespace qwibit::send {
double plantedSeconds(std::string_view text) {
  double seconds = 0;
  std::from_chars(text.data(), text.data() + text.size(), seconds);
  return seconds;
}
}  // namespace qwibit::send
CODE

status=0
bash "$copy/scripts/check-macos.sh" --only "$core" "$tool" "$untouched" >"$copy/check.log" 2>&1 || status=$?
problems=()
[ "$status" -ne 0 ] || problems+=("the check passed with both faults planted")
for planted in "$core:attempt to use a poisoned identifier" "$tool:from_chars"; do
  file=${planted%%:*}
  grep -qx "FAILED: $copy/$file" "$copy/check.log" || problems+=("the check did not fail on $file")
  grep -q "^$copy/$file:[0-9]*:[0-9]*: error: .*${planted#*:}" "$copy/check.log" ||
    problems+=("no error about ${planted#*:} in $file")
done
others=$(grep '^FAILED: ' "$copy/check.log" | grep -v -e "/$core\$" -e "/$tool\$" || true)
[ -z "$others" ] || problems+=("the check failed on files with no planted fault: $others")

grep -E '^FAILED: |^compiled |: error: ' "$copy/check.log" | sed "s#$copy/##g"
if ((${#problems[@]})); then
  printf 'planted faults: %s\n' "${problems[@]}" >&2
  echo "--- the check's output:" >&2
  cat "$copy/check.log" >&2
  exit 1
fi
echo "planted faults: the check failed on each planted fault and on nothing else"
