#!/usr/bin/env bash
# Builds and starts Qwibit键盘 with a reference receiver on 127.0.0.1:5050.
#   scripts/run.sh                    run until the window is closed (or Ctrl+C)
#   scripts/run.sh --screenshot-only  without a display: screenshot, then stop
# Without $DISPLAY the app runs on a private Xvfb; a screenshot of the page
# shows what it looks like. QWIBIT_BUILD_DIR picks another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

screenshot_only=0
for arg in "$@"; do
  case "$arg" in
    --screenshot-only) screenshot_only=1 ;;
    *) echo "usage: scripts/run.sh [--screenshot-only]" >&2; exit 2 ;;
  esac
done

bash scripts/deps.sh
build="${QWIBIT_BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
# The key settings file that the app and the receiver share is made beside
# the programs by qwibit_dev_key.
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target qwibit-keyboard qwibit-phone qwibit_dev_key
bin="$(cd "$build" && pwd)/bin"

pids=()
tmp=$(mktemp -d)
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if (exec 3<>/dev/tcp/127.0.0.1/5050) 2>/dev/null; then
  echo "A receiver already listens on 127.0.0.1:5050; using it."
else
  "$bin/qwibit-phone" --listen 127.0.0.1 --port 5050 &
  pids+=($!)
fi

headless=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  headless=1
  # -displayfd: the server takes the first free display and prints its number.
  Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp >"$tmp/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
  [ -s "$tmp/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$tmp/display")"
  echo "No display: running on Xvfb $DISPLAY"
elif [ "$screenshot_only" = 1 ]; then
  echo "--screenshot-only is for runs without a display" >&2
  exit 2
fi

"$bin/qwibit-keyboard" &
app=$!
pids+=("$app")

if [ "$headless" = 1 ]; then
  window=""
  for _ in $(seq 600); do
    window=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    kill -0 "$app" 2>/dev/null || { echo "qwibit-keyboard ended early" >&2; exit 1; }
    sleep 0.1
  done
  [ -n "$window" ] || { echo "no window appeared" >&2; exit 1; }
  # The page is ready once its background is painted over the white view.
  ready=0
  for _ in $(seq 600); do
    colour=$(import -window "$window" -crop 1x1+5+5 +repage -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-Fa-f]\{6\}' || true)
    [ "${colour^^}" = "#F4F7FD" ] && { ready=1; break; }
    sleep 0.1
  done
  [ "$ready" = 1 ] || { echo "the page did not appear" >&2; exit 1; }
  shot="$(dirname "$bin")/screenshot.png"
  import -window "$window" "$shot"
  echo "Screenshot of the window: $shot"
  if [ "$screenshot_only" = 1 ]; then
    exit 0
  fi
  echo "Running; press Ctrl+C to stop."
fi

set +e
wait "$app"
status=$?
set -e
exit "$status"
