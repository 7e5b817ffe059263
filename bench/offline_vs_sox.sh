#!/usr/bin/env bash
# Times kelva25-process against sox on the same file and the same kind of
# work: three peaking bands and both shelves on stereo 44.1 kHz 16-bit audio.
# Runs both in pairs, one right after the other (KV_BENCH_RUNS pairs, 5 by
# default), and prints the median wall times, the median of the pairs' ratios
# (ours / sox; at most 1.0 means we are not slower) and the peak resident
# memory of both, for a long and a short file, so that memory growth with
# length shows.
#
#   bash bench/offline_vs_sox.sh [path-to-kelva25-process] [minutes] [short-seconds]
#
# Without a path it builds a release kelva25-process in build/bench.
set -euo pipefail
source "$(dirname "$0")/common.sh"
minutes=${2:-10}
short_seconds=${3:-30}
kv_bench_setup "${1:-}"

# The same settings for both: centre Hz, width Hz, gain dB; shelf corner and gain.
peaks=("120,80,-6" "1000,300,4" "5000,1500,-8")
high="6000,6"
low="200,5"
ours=(--quiet)
for p in "${peaks[@]}"; do ours+=(--peak "$p"); done
ours+=(--high-shelf "$high" --low-shelf "$low")
theirs=()
for p in "${peaks[@]}"; do
  IFS=, read -r f w g <<< "$p"
  theirs+=(equalizer "$f" "${w}h" "$g")
done
theirs+=(treble "${high#*,}" "${high%,*}" bass "${low#*,}" "${low%,*}")

bench() { # label seconds
  local label=$1 secs=$2 in="$work/in-$2.wav" om=0 sm=0 t m st
  sox -n -r 44100 -c 2 -b 16 "$in" synth "$secs" pinknoise pinknoise vol 0.3
  : > "$work/ours.txt"; : > "$work/sox.txt"; : > "$work/ratio.txt"
  for _ in $(seq "$runs"); do
    read -r t m < <(once "$bin" "${ours[@]}" "$in" "$work/ours.wav")
    read -r st sm1 < <(once sox -D "$in" "$work/sox.wav" "${theirs[@]}")
    echo "$t" >> "$work/ours.txt"; echo "$st" >> "$work/sox.txt"
    awk -v a="$t" -v b="$st" 'BEGIN { if (b > 0) print a / b }' >> "$work/ratio.txt"
    [ "$m" -gt "$om" ] && om=$m
    [ "$sm1" -gt "$sm" ] && sm=$sm1
  done
  local ot sot ratio
  ot=$(median < "$work/ours.txt"); sot=$(median < "$work/sox.txt")
  ratio=$(median < "$work/ratio.txt"); ratio=$(printf "%.3f" "${ratio:-0}")
  printf "%-10s %8s %10s %10s %7s %14s %14s\n" "$label" "$(du -m "$in" | cut -f1) MB" \
    "${ot} s" "${sot} s" "$ratio" "${om} kB" "${sm} kB"
  rm -f "$in" "$work/ours.wav" "$work/sox.wav"
}

echo "kelva25-process: $bin"
echo "sox: $(sox --version | head -1)"
echo "3 peaks + high and low shelf, stereo 44100 Hz 16-bit; medians of $runs pairs of runs"
printf "%-10s %8s %10s %10s %7s %14s %14s\n" file size ours sox ratio "ours peak RSS" "sox peak RSS"
bench "${minutes} min" $((minutes * 60))
bench "${short_seconds} s" "$short_seconds"
