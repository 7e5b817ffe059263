#!/usr/bin/env bash
# A manual check, not part of CI: plays a file through the main window's
# transport on an ALSA device that goes through a private PipeWire instance
# (pipewire, wireplumber, pipewire-pulse, with a null sink "kvsink"), records
# the sink's monitor and compares the recording with the file.
#
#   dbus-run-session -- scripts/try-sound-server.sh <build>/bin/shell_test_transport default
#   dbus-run-session -- scripts/try-sound-server.sh <build>/bin/shell_test_transport pulse
#
# KV_KEEP_RUN=1 keeps the run folder (logs, recording) and prints its path.
#
# "default" is PipeWire's ALSA plugin (pipewire-alsa makes it the default
# pcm); "pulse" is the ALSA pulse plugin (libasound2-plugins) talking to
# pipewire-pulse. Needs the Debian packages pipewire, pipewire-alsa,
# wireplumber, pipewire-pulse, sox and python3.
set -u
bin=$1 device=$2
for tool in pipewire wireplumber pipewire-pulse pw-cli pw-record sox python3; do
  command -v "$tool" >/dev/null || { echo "try-sound-server: $tool is not installed" >&2; exit 77; }
done
run=$(mktemp -d /tmp/kv_pw_XXXXXX)
chmod 700 "$run"
export XDG_RUNTIME_DIR=$run
pipewire >"$run/pipewire.log" 2>&1 & pw=$!
for _ in $(seq 100); do [ -S "$run/pipewire-0" ] && break; sleep 0.05; done
wireplumber >"$run/wireplumber.log" 2>&1 & wp=$!
pipewire-pulse >"$run/pipewire-pulse.log" 2>&1 & pp=$!
sleep 1.5
pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=kvsink media.class=Audio/Sink
  object.linger=true audio.position=[FL FR] audio.rate=44100 }' >/dev/null
sleep 1
sox -q -n -r 44100 -c 2 -b 16 "$run/in.wav" synth 1.5 sine 440 sine 660 vol 0.5
pw-record -P '{ stream.capture.sink=true }' --target kvsink --rate 44100 --channels 2 --format s16 \
  "$run/rec.wav" >"$run/record.log" 2>&1 & rec=$!
sleep 0.5
# The streams in the graph while the file plays.
( sleep 1.0; pw-cli ls Node | grep -E 'node.name|application.name|media.class' >"$run/nodes.txt" 2>&1 ) &
# The test program keeps its own XDG_RUNTIME_DIR: the clients find the
# servers through these.
PIPEWIRE_RUNTIME_DIR=$run PULSE_SERVER=unix:$run/pulse/native KELVARA_ALSA_DEVICES=pulse \
  KELVARA_TEST_SERVER_DEVICE=$device KELVARA_TEST_SERVER_FILE=$run/in.wav QT_QPA_PLATFORM=offscreen \
  "$bin" --gtest_filter='*DesktopSoundServer*' >"$run/test.log" 2>&1
result=$?
sleep 0.5
kill "$rec"; sleep 0.3
kill "$pp" "$wp" "$pw"; wait 2>/dev/null
grep -E '^\[ +(OK|FAILED|SKIPPED) +\]|Failure|modal: Kelvara' "$run/test.log"
echo "streams while playing:"; cat "$run/nodes.txt"
python3 - "$run/rec.wav" "$run/in.wav" <<'PY'
import array, math, sys, wave
def read(p):
    w = wave.open(p)
    return array.array('h', w.readframes(w.getnframes()))
rec, inp = read(sys.argv[1]), read(sys.argv[2])
frames = [i for i in range(len(rec) // 2) if rec[2 * i] or rec[2 * i + 1]]
if not frames:
    print("recording: silence"); sys.exit(1)
print("recording: %.3f s of sound (file: %.3f s)" % (len(frames) / 44100, len(inp) / 2 / 44100))
gaps = sum(1 for a, b in zip(frames, frames[1:]) if b - a > 220)
print("silent gaps over 5 ms inside the sound:", gaps)
f = next(i for i, v in enumerate(inp) if abs(v) > 100)
r = next(i for i, v in enumerate(rec) if abs(v) > 100)
best = min((max(abs(rec[o + i] - inp[i]) for i in range(0, min(len(inp), len(rec) - o, 20000), 7)), o)
           for o in range(max(0, r - f - 400), r - f + 400, 2))
o = best[1]
n = min(len(inp), len(rec) - o)
d = [rec[o + i] - inp[i] for i in range(n)]
rms = math.sqrt(sum(x * x for x in d) / n)
sig = math.sqrt(sum(inp[i] * inp[i] for i in range(n)) / n)
print("against the file: %d of %d samples equal, signal to difference %.1f dB" %
      (sum(1 for x in d if x == 0), n, 20 * math.log10(sig / rms) if rms else float('inf')))
PY
[ -n "${KV_KEEP_RUN:-}" ] && echo "kept: $run" || rm -rf "$run"
exit $result
