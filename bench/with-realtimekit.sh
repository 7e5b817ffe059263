#!/usr/bin/env bash
# Runs a command with real-time granted the desktop way on a machine without a
# desktop: starts a private system bus, polkitd with a rule that lets USER
# have RealtimeKit's real time and high priority (a desktop allows that to the
# active login session; here there is none), and rtkit-daemon; runs the
# command with DBUS_SYSTEM_BUS_ADDRESS pointing at that bus; stops them again.
# Must run as root (it starts the daemons); the command takes USER's identity
# itself (bench_playback --as-user USER).
#
#   bash bench/with-realtimekit.sh nobody build/release/bin/bench_playback 60 2 --as-user nobody
#
# polkitd runs in a mount namespace of its own where the rule folder stands in
# for /etc/polkit-1/rules.d, so nothing of the machine's own configuration is
# touched. Needs the Debian packages dbus-daemon, dbus-bin, polkitd, rtkit.
set -euo pipefail
user=$1; shift
[ "$(id -u)" -eq 0 ] || { echo "with-realtimekit: run as root" >&2; exit 1; }
for p in /usr/bin/dbus-daemon /usr/lib/polkit-1/polkitd /usr/libexec/rtkit-daemon /usr/bin/dbus-send; do
  [ -x "$p" ] || { echo "with-realtimekit: $p is missing" >&2; exit 1; }
done
dir=$(mktemp -d /tmp/kv-rtkit.XXXXXX)
chmod 755 "$dir"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system_bus_socket"
cat > "$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type>
<listen>$DBUS_SYSTEM_BUS_ADDRESS</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><deny own="*"/><deny send_type="method_call"/>
<allow send_type="signal"/><allow send_requested_reply="true" send_type="method_return"/>
<allow send_requested_reply="true" send_type="error"/><allow receive_type="method_call"/>
<allow receive_type="method_return"/><allow receive_type="error"/><allow receive_type="signal"/>
<allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
<allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/></policy>
<includedir>/usr/share/dbus-1/system.d</includedir></busconfig>
EOF
mkdir "$dir/rules" && chmod 755 "$dir/rules"
cat > "$dir/rules/50-kelvara-bench.rules" <<EOF
polkit.addRule(function(action, subject) {
  if ((action.id == "org.freedesktop.RealtimeKit1.acquire-real-time" ||
       action.id == "org.freedesktop.RealtimeKit1.acquire-high-priority") &&
      subject.user == "$user") return polkit.Result.YES;
});
EOF
chmod 644 "$dir/rules/50-kelvara-bench.rules"
owned() {
  for _ in $(seq 300); do
    dbus-send --system --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true' && return 0
    sleep 0.05
  done
  echo "with-realtimekit: $1 did not start" >&2; return 1
}
dbus-daemon --config-file="$dir/bus.conf" --nofork 2>"$dir/bus.log" & pids+=($!)
for _ in $(seq 200); do [ -S "$dir/system_bus_socket" ] && break; sleep 0.05; done
unshare -m sh -c "mount --bind '$dir/rules' /etc/polkit-1/rules.d && exec /usr/lib/polkit-1/polkitd --no-debug" \
  2>"$dir/polkit.log" & pids+=($!)
owned org.freedesktop.PolicyKit1
/usr/libexec/rtkit-daemon --no-limit-resources & pids+=($!)
owned org.freedesktop.RealtimeKit1
"$@"
