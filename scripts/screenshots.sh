#!/usr/bin/env bash
# Takes the pictures of the windows that a person looks at (main window,
# menu, splash, monitor, preferences, file information, process dialog,
# progress window, the main window while a file plays): the tests of the
# suite "Screenshots", which CTest leaves out.
#   scripts/screenshots.sh [BUILD_DIR [OUTPUT_DIR]]
# BUILD_DIR defaults to build/dev (built first), OUTPUT_DIR to BUILD_DIR/screenshots.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/dev}
out=${2:-$build/screenshots}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja > /dev/null
fi
cmake --build "$build"
mkdir -p "$out"
export KV_TEST_OUTPUT=$out QT_QPA_PLATFORM=offscreen
# Every test program with a Screenshots test, from its own folder as CTest runs it.
find "$build" -type f -perm -u+x -name '*test*' -not -path '*/CMakeFiles/*' | sort | while read -r bin; do
  "$bin" --gtest_list_tests --gtest_filter='Screenshots.*' 2>/dev/null | grep -q '^Screenshots\.' || continue
  echo "== $(basename "$bin")"
  (cd "$(dirname "$bin")" && "$bin" --gtest_filter='Screenshots.*' --gtest_brief=1)
done
ls -1 "$out"/*.png
