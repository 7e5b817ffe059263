#!/usr/bin/env bash
# Builds everything and runs every test, the way CI does:
#   1. the libFuzzer targets, each for a fixed time, under ASan and UBSan (clang);
#   2. the threaded tests (label "threads") under TSan;
#   3. every test under ASan and UBSan, warnings as errors, and before them
#      the Debian package built, installed, run and purged (as root).
# Exits non-zero when anything fails; the last lines are CTest's summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh

jobs=$(nproc)
fuzz_seconds=${KV_FUZZ_SECONDS:-60}
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"
export QT_QPA_PLATFORM=offscreen
# The tests that start system services of their own (a private system bus
# with polkitd and rtkit-daemon, a private PipeWire) fail rather than skip
# when something they need is missing: install-deps has put it here.
export KELVARA_TEST_REQUIRE_SERVICES=1

# The sanitizer builds use -O1 and line tables only (-g1): what the
# sanitizers' own guides advise, about half the compile time of -O2 -g on the
# two cores CI has, with every stack trace still naming file and line. The
# tests' own sources are compiled at -O0 (KV_TEST_CXX_FLAGS): instrumented,
# that halves their compile time, while the code under test keeps -O1.
# A compiler cache, where the machine has one, shares objects between build
# folders and checkouts; CI's fresh machine has none and builds plainly.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DKV_TEST_CXX_FLAGS=-O0 \
    "$@" > "$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
}

mkdir -p build

echo "== fuzz: build (clang, ASan+UBSan)"
configure build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKV_FUZZ=ON \
  -DKV_WITH_QT=OFF -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF -DKV_SANITIZE=address,undefined
if [ -s build/fuzz/fuzz-targets.txt ]; then
  cmake --build build/fuzz -j "$jobs" --target $(cut -d' ' -f1 build/fuzz/fuzz-targets.txt)
  # The targets run side by side; each runs for the same fixed time.
  pids=()
  names=()
  while read -r name corpus; do
    work=build/fuzz/run-$name
    rm -rf "$work" && mkdir -p "$work/corpus" && cp -r "$corpus/." "$work/corpus/"
    echo "== fuzz: $name for ${fuzz_seconds}s"
    (cd "$work" && exec ../bin/"$name" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
      corpus > log.txt 2>&1) &
    pids+=($!)
    names+=("$name")
  done < build/fuzz/fuzz-targets.txt
  failed=0
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      failed=1
      echo "== fuzz: ${names[$i]} FAILED"
      tail -n 60 "build/fuzz/run-${names[$i]}/log.txt"
    else
      echo "== fuzz: ${names[$i]} passed: $(grep -E '^stat::number_of_executed_units' "build/fuzz/run-${names[$i]}/log.txt")"
    fi
  done
  [ "$failed" -eq 0 ] || exit 1
else
  echo "no fuzz targets"
fi

echo "== tsan: build and run the threaded tests"
configure build/tsan -DKV_SANITIZE=thread -DKV_BUILD_BENCH=OFF
# Only the programs of the threaded tests (and what they depend on).
cmake --build build/tsan -j "$jobs" --target $(cat build/tsan/threads-targets.txt)
(cd build/tsan && ctest -L threads --output-on-failure -j "$jobs" --timeout 300 --no-tests=error)

echo "== asan+ubsan: build (warnings as errors) and run every test"
configure build/asan -DKV_SANITIZE=address,undefined -DKV_WERROR=ON
cmake --build build/asan -j "$jobs"

# The Debian package, installed and purged system-wide: CI's machine runs as
# root; elsewhere the step says it was left out.
if [ "$(id -u)" -eq 0 ]; then
  echo "== deb: build, install, run and purge the package"
  bash packaging/tests/deb_test.sh "$root/build/asan/bin/kelva25-process"
else
  echo "== deb: left out (installing the package needs root)"
fi

cd build/asan
ctest --output-on-failure -j "$jobs" --timeout 300
