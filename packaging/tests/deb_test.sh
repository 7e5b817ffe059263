#!/usr/bin/env bash
# The Debian package as a user meets it: build it, install it with apt-get,
# run the installed programs (an equalisation that must equal the build
# tree's byte for byte, and the program started offscreen), then purge it and
# check that nothing of it is left. Installs system-wide, so it runs as root
# only (CI's machine), never from CTest.
#   deb_test.sh REFERENCE_KELVA25_PROCESS
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
reference=$1
. "$(dirname "$0")/start_installed.sh"
fail() { echo "deb test: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root (it installs the package system-wide)"
[ -x "$reference" ] || fail "no reference program at $reference"
if dpkg-query -W -f='${Status}' kelvara 2>/dev/null | grep -q 'install ok installed'; then
  fail "kelvara is installed already; remove it first (apt-get purge kelvara)"
fi
work=$(mktemp -d /tmp/kv_deb_XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "== deb: build the package"
deb=$(bash "$root/scripts/package.sh" 2> "$work/package.log" | tail -n 1) \
  || { tail -n 40 "$work/package.log"; fail "package build failed"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$root/build/package-tree/CMakeCache.txt")
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "kelvara_${version}_${arch}.deb" ] || fail "package named $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Section)" = sound ] || fail "section $(dpkg-deb -f "$deb" Section)"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "no Qt dependency: $(dpkg-deb -f "$deb" Depends)"
# Every file below /usr; no maintainer script (the desktop and icon caches are
# refreshed by their own packages' triggers).
dpkg-deb -c "$deb" | awk '{print $6}' > "$work/contents"
! grep -v -E '^\./(usr/.*)?$' "$work/contents" || fail "files outside /usr"
dpkg-deb -e "$deb" "$work/control"
for script in preinst postinst prerm postrm; do
  [ ! -e "$work/control/$script" ] || fail "maintainer script $script"
done
libdir=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/kelvara
for f in usr/bin/kelva25 usr/bin/kelva25-process "$libdir/libeqcalc25.so" usr/share/kelvara/kelva25.html \
         usr/share/man/man1/kelva25.1.gz usr/share/man/man1/kelva25-process.1.gz \
         usr/share/doc/kelvara/copyright usr/share/doc/kelvara/changelog.gz \
         usr/share/applications/kelva25.desktop usr/share/metainfo/org.kelvara.kelva25.metainfo.xml; do
  grep -qxF "./$f" "$work/contents" || fail "$f is not in the package"
done
if command -v lintian > /dev/null; then
  lintian --fail-on error,warning "$deb" 2>&1 | grep -v 'running with root privileges' || true
  lintian --fail-on error,warning "$deb" > /dev/null 2>&1 || fail "lintian reports errors or warnings"
fi

echo "== deb: install with apt-get"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" > "$work/install.log" 2>&1 \
  || { cat "$work/install.log"; fail "apt-get install failed"; }
trap 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq kelvara > /dev/null 2>&1 || true; rm -rf "$work"' EXIT
[ "$(command -v kelva25-process)" = /usr/bin/kelva25-process ] || fail "kelva25-process is not /usr/bin's"
[ "$(env -u LD_LIBRARY_PATH /usr/bin/kelva25-process --version)" = "kelva25-process $version" ] \
  || fail "installed --version: $(/usr/bin/kelva25-process --version)"
! env -u LD_LIBRARY_PATH ldd /usr/bin/kelva25 | grep -q 'not found' || fail "kelva25 misses a library"

echo "== deb: the installed kelva25-process writes what the build tree writes"
sox -n -r 44100 -b 16 -c 2 "$work/in.wav" synth 0.5 pinknoise vol 0.3
opts=(--quiet --peak 1000,300,-6 --peak 3000,1000,4,0 --low-shelf 120,3 --high-shelf 9000,-4 --volume -1.5)
env -u LD_LIBRARY_PATH /usr/bin/kelva25-process "${opts[@]}" "$work/in.wav" "$work/installed.wav" || fail "installed run"
"$reference" "${opts[@]}" "$work/in.wav" "$work/reference.wav" || fail "reference run"
cmp "$work/installed.wav" "$work/reference.wav" || fail "the installed program's output differs"

echo "== deb: the installed kelva25 starts offscreen and ends"
start_installed_kelva25 /usr/bin/kelva25 /usr/share/kelvara/kelva25.html "$work"

echo "== deb: purge leaves nothing"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq kelvara > "$work/purge.log" 2>&1 \
  || { cat "$work/purge.log"; fail "apt-get purge failed"; }
! dpkg-query -W -f='${Status}' kelvara 2>/dev/null | grep -q 'installed' || fail "still installed"
while read -r path; do
  path=${path#.}
  case "$path" in */) continue ;; esac  # folders: the shared ones stay, ours are checked below
  case "$path" in /usr/bin/*|/usr/lib/*/kelvara/*|/usr/share/kelvara/*|/usr/share/doc/kelvara/*|\
                  /usr/share/man/man1/kelva25*|*/kelva25.desktop|*/kelva25.png|*/kelva25.svg|*/org.kelvara.*)
    [ ! -e "$path" ] || fail "$path is left after purge" ;;
  esac
done < "$work/contents"
for d in "/$libdir" /usr/share/kelvara /usr/share/doc/kelvara; do
  [ ! -e "$d" ] || fail "$d is left after purge"
done
echo "deb test: passed"
