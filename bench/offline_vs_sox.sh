#!/usr/bin/env bash
# Times kelva25-process against sox on the same file and the same kind of
# work: three peaking bands and both shelves on stereo 44.1 kHz 16-bit audio.
# Prints each run's best wall time of several, the ratio (ours / sox; at most
# 1.0 means we are not slower) and the peak resident memory of both, for a
# long and a short file, so that memory growth with length shows.
#
#   bash bench/offline_vs_sox.sh [path-to-kelva25-process] [minutes] [short-seconds]
#
# Without a path it builds a release kelva25-process in build/bench.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-}
minutes=${2:-10}
short_seconds=${3:-30}
runs=${KV_BENCH_RUNS:-3}

if [ -z "$bin" ]; then
  cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF -DKV_WITH_QT=OFF > /dev/null
  cmake --build "$root/build/bench" --target kelva25-process > /dev/null
  bin="$root/build/bench/bin/kelva25-process"
fi
command -v sox > /dev/null || { echo "sox is missing (apt-get install sox)"; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install time)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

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

# best wall seconds and peak kB of `runs` runs: prints "seconds kb"
measure() {
  local best="" kb=0 t m
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" > /dev/null 2> "$work/err.txt" \
      || { cat "$work/err.txt"; exit 1; }
    read -r t m < "$work/time.txt"
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
    [ "$m" -gt "$kb" ] && kb=$m
  done
  echo "$best $kb"
}

bench() { # label seconds
  local label=$1 secs=$2 in="$work/in-$2.wav"
  sox -n -r 44100 -c 2 -b 16 "$in" synth "$secs" pinknoise pinknoise vol 0.3
  read -r ot om < <(measure "$bin" "${ours[@]}" "$in" "$work/ours.wav")
  read -r st sm < <(measure sox -D "$in" "$work/sox.wav" "${theirs[@]}")
  local ratio
  ratio=$(awk -v a="$ot" -v b="$st" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')
  printf "%-10s %8s %10s %10s %7s %14s %14s\n" "$label" "$(du -m "$in" | cut -f1) MB" \
    "${ot} s" "${st} s" "$ratio" "${om} kB" "${sm} kB"
  rm -f "$in" "$work/ours.wav" "$work/sox.wav"
}

echo "kelva25-process: $bin"
echo "sox: $(sox --version | head -1)"
echo "3 peaks + high and low shelf, stereo 44100 Hz 16-bit, best of $runs runs"
printf "%-10s %8s %10s %10s %7s %14s %14s\n" file size ours sox ratio "ours peak RSS" "sox peak RSS"
bench "${minutes} min" $((minutes * 60))
bench "${short_seconds} s" "$short_seconds"
