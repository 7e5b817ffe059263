#!/usr/bin/env bash
# Times kelva25-process --scan (the headroom and both signals' loudness,
# integrated, range and true peak, in one pass) against a plain run of the
# same bands over the same file. Runs both in pairs, one right after the
# other (KV_BENCH_RUNS pairs, 5 by default), and prints the median wall times,
# the median of the pairs' ratios (scan / plain), the scan's CPU time and the
# peak resident memory of both, with the load average beside them.
#
#   bash bench/scan_vs_plain.sh [path-to-kelva25-process] [minutes]
#
# Without a path it builds a release kelva25-process in build/bench.
set -euo pipefail
source "$(dirname "$0")/common.sh"
minutes=${2:-10}
kv_bench_setup "${1:-}"

bands=(--peak 120,80,-6 --peak 1000,300,4 --peak 5000,1500,-8 --high-shelf 6000,6 --low-shelf 200,5)
in="$work/in.wav"
sox -n -r 44100 -c 2 -b 16 "$in" synth $((minutes * 60)) pinknoise pinknoise vol 0.3
: > "$work/plain.txt"; : > "$work/scan.txt"; : > "$work/ratio.txt"; : > "$work/cpu.txt"
pm=0 sm=0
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
echo "kelva25-process: $bin"
echo "5 bands, stereo 44100 Hz 16-bit, ${minutes} min; medians of $runs pairs; cores $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%10s %10s %7s %12s %14s %14s\n" plain scan ratio "scan CPU" "plain peak RSS" "scan peak RSS"
printf "%10s %10s %7s %12s %14s %14s\n" "$(median < "$work/plain.txt") s" "$(median < "$work/scan.txt") s" \
  "$(printf "%.2f" "$(median < "$work/ratio.txt")")" "$(median < "$work/cpu.txt") s" "${pm} kB" "${sm} kB"
