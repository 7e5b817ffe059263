# Sourced by the install and package tests: starts an installed kelva25
# offscreen in private XDG folders under WORK, waits (with a deadline) until
# its window is up, checks that it reads the help file given, ends it with
# SIGTERM and checks that it ended cleanly. Needs a function `fail`.
#   start_installed_kelva25 PROGRAM HELP_FILE WORK
start_installed_kelva25() {
  local program=$1 help=$2 work=$3
  local home=$work/home log=$work/kelva25.log
  mkdir -p "$home/config" "$home/cache" "$home/data" "$home/run" "$home/cwd"
  chmod 700 "$home/run"
  (cd "$home/cwd" && exec env -u LD_LIBRARY_PATH XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=offscreen KELVARA_TEST_AUTOCLOSE=100 \
    "$program" 2> "$log") &
  local pid=$!
  local deadline=$((SECONDS + 30))
  until grep -q "activated" "$log"; do
    kill -0 "$pid" 2>/dev/null || break
    [ "$SECONDS" -lt "$deadline" ] || break
    sleep 0.1
  done
  grep -q "activated" "$log" || { cat "$log"; fail "kelva25 did not come up"; }
  grep -qxF "kelva25: help file: $help" "$log" || { cat "$log"; fail "kelva25 does not use the installed help"; }
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { cat "$log"; fail "kelva25 ended with $status"; }
  grep -q "unloaded" "$log" || fail "kelva25 did not unload"
}
