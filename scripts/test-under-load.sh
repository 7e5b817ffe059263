#!/usr/bin/env bash
# Runs the whole test suite beside a CPU load, the way a developer's machine
# is when CI runs on it: stress-ng keeps twice as many busy workers as there
# are cores for as long as the runs take.
#   scripts/test-under-load.sh [RUNS [BUILD_DIR]]
# RUNS defaults to 3; BUILD_DIR to build/dev (configured and built first).
# KV_JOBS sets ctest's parallel jobs (default: the number of cores). Prints
# one line per run and exits non-zero when any run failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
build=${2:-$root/build/dev}
cores=$(nproc)
jobs=${KV_JOBS:-$cores}
command -v stress-ng >/dev/null || bash "$root/scripts/install-deps.sh"
mkdir -p "$(dirname "$build")"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DKV_WERROR=ON > "$build.configure.log"
fi
cmake --build "$build" -j "$jobs" > "$build.build.log"
export QT_QPA_PLATFORM=offscreen

stress-ng --cpu $((2 * cores)) --timeout 0 --quiet &
load=$!
trap 'kill "$load" 2>/dev/null || true; wait "$load" 2>/dev/null || true' EXIT
sleep 2  # the workers are up

failed=0
for run in $(seq 1 "$runs"); do
  log=$build/under-load-$run.log
  start=$(date +%s)
  if (cd "$build" && ctest -j "$jobs" --timeout 300 --output-on-failure > "$log" 2>&1); then
    result=passed
  else
    result=FAILED
    failed=1
  fi
  summary=$(grep -E 'tests passed' "$log" || echo "no summary")
  echo "run $run of $runs: $result in $(( $(date +%s) - start )) s; $summary;" \
       "stress-ng --cpu $((2 * cores)) on $cores cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
  [ "$result" = passed ] || grep -E '^\s+[0-9]+ - ' "$log" | sed 's/^/    /'
done
exit "$failed"
