#!/usr/bin/env bash
# Makes a short demo WAV with sox in a temporary folder, equalises it with
# kelva25-process (a plain run and a normalising run) and prints what it did.
#
#   bash scripts/demo.sh <path-to-kelva25-process>
set -euo pipefail
bin=${1:?usage: bash scripts/demo.sh <path-to-kelva25-process>}
[ -x "$bin" ] || { echo "demo: $bin is not an executable"; exit 1; }
command -v sox > /dev/null || { echo "demo: sox is missing (apt-get install sox)"; exit 1; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/kelvara-demo.XXXXXX")
in="$dir/demo.wav"
plain="$dir/demo-eq.wav"
norm="$dir/demo-eq-normalized.wav"

# Five seconds of stereo: a chord over pink noise, 44100 Hz, 16 bits.
sox -n -r 44100 -c 2 -b 16 "$in" synth 5 sine 110 sine 440 pinknoise \
  remix 1,3 2,3 vol 0.25 fade 0.1 5 0.3

peak() { sox "$1" -n stat 2>&1 | awk '/Maximum amplitude/ { max = $3 } /Minimum amplitude/ { min = -$3 }
  END { p = (max > min ? max : min); printf "%.1f dBFS", (p > 0 ? 20 * log(p) / log(10) : -999) }'; }
facts() { printf "%s: %s ch, %s Hz, %s samples, peak %s\n" "$(basename "$1")" \
  "$(sox --i -c "$1")" "$(sox --i -r "$1")" "$(sox --i -s "$1")" "$(peak "$1")"; }

bands=(--peak 110,60,-9 --peak 440,200,6,0 --peak 3000,1500,4
       --high-shelf 8000,3 --low-shelf 150,-4)

echo "Kelvara demo in $dir"
facts "$in"
echo
echo "1. Plain run: three parametric bands, both shelves, volume -2 dB"
echo "   $(basename "$bin") ${bands[*]} --volume -2 --engineer Demo demo.wav demo-eq.wav"
"$bin" --quiet "${bands[@]}" --volume -2 --engineer Demo "$in" "$plain"
echo "   exit code $?"
facts "$plain"
echo
echo "2. Normalising run: the same bands, peak at -1 dB"
echo "   $(basename "$bin") ${bands[*]} --normalize -1 demo.wav demo-eq-normalized.wav"
"$bin" --quiet "${bands[@]}" --normalize -1 "$in" "$norm"
echo "   exit code $?"
facts "$norm"
echo
echo "The processed files carry an INFO chunk:"
strings -n 4 "$plain" | grep -E 'KELVARA|^[0-9]{2}-[0-9]{2}-[0-9]{4}$|^Demo$' | sed 's/^/   /' || true
echo
echo "Listen with: play '$plain'   (the files stay in $dir)"
