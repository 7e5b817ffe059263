#!/usr/bin/env bash
# The engine, the drawing libraries and the surface layer need Qt Gui at most:
# neither their own entries (readelf -d) nor anything they load in turn (ldd)
# may be Qt Widgets. Arguments: the shared libraries to check.
set -euo pipefail
status=0
for lib in "$@"; do
  [ -f "$lib" ] || { echo "FAIL: $lib is missing"; status=1; continue; }
  if readelf -d "$lib" | grep -q 'NEEDED.*Qt6Widgets'; then
    echo "FAIL: $lib names Qt Widgets"; status=1
  fi
  if ldd "$lib" | grep -q 'libQt6Widgets'; then
    echo "FAIL: $lib loads Qt Widgets through:"; ldd "$lib" | grep -E 'kv_|eq|fittings' || true; status=1
  fi
  readelf -d "$lib" | grep -q 'NEEDED.*libQt6Gui\|NEEDED.*libkv_surface' || { echo "FAIL: $lib is not the library it should be"; status=1; }
done
[ "$status" -eq 0 ] && echo "no Qt Widgets under: $*"
exit "$status"
