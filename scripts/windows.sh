#!/usr/bin/env bash
# Builds the editor for 64-bit Windows on Debian 12 and packs it for players:
#   1. installs the cross compilers, Wine and the tools below from Debian;
#   2. cross-builds a static Qt from Debian's own qt6-base source, once, into
#      CAMEDIT_WINDOWS_QT (by default in the user's cache), reused after;
#   3. configures and builds the project with scripts/windows/mingw-w64.cmake
#      in BUILD_DIR (build-windows), and runs its tests under Wine (ctest);
#   4. packs camedit-<version>-windows-x86_64.zip in BUILD_DIR: the two
#      programs, their manual pages as text and a README, after checking that
#      each program needs no DLL that Windows does not have;
#   5. makes camedit-<version>-windows-x86_64-setup.exe beside it (NSIS),
#      installs and removes it in a fresh Wine prefix and checks both.
# The Qt build is the long part, once: some 5 minutes with 12 jobs, 22 on two
# cores, 100 MB installed (2 GB more while it builds).
# JOBS=N builds with at most N compilers at once (all CPUs by default).
# Run as root, or as a user who may use sudo (only apt-get install needs it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
here=$root/scripts/windows
dir=$(realpath -m "${BUILD_DIR:-$root/build-windows}")
jobs=${JOBS:-$(nproc)}
say() { echo "windows.sh: $*"; }

