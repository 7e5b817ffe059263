#!/usr/bin/env bash
# Times kelva25-process --scan (the headroom and both signals' loudness,
# integrated, range and true peak, in one pass) against a plain run of the
# same bands over the same file. Runs both in pairs, one right after the
# other (KV_BENCH_RUNS pairs, 5 by default), and prints the median wall times,
# the median of the pairs' ratios (scan / plain), the scan's CPU time and the
# peak resident memory of both, with the load average and the share of the
# machine's CPU time its host stole during the runs (on a virtual machine the
# scan's threads lose that share, the plain run much less).
#
#   bash bench/scan_vs_plain.sh [path-to-kelva25-process] [minutes]
#
# Without a path it builds a release kelva25-process in build/bench. Run it
# under `taskset -c 0-3` for a machine of four cores: the scan's meters take
# as many threads as the cores it may use. With KV_EBUR128_ALONE set to a
# bench_ebur128_alone (a bench build's), it also times libebur128 alone on
# the same file, on one core: the least CPU time the figures need.
set -euo pipefail
source "$(dirname "$0")/common.sh"
minutes=${2:-10}
kv_bench_setup "${1:-}"

bands=(--peak 120,80,-6 --peak 1000,300,4 --peak 5000,1500,-8 --high-shelf 6000,6 --low-shelf 200,5)
in="$work/in.wav"
sox -n -r 44100 -c 2 -b 16 "$in" synth $((minutes * 60)) pinknoise pinknoise vol 0.3
: > "$work/plain.txt"; : > "$work/scan.txt"; : > "$work/ratio.txt"; : > "$work/cpu.txt"
pm=0 sm=0
steal0=$(awk '/^cpu / { print $9, $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9 }' /proc/stat)
for _ in $(seq "$runs"); do
  read -r t m < <(once "$bin" --quiet "${bands[@]}" "$in" "$work/out.wav")
  read -r st sm1 < <(once "$bin" --scan "${bands[@]}" "$in")
  /usr/bin/time -f "%U %S" -o "$work/cpu1.txt" "$bin" --scan "${bands[@]}" "$in" > /dev/null
  awk '{ print $1 + $2 }' "$work/cpu1.txt" >> "$work/cpu.txt"
  echo "$t" >> "$work/plain.txt"; echo "$st" >> "$work/scan.txt"
  awk -v a="$st" -v b="$t" 'BEGIN { if (b > 0) print a / b }' >> "$work/ratio.txt"
  [ "$m" -gt "$pm" ] && pm=$m
  [ "$sm1" -gt "$sm" ] && sm=$sm1
done
steal=$(awk -v a="$steal0" 'BEGIN { split(a, s0, " ") } /^cpu / {
  t = $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9; printf "%.0f", (t > s0[2] ? 100 * ($9 - s0[1]) / (t - s0[2]) : 0) }' /proc/stat)
echo "kelva25-process: $bin"
echo "5 bands, stereo 44100 Hz 16-bit, ${minutes} min; medians of $runs pairs; cores $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg), steal ${steal} %"
printf "%10s %10s %7s %12s %14s %14s\n" plain scan ratio "scan CPU" "plain peak RSS" "scan peak RSS"
printf "%10s %10s %7s %12s %14s %14s\n" "$(median < "$work/plain.txt") s" "$(median < "$work/scan.txt") s" \
  "$(printf "%.2f" "$(median < "$work/ratio.txt")")" "$(median < "$work/cpu.txt") s" "${pm} kB" "${sm} kB"
if [ -n "${KV_EBUR128_ALONE:-}" ]; then
  core=$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')  # the first core this bench may use
  echo "plain run $(median < "$work/plain.txt") s (median wall); libebur128 alone on core $core:"
  taskset -c "$core" "$KV_EBUR128_ALONE" "$in"
fi
