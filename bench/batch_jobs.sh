#!/usr/bin/env bash
# The batch form's gain from workers: 8 copies of a 2-minute stereo 44.1 kHz
# file with --jobs 8 against one copy with --jobs 1, with the same bands, in
# pairs run one right after the other (KV_BENCH_RUNS pairs, 5 by default).
# Prints the median wall times, the median of the pairs' ratios of the
# batch's time to one file's time (1.0 would be perfect scaling, 8.0 no gain
# at all), the peak memory of the largest process (the parent or one worker:
# each holds only its own buffers) and the machine's core count. For scale it
# also times what the machine itself allows: the same 8 files as 8 separate
# two-argument runs started together (no batch code at all), whose ratio to
# one file is the floor the batch can reach here, and the share of the batch
# runs' CPU time that a hypervisor took for itself (steal, from /proc/stat):
# on a virtual machine whose host is busy, "8 cores" are not 8 free cores.
#
#   bash bench/batch_jobs.sh [path-to-kelva25-process] [copies] [seconds]
#
# Without a path it builds a release kelva25-process in build/bench.
set -euo pipefail
source "$(dirname "$0")/common.sh"
kv_bench_setup "${1:-}"
copies=${2:-8}
seconds=${3:-120}

mkdir -p "$work/in" "$work/one" "$work/many" "$work/apart"
sox -n -r 44100 -c 2 -b 16 "$work/in/song0.wav" synth "$seconds" pinknoise pinknoise vol 0.3
inputs=("$work/in/song0.wav")
for i in $(seq 1 $((copies - 1))); do
  cp "$work/in/song0.wav" "$work/in/song$i.wav"
  inputs+=("$work/in/song$i.wav")
done
bands=(--quiet --peak 120,80,-6 --peak 1000,300,4 --peak 5000,1500,-8
       --high-shelf 6000,6 --low-shelf 200,5)

# Busy and stolen CPU ticks of all CPUs so far (fields of /proc/stat's "cpu" line).
ticks() { awk '/^cpu / { print $2 + $3 + $4 + $7 + $8, $9 }' /proc/stat; }
busy=0 stolen=0
onekb=0 manykb=0
: > "$work/one.txt"; : > "$work/many.txt"; : > "$work/ratio.txt"; : > "$work/apart.txt"
# The copies as separate runs, started together; prints the wall seconds.
apart() {
  local t0=$EPOCHREALTIME pids=() i
  for i in "${!inputs[@]}"; do
    "$bin" "${bands[@]}" "${inputs[$i]}" "$work/apart/song$i.wav" & pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i" || exit 1; done
  awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", b - a }'
}
for _ in $(seq "$runs"); do
  read -r t m < <(once "$bin" "${bands[@]}" --jobs 1 --output-dir "$work/one" "${inputs[0]}")
  read -r b0 s0 < <(ticks)
  read -r tm mm < <(once "$bin" "${bands[@]}" --jobs "$copies" --output-dir "$work/many" \
    "${inputs[@]}")
  read -r b1 s1 < <(ticks)
  busy=$((busy + b1 - b0)) stolen=$((stolen + s1 - s0))
  ta=$(apart)
  echo "$t" >> "$work/one.txt"; echo "$tm" >> "$work/many.txt"
  awk -v a="$tm" -v b="$t" 'BEGIN { if (b > 0) print a / b }' >> "$work/ratio.txt"
  awk -v a="$ta" -v b="$t" 'BEGIN { if (b > 0) print a / b }' >> "$work/apart.txt"
  [ "$m" -gt "$onekb" ] && onekb=$m
  [ "$mm" -gt "$manykb" ] && manykb=$mm
done
cmp "$work/one/song0.wav" "$work/many/song0.wav" > /dev/null 2>&1 \
  || echo "note: the outputs differ (the date changed between the runs?)"

echo "kelva25-process: $bin; medians of $runs pairs of runs"
printf '%-24s %10s %22s\n' "run" "wall s" "largest process, kB"
printf '%-24s %10s %22s\n' "1 file, --jobs 1" "$(median < "$work/one.txt")" "$onekb"
printf '%-24s %10s %22s\n' "$copies files, --jobs $copies" "$(median < "$work/many.txt")" "$manykb"
printf 'ratio batch / one file: %.2f  (nproc %s; %s copies of %s s stereo 44100 Hz)\n' \
  "$(median < "$work/ratio.txt")" "$(nproc)" "$copies" "$seconds"
printf 'ratio %s separate runs side by side / one file: %.2f  (what this machine allows)\n' \
  "$copies" "$(median < "$work/apart.txt")"
awk -v b="$busy" -v s="$stolen" 'BEGIN { if (b + s > 0)
  printf "CPU taken by the hypervisor during the batch runs: %.0f%% of their CPU time\n", 100 * s / (b + s) }' 
