# For the benchmark scripts: `kv_bench_setup [path]` sets $bin (a given
# kelva25-process, else a release build in build/bench), $runs and $work (a
# folder removed at exit) and checks for sox and /usr/bin/time; `once CMD...`
# prints "seconds kB" of one run (wall time to the microsecond, peak RSS of
# the largest process); `median` reads numbers, one a line, and prints theirs.
kv_bench_setup() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  bin=${1:-}
  runs=${KV_BENCH_RUNS:-5}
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
}

once() {
  local t0=$EPOCHREALTIME t1
  /usr/bin/time -f "%M" -o "$work/time.txt" "$@" > /dev/null 2> "$work/err.txt" \
    || { cat "$work/err.txt"; exit 1; }
  t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" -v m="$(cat "$work/time.txt")" 'BEGIN { printf "%.3f %d\n", b - a, m }'
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
