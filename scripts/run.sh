#!/usr/bin/env bash
# Installs what is missing, builds a release build and starts Kelvara.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mkdir -p build
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF > build/release.configure.log 2>&1 \
  || { cat build/release.configure.log; exit 1; }
cmake --build build/release -j "$(nproc)"
if [ -x build/release/bin/kelva25 ]; then
  exec build/release/bin/kelva25 "$@"
elif [ -x build/release/bin/kelva25-process ]; then
  bash scripts/demo.sh build/release/bin/kelva25-process
else
  echo "Kelvara's libraries are built in build/release/bin; the program itself is not there yet."
fi
