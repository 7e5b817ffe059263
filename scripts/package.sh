#!/usr/bin/env bash
# Builds a Release tree for /usr and writes the Debian package
# build/package/kelvara_<version>_<arch>.deb (CPack's DEB generator over the
# install rules; dependencies from dpkg-shlibdeps). Prints the package's path
# on its last line.
#   bash scripts/package.sh            (KV_PACKAGE_JOBS sets the build's jobs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh >&2

tree=build/package-tree
# Debian's hardening flags (stack protector, fortified functions, full RELRO
# with immediate binding), as a package built by dpkg-buildpackage gets them;
# none of them changes the arithmetic. Debug information is left out, since
# the package is stripped.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() { dpkg-buildflags --get "$1" | sed -e 's/\(^\| \)-g\( \|$\)/ /g'; }
export CFLAGS="$(flags CFLAGS) $(flags CPPFLAGS)"
export CXXFLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)"
export LDFLAGS="$(flags LDFLAGS)"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
rm -rf "$tree"
# -O2, as Debian builds its packages (Release would add -O3); the results
# are the same bit for bit, since no flag here allows reassociation or fused
# multiply-adds.
cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
  -DCMAKE_C_FLAGS_RELEASE="-DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-DNDEBUG" \
  -DCMAKE_INSTALL_PREFIX=/usr -DKV_PACKAGE_DEB=ON -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF >&2
cmake --build "$tree" -j "${KV_PACKAGE_JOBS:-$(nproc)}" >&2
rm -f build/package/kelvara_*.deb
(cd "$tree" && cpack -G DEB -B "$root/build/package") >&2
deb=$(ls "$root"/build/package/kelvara_*.deb)
echo "$deb"
