#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs one command under Xvfb (the xcb platform, where Qt's AT-SPI bridge lives) in a private
# D-Bus session with the AT-SPI bus, with or without an accessibility client attached: the
# bench's side-by-side frame-to-screen figure. The command's standard output passes through;
# "with" adds one JSON line, atspi_events, the object events the client received.
# Exit 77 where the bus cannot start (the figure is then left out).
# Usage: atspi-run.sh with|without COMMAND [ARG...]
set -u
mode=$1; shift
here=$(dirname "$(realpath "$0")")
for tool in Xvfb dbus-run-session /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "$tool" ] || { echo "$tool missing" >&2; exit 77; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "python3-pyatspi missing" >&2; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ATSPI_WORK=$work ATSPI_MODE=$mode ATSPI_LISTENER=$here/atspi_listen.py
exec dbus-run-session -- bash -c '
  set -u
  cleanup() { for p in ${pids:-}; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; }
  trap cleanup EXIT
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$ATSPI_WORK/display" 2>/dev/null &
  pids="$!"
  for _ in $(seq 100); do [ -s "$ATSPI_WORK/display" ] && break; sleep 0.1; done
  [ -s "$ATSPI_WORK/display" ] || exit 77
  export DISPLAY=":$(cat "$ATSPI_WORK/display")"
  /usr/libexec/at-spi-bus-launcher --launch-immediately 2>/dev/null &
  pids="$pids $!"
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
    sleep 0.1
  done
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 || exit 77
  export QT_QPA_PLATFORM=xcb
  if [ "$ATSPI_MODE" = with ]; then
    /usr/bin/python3 "$ATSPI_LISTENER" "$ATSPI_WORK/events" &
    listener=$!
    pids="$pids $listener"
    for _ in $(seq 100); do [ -e "$ATSPI_WORK/events" ] && break; sleep 0.1; done
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
  fi
  "$@"
  status=$?
  if [ "$ATSPI_MODE" = with ]; then
    kill -TERM "$listener" 2>/dev/null
    wait "$listener" 2>/dev/null
    echo "{\"name\":\"atspi_events\",\"value\":$(cat "$ATSPI_WORK/events" 2>/dev/null || echo null),\"unit\":\"events\"}"
  fi
  exit "$status"
' bash "$@"
