#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window read through the real accessibility bus: Xvfb, a private D-Bus session, the AT-SPI
# bus launcher, and Debian's pyatspi as the reader. Exit 77 (skipped) where the bus cannot start.
# Usage: atspi-test.sh VENNOR READER.py
set -u
vennor=$(realpath "$1")
reader=$(realpath "$2")
skip() { echo "SKIP: $*"; exit 77; }
for tool in Xvfb dbus-run-session /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "$tool" ] || skip "$tool is not installed (scripts/install-deps)"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed (scripts/install-deps)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VENNOR_TEST_WORK=$work VENNOR_BIN=$vennor VENNOR_READER=$reader
exec dbus-run-session -- bash -c '
  set -u
  cleanup() { for p in ${pids:-}; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; }
  trap cleanup EXIT
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$VENNOR_TEST_WORK/display" 2>"$VENNOR_TEST_WORK/xvfb.log" &
  xvfb=$!
  pids="$xvfb"
  for _ in $(seq 100); do [ -s "$VENNOR_TEST_WORK/display" ] && break; sleep 0.1; done
  [ -s "$VENNOR_TEST_WORK/display" ] || { echo "SKIP: Xvfb did not start"; exit 77; }
  export DISPLAY=":$(cat "$VENNOR_TEST_WORK/display")"
  /usr/libexec/at-spi-bus-launcher --launch-immediately 2>"$VENNOR_TEST_WORK/atspi.log" &
  pids="$pids $!"
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
    sleep 0.1
  done
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 ||
    { echo "SKIP: the AT-SPI bus did not start"; exit 77; }
  : >"$VENNOR_TEST_WORK/vennor.ini"
  # The placeholder rows start with 300301: watched, that row is marked in every list.
  mkdir -p "$VENNOR_TEST_WORK/config/vennor"
  echo 300301 >"$VENNOR_TEST_WORK/config/vennor/watchlist.txt"
  cd "$VENNOR_TEST_WORK"
  # A runtime folder of its own: a window of the user's would be raised in place of this one.
  mkdir -m 700 "$VENNOR_TEST_WORK/runtime"
  VENNOR_CONFIG="$VENNOR_TEST_WORK/vennor.ini" XDG_STATE_HOME="$VENNOR_TEST_WORK" XDG_CONFIG_HOME="$VENNOR_TEST_WORK/config" \
    XDG_RUNTIME_DIR="$VENNOR_TEST_WORK/runtime" \
    QT_QPA_PLATFORM=xcb \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 "$VENNOR_BIN" >"$VENNOR_TEST_WORK/vennor.log" 2>&1 &
  app=$!
  pids="$pids $app"
  /usr/bin/python3 "$VENNOR_READER"
  status=$?
  # The window never appearing is a skip only while the program still runs: a program that
  # ended (a crash, a sanitizer report) is a failure.
  if [ "$status" = 77 ] && ! kill -0 "$app" 2>/dev/null; then
    echo "FAIL: the program ended before it appeared on the bus:"
    cat "$VENNOR_TEST_WORK/vennor.log"
    # The X server and its socket, for a program that could not reach its display.
    kill -0 "$xvfb" 2>/dev/null && echo "Xvfb still runs" || echo "Xvfb has ended"
    ls -l /tmp/.X11-unix/ 2>&1
    cat "$VENNOR_TEST_WORK/xvfb.log"
    exit 1
  fi
  exit "$status"
'
