#!/usr/bin/env bash
# Installs a build into a temporary prefix, and once more through DESTDIR, and
# checks what a packager and a user get: every file in its place, the desktop
# entry, the metainfo and the manual pages valid, the icon's PNG sizes, and the
# installed programs running from the prefix with their own libraries.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
work=$(mktemp -d /tmp/kv_install_XXXXXX)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/start_installed.sh"
fail() { echo "install test: $*" >&2; exit 1; }

libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
[ -n "$libdir" ] || fail "no CMAKE_INSTALL_LIBDIR in $build/CMakeCache.txt"

check_tree() { # root of an installed tree
  local root=$1
  local files=(
    bin/kelva25 bin/kelva25-process
    "$libdir/kelvara/libeqcalc25.so" "$libdir/kelvara/libeqplot20.so" "$libdir/kelvara/libeqplay25.so"
    "$libdir/kelvara/libfittings.so" "$libdir/kelvara/libkv_surface.so" "$libdir/kelvara/libkv_surface_widgets.so"
    share/kelvara/kelva25.html
    share/applications/kelva25.desktop
    share/metainfo/org.kelvara.kelva25.metainfo.xml
    share/icons/hicolor/scalable/apps/kelva25.svg
    share/man/man1/kelva25.1 share/man/man1/kelva25-process.1
  )
  for size in 16 22 24 32 48 64 128 256; do files+=("share/icons/hicolor/${size}x${size}/apps/kelva25.png"); done
  for f in "${files[@]}"; do [ -f "$root/$f" ] || fail "$root/$f is missing"; done
  # Nothing of ours in the public library folder, no help among the programs.
  [ ! -e "$root/$libdir/libeqcalc25.so" ] || fail "a library in the public folder"
  [ ! -e "$root/bin/kelva25.html" ] || fail "the help among the programs"
  # Each PNG is as large as its folder says (width and height from IHDR).
  for size in 16 22 24 32 48 64 128 256; do
    local png="$root/share/icons/hicolor/${size}x${size}/apps/kelva25.png"
    read -r w0 w1 w2 w3 h0 h1 h2 h3 < <(od -An -tu1 -j16 -N8 "$png")
    [ $(((w0 << 24) | (w1 << 16) | (w2 << 8) | w3)) -eq "$size" ] || fail "$png is not $size wide"
    [ $(((h0 << 24) | (h1 << 16) | (h2 << 8) | h3)) -eq "$size" ] || fail "$png is not $size high"
  done
}

# The programs load our libraries from the prefix, never from the build tree.
check_libraries() { # program, prefix root
  local out
  out=$(env -u LD_LIBRARY_PATH ldd "$1")
  ! grep -q "not found" <<<"$out" || fail "$1: $out"
  for lib in $(grep -oE 'lib(eqcalc25|eqplot20|eqplay25|fittings|kv_surface|kv_surface_widgets)\.so => [^ ]+' <<<"$out" | awk '{print $3}'); do
    case "$lib" in "$2"/*) ;; *) fail "$1 loads $lib from outside $2" ;; esac
  done
}

echo "== install into a prefix"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log"; fail "install failed"; }
check_tree "$prefix"

desktop-file-validate "$prefix/share/applications/kelva25.desktop" || fail "desktop entry"
grep -qx 'Exec=kelva25 %f' "$prefix/share/applications/kelva25.desktop" || fail "Exec line"
grep -qx 'Categories=AudioVideo;Audio;AudioVideoEditing;' "$prefix/share/applications/kelva25.desktop" || fail "categories"
grep -qx 'MimeType=audio/x-wav;audio/vnd.wave;' "$prefix/share/applications/kelva25.desktop" || fail "MIME types"
appstreamcli validate --no-net "$prefix/share/metainfo/org.kelvara.kelva25.metainfo.xml" || fail "metainfo"
for page in kelva25 kelva25-process; do
  warnings=$(groff -man -ww -z "$prefix/share/man/man1/$page.1" 2>&1)
  [ -z "$warnings" ] || fail "$page.1: $warnings"
done

check_libraries "$prefix/bin/kelva25-process" "$prefix"
check_libraries "$prefix/bin/kelva25" "$prefix"
[ "$("$prefix/bin/kelva25-process" --version)" = "kelva25-process $(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")" ] \
  || fail "kelva25-process --version: $("$prefix/bin/kelva25-process" --version)"
"$prefix/bin/kelva25" --version | grep -q '^kelva25 ' || fail "kelva25 --version"

echo "== the installed kelva25-process equalises a file"
sox -n -r 44100 -b 16 -c 2 "$work/in.wav" synth 0.2 sine 1000 vol 0.5
"$prefix/bin/kelva25-process" --quiet --peak 1000,300,-6 "$work/in.wav" "$work/out.wav" || fail "kelva25-process run"
[ -s "$work/out.wav" ] || fail "no output written"

echo "== the installed kelva25 starts, finds its help and ends"
start_installed_kelva25 "$prefix/bin/kelva25" "$prefix/share/kelvara/kelva25.html" "$work"

echo "== install through DESTDIR"
stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix /opt/kelvara-test > "$work/destdir.log" || { cat "$work/destdir.log"; fail "DESTDIR install failed"; }
[ ! -e /opt/kelvara-test ] || fail "DESTDIR was not honoured"
check_tree "$stage/opt/kelvara-test"
check_libraries "$stage/opt/kelvara-test/bin/kelva25-process" "$stage/opt/kelvara-test"
"$stage/opt/kelvara-test/bin/kelva25-process" --version > /dev/null || fail "staged kelva25-process"
echo "install test: passed"
