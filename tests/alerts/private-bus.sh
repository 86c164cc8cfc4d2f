#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test program with D-Bus session buses of its own, which this script starts and stops:
# no bus daemon or service is then a child of the test process, whose sanitizer runtime may
# not outlive a fork.
#   private-bus.sh PROGRAM [ARGS...]
# DBUS_SESSION_BUS_ADDRESS: a bus that starts org.freedesktop.Notifications on demand (D-Bus
# activation) as python3-dbusmock with the arguments in VENNOR_MOCK_ARGS, one a line, which
# the test sets in the bus's activation environment. VENNOR_EMPTY_BUS_ADDRESS: a bus with
# nothing on it. The daemons and services go when the program ends, however it ends, and
# when this script is killed.
set -euo pipefail

dir=$(mktemp -d /tmp/vennor-bus.XXXXXX)
pids=()
guard=
program=
cleanup() {
  [ -n "$program" ] && kill "$program" 2>/dev/null && wait "$program" 2>/dev/null || true
  [ -n "$guard" ] && kill "$guard" 2>/dev/null || true
  if [ -f "$dir/services.pid" ]; then
    while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$dir/services.pid"
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# The notification service as the bus starts it: it notes its pid for the clean-up, then is
# the mock itself. Debian's interpreter, which has the python3-dbusmock package.
mkdir "$dir/services"
cat >"$dir/notifications" <<EOF
#!/usr/bin/env bash
set -eu
echo \$\$ >>'$dir/services.pid'
mapfile -t args <<<"\${VENNOR_MOCK_ARGS:-}"
[ -n "\${args[0]:-}" ] || args=()
export DBUS_SESSION_BUS_ADDRESS=\$DBUS_STARTER_ADDRESS
exec /usr/bin/python3 -m dbusmock "\${args[@]}"
EOF
chmod 700 "$dir/notifications"
cat >"$dir/services/org.freedesktop.Notifications.service" <<EOF
[D-BUS Service]
Name=org.freedesktop.Notifications
Exec=$dir/notifications
EOF

# start_bus NAME SERVICEDIR: a daemon listening in $dir (services from SERVICEDIR, if any);
# prints its address.
start_bus() {
  local name=$1 services=$2
  cat >"$dir/$name.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir</listen>
  ${services:+<servicedir>$services</servicedir>}
  <auth>EXTERNAL</auth>
  <!-- As a desktop's session bus: many calls may wait for their answers at once. -->
  <limit name="max_replies_per_connection">50000</limit>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  mkfifo "$dir/$name.address"
  # The services keep the real clock (no preloaded fake one).
  env -u LD_PRELOAD dbus-daemon --config-file="$dir/$name.conf" --nofork --print-address=3 3>"$dir/$name.address" &
  pids+=($!)
  local address=
  read -r -t 30 address <"$dir/$name.address" || true
  [ -n "$address" ] || { echo "private-bus.sh: the $name bus did not start" >&2; exit 1; }
  echo "$address"
}

# Before the guard, so that the daemons do not hold its pipe open.
start_bus test "$dir/services" >>"$dir/addresses"
start_bus empty "" >>"$dir/addresses"
{ read -r test_bus; read -r empty_bus; } <"$dir/addresses"

# Should this script be killed outright, the guard still stops the program, the daemons and the
# services once this script has gone (its pipe closes).
exec {hold}> >(
  set +e
  cat >/dev/null
  [ -f "$dir/program.pid" ] && kill "$(cat "$dir/program.pid")" 2>/dev/null
  [ -f "$dir/services.pid" ] && xargs -r kill <"$dir/services.pid" 2>/dev/null
  kill "${pids[@]}" 2>/dev/null
  rm -rf "$dir"
)
guard=$!

# In the background, so that a signal to this script is handled while the program runs.
DBUS_SESSION_BUS_ADDRESS=$test_bus VENNOR_EMPTY_BUS_ADDRESS=$empty_bus "$@" {hold}>&- &
program=$!
echo "$program" >"$dir/program.pid"
status=0
wait "$program" || status=$?
program=
exit "$status"
