#!/usr/bin/env bash
# Usage: demo_headless_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

if ! ip link show lo >/dev/null 2>&1 || ip -o link show | grep -qv ': lo:'; then
  echo "skipped: needs a private network namespace (scripts/test)"
  exit 0
fi
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The window without a display: one line, exit 1, none of Qt's abort text.
"$build/bin/corvane-control-center" --config "$src/config/corvane.conf.sample" --local-ip 127.0.0.1 \
  --mask 255.0.0.0 >"$work/window.out" 2>&1
status=$?
[ "$status" -eq 1 ] || fail "window without a display: exit $status"
[ "$(wc -l <"$work/window.out")" -eq 1 ] || { cat "$work/window.out"; fail "window: more than one line"; }
grep -q "no display: set DISPLAY, or use QT_QPA_PLATFORM=offscreen for a headless check" "$work/window.out" ||
  fail "window: $(cat "$work/window.out")"

# A stale DISPLAY (no server behind it) gives the same line instead of an abort.
DISPLAY=:97 "$build/bin/corvane-control-center" --config "$src/config/corvane.conf.sample" \
  --local-ip 127.0.0.1 --mask 255.0.0.0 >"$work/stale.out" 2>&1
status=$?
[ "$status" -eq 1 ] || { cat "$work/stale.out"; fail "stale DISPLAY: exit $status"; }
grep -q "no display" "$work/stale.out" || fail "stale DISPLAY: $(cat "$work/stale.out")"

shot=$work/shots/window.png
BUILD_DIR=$build "$src/scripts/demo" --tx 2 --rx 3 --screenshot "$shot" >"$work/demo.out" 2>&1
status=$?
cat "$work/demo.out"
[ "$status" -eq 0 ] || fail "demo: exit $status"
grep -q "^demo: no display" "$work/demo.out" || fail "demo: no note about the display"
grep -q "^RX devices: 3" "$work/demo.out" || fail "demo: no RX table"
grep -q "demo: the window after a scan: $shot" "$work/demo.out" || fail "demo: screenshot path not printed"
[ "$(head -c 8 "$shot" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "demo: $shot is not a PNG"
echo "ok"