# --- 1. Packages -----------------------------------------------------------
# qt6-base-dev-tools and qt6-base-dev: the host's moc, rcc, uic and their
# CMake packages, which a cross-built Qt uses instead of building its own
# (QT_HOST_PATH). qt6-translations-l10n: Qt's Russian texts, built into
# the programs.
packages=(
  cmake ninja-build dpkg-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  binutils-mingw-w64-x86-64
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n
  wine wine64 xvfb fonts-dejavu-core fonts-wine
  zip groff-base xz-utils icoutils nsis
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo=()
if [ "$(id -u)" != 0 ]; then
  sudo=(sudo)
fi
if [ ${#missing[@]} -gt 0 ]; then
  if [ ${#sudo[@]} -gt 0 ] && ! command -v sudo >/dev/null; then
    echo "Нужны права root для установки: ${missing[*]}" >&2
    exit 1
  fi
  say "installing ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# --- 2. Static Qt for Windows ------------------------------------------------
# The same Qt release as the host tools: a cross-built Qt accepts only host
# tools of its own version.
qt_source_version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev-tools)
qt_version=${qt_source_version%%[+~-]*}
qt=$(realpath -m "${CAMEDIT_WINDOWS_QT:-${XDG_CACHE_HOME:-$HOME/.cache}/camedit/qt-$qt_version-mingw-w64-static}")
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
host_cmake=/usr/lib/$multiarch/cmake

# Only what the editor and its tests use: Core, Gui, Widgets, Test, the
# Windows platform plugin and the offscreen one (tests run headless), with
# Qt's bundled libraries, so that the programs need nothing but Windows.
qt_configure=(
  -release -static
  -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32-
  -qt-host-path /usr
  -nomake examples -nomake tests -nomake benchmarks
  -qt-zlib -qt-pcre -qt-libpng -qt-freetype -qt-harfbuzz
  -no-libjpeg -no-gif -no-ico
  -no-opengl -no-vulkan -no-dbus -no-icu -no-zstd
  -no-feature-network -no-feature-sql -no-feature-xml -no-feature-printsupport
  -no-feature-concurrent -no-feature-direct2d
  # Debian's source has no src/3rdparty/wintab, which tablet events need.
  -no-feature-tabletevent
  # With DirectWrite 3 the static Windows plugin refers to a font database
  # class that is not built: every Widgets program would fail to link.
  -no-feature-directwrite3
  -cmake-generator Ninja
)
stamp=$qt/.camedit-qt-build
stamp_text="qt6-base $qt_source_version: ${qt_configure[*]}"

building=$qt/.camedit-qt-building
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$stamp_text" ]; then
  say "Qt $qt_version for Windows: $qt"
else
  # Made anew only where this script made it (an older build, or one cut
  # short): a folder named by mistake is never emptied.
  if [ -e "$qt" ] && [ ! -e "$stamp" ] && [ ! -e "$building" ] && [ -n "$(ls -A "$qt")" ]; then
    echo "windows.sh: $qt holds something else than a Qt built here; name another CAMEDIT_WINDOWS_QT" >&2
    exit 1
  fi
  work=$qt.work
  log=$work/qt-build.log
  rm -rf "$work"
  mkdir -p "$work/apt/lists/partial" "$work/apt/sources.list.d" "$work/apt/cache" "$work/src" "$work/build"

  # Debian's source packages, from the archives the machine already uses,
  # through a private source list and package lists: the machine's own apt
  # configuration stays as it is.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
      {
        types = ""; uris = ""; enabled = 1
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Types:/) types = $i
          if ($i ~ /^URIs:/) uris = tolower($i)
          if ($i ~ /^Enabled:[ \t]*no/) enabled = 0
        }
        if (!enabled || types !~ /[ \t]deb([ \t]|$)/ || uris !~ /debian/) next
        for (i = 1; i <= NF; i++)
          if ($i ~ /^Types:/) print "Types: deb-src"
          else if ($i !~ /^#/) print $i
        print ""
      }' "$f"
  done > "$work/apt/sources.list.d/camedit-src.sources"
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk 'tolower($0) ~ /debian/ && sub(/^[ \t]*deb[ \t]/, "deb-src ")' > "$work/apt/sources.list" || true
  if [ ! -s "$work/apt/sources.list.d/camedit-src.sources" ] && [ ! -s "$work/apt/sources.list" ]; then
    echo "windows.sh: no Debian archive in /etc/apt to take qt6-base's source from" >&2
    exit 1
  fi
  apt_private=(
    -o Dir::Etc::SourceList="$work/apt/sources.list"
    -o Dir::Etc::SourceParts="$work/apt/sources.list.d"
    -o Dir::State::Lists="$work/apt/lists"
    -o Dir::Cache="$work/apt/cache"
  )
  # As root apt downloads as the _apt user, who cannot write to root's cache.
  [ "$(id -u)" = 0 ] && apt_private+=(-o APT::Sandbox::User=root)
  say "fetching Debian's qt6-base $qt_source_version source"
  apt-get "${apt_private[@]}" update >"$log" 2>&1 || {
    echo "windows.sh: could not read Debian's source package lists; see $log" >&2
    exit 1
  }
  (cd "$work/src" && apt-get "${apt_private[@]}" source "qt6-base=$qt_source_version") >>"$log" 2>&1 || {
    echo "windows.sh: could not fetch qt6-base $qt_source_version; see $log" >&2
    echo "(where the archive has moved on to a newer one, upgrade qt6-base-dev and qt6-base-dev-tools first)" >&2
    exit 1
  }
  src=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*')

  say "building Qt $qt_version for Windows with $jobs jobs (log: $log)"
  start=$SECONDS
  rm -rf "$qt"
  mkdir -p "$qt"
  touch "$building"
  if ! (cd "$work/build" &&
        "$src/configure" -prefix "$qt" "${qt_configure[@]}" -- \
          -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64.cmake" \
          -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" &&
        cmake --build . --parallel "$jobs" &&
        cmake --install .) >>"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "windows.sh: the Qt build failed; the whole log is $log" >&2
    exit 1
  fi
  cp "$log" "$qt/"
  # Written last: a build that was cut short has no stamp and is redone.
  printf '%s\n' "$stamp_text" > "$stamp"
  rm -f "$building"
  rm -rf "$work"
  say "Qt built in $((SECONDS - start)) s, $(du -sh "$qt" | cut -f1) installed in $qt"
fi

# --- 3. The editor, and its tests under Wine --------------------------------
version=$(sed -n 's/^project(camedit VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "windows.sh: no version in CMakeLists.txt" >&2; exit 1; }
export CAMEDIT_WINDOWS_QT=$qt

name=camedit-$version-windows-x86_64
zipfile=$dir/$name.zip
setup=$dir/$name-setup.exe
say "configuring camedit $version in $dir"
mkdir -p "$dir"
# No zip from an earlier run is left to pass for this one's if this fails.
rm -rf "$zipfile" "$setup" "$dir/zip"
if ! cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCAMEDIT_BENCH=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64.cmake" -DCAMEDIT_WINDOWS_QT="$qt" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" >"$dir/configure.log" 2>&1; then
  tail -n 30 "$dir/configure.log" >&2
  echo "windows.sh: configuring failed; see $dir/configure.log" >&2
  exit 1
fi
say "building (log: $dir/build.log)"
if ! cmake --build "$dir" --parallel "$jobs" >"$dir/build.log" 2>&1; then
  # The first failure in full, rather than the same error from every file.
  if grep -q '^FAILED: ' "$dir/build.log"; then
    sed -n '/^FAILED: /,$p' "$dir/build.log" | head -n 40 >&2
  else
    tail -n 40 "$dir/build.log" >&2
  fi
  echo "windows.sh: the build failed; see $dir/build.log" >&2
  exit 1
fi

say "checking that the programs need nothing but Windows"
mapfile -t programs < <(find "$dir" -path "$dir/wine" -prune -o -path "$dir/zip" -prune -o \
                              -path '*/CMakeFiles' -prune -o -name '*.exe' -type f -print | sort)
[ ${#programs[@]} -gt 0 ] || { echo "windows.sh: no .exe in $dir" >&2; exit 1; }
"$here/check-imports" "${programs[@]}"

say "running the tests under Wine"
# A suite that fails is run once more, and its first failure stays in the
# log: on a heavily loaded machine a child of tst_savefile under Wine has
# been seen not to finish within the test's wait of a minute (once in some
# dozen runs; not seen in runs of its own).
(cd "$dir" && ctest --output-on-failure --parallel "$jobs" --repeat until-pass:2)

# --- 4. The zip for players -------------------------------------------------
stage=$dir/zip/$name
say "packing $zipfile"
mkdir -p "$stage"
# Wherever the build put them (on Windows qt_standard_project_setup gathers
# programs in the top build folder), stripped of their symbols.
for exe in camedit.exe camedit-cli.exe; do
  found=()
  for p in "${programs[@]}"; do
    [ "$(basename "$p")" != "$exe" ] || found+=("$p")
  done
  [ ${#found[@]} = 1 ] || { echo "windows.sh: ${#found[@]} files named $exe in $dir, not one" >&2; exit 1; }
  x86_64-w64-mingw32-strip -o "$stage/$exe" "${found[0]}"
done
"$here/check-imports" "$stage"/*.exe

# Text for Notepad: UTF-8 with a byte order mark and CR LF line ends.
crlf() { printf '\xef\xbb\xbf'; sed -e '1s/^\xef\xbb\xbf//' -e 's/\r*$/\r/'; }
sed "s/@VERSION@/$version/" "$here/README.txt" | crlf > "$stage/README.txt"
for page in "$root"/man/*.1; do
  # Left-aligned and unhyphenated, plain characters only (no overstrikes).
  sed '1a .ad l' "$page" | groff -k -Tutf8 -mandoc -rHY=0 -rLL=78n -P-cbou |
    crlf > "$stage/$(basename "$page" .1).txt"
done
# Qt's own Russian texts are inside the programs (share/qttranslations.h).

(cd "$dir/zip" && zip -q -r -X "$zipfile" "$name")
say "packed $zipfile ($(du -h "$zipfile" | cut -f1))"

# --- 5. The installer -------------------------------------------------------
# The zip's files, a Start-menu entry and the preset file type, for one
# user (scripts/windows/camedit.nsi); installed and removed again in a fresh
# Wine prefix before it counts.
say "making $setup"
makensis -INPUTCHARSET UTF8 -V2 -DVERSION="$version" -DSTAGE="$stage" \
  -DICON="$dir/share/camedit.ico" -DOUTFILE="$setup" "$here/camedit.nsi"
"$here/check-installer" "$setup" "$stage"
say "done: $zipfile, $setup ($(du -h "$setup" | cut -f1))"
