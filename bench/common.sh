# Shared by the benchmark scripts: `kv_bench_setup [path]` sets $bin (a given
# kelva25-process, else a release build in build/bench) and $work (a folder
# removed at exit) and checks for sox and /usr/bin/time; `measure CMD...`
# prints "best-wall-seconds largest-peak-kB" of $runs runs.
kv_bench_setup() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  bin=${1:-}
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
}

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
