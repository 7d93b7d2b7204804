#!/usr/bin/env bash
# Builds the Debian package from a Release build in build-package/ and checks
# it (scripts/check-package.sh). The package is left in build-package/ as
# camedit_<version>_<arch>.deb; install it with
#   cd build-package && sudo apt install ./camedit_*.deb
# JOBS=N builds with at most N compilers at once (all CPUs by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${PACKAGE_BUILD_DIR:-$root/build-package}
WITH_PACKAGE=1 "$root/scripts/setup.sh"

# Debian's own compiler and linker flags with every hardening feature
# (fortified functions, stack protector, read-only relocations, immediate
# binding), as lintian expects of a package.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

# The package holds the programs and the installed files, not the tests:
# build what is installed, and let cpack's install step build nothing more.
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCAMEDIT_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$dir" -j"${JOBS:-$(nproc)}" --target camedit camedit-cli cams_package_docs

rm -f "$dir"/camedit_*.deb
(cd "$dir" && cpack -G DEB)
deb=$(ls "$dir"/camedit_*.deb)
echo "Package: $deb"
"$root/scripts/check-package.sh" "$deb"
