#!/usr/bin/env bash
# Checks a built camedit .deb the way Debian checks its own packages:
# the AppStream metadata, the desktop entry, the manual pages, lintian, and
# the package's file list. Prints every failure and exits non-zero if any.
#   scripts/check-package.sh build-package/camedit_1.0_amd64.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deb=$(realpath "${1:?usage: check-package.sh PACKAGE.deb}")
id=local.camedit.camedit
failed=()

step() { echo; echo "== $*"; }

# The files as installed, so what is checked is what the package ships.
tree=$(mktemp -d "${TMPDIR:-/tmp}/camedit-package.XXXXXX")
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"

step "appstreamcli validate --no-net"
# Infos are advice (packaging/README.md says which ones remain and why);
# warnings and errors fail the check.
out=$(appstreamcli validate --no-net --explain "$tree/usr/share/metainfo/$id.metainfo.xml" 2>&1) || true
echo "$out"
grep -qE '^[WE]: ' <<<"$out" && failed+=("AppStream metadata")

step "desktop-file-validate"
# Anything it prints fails, hints too (two main categories would list the
# editor twice in some menus).
rc=0
out=$(desktop-file-validate "$tree/usr/share/applications/$id.desktop" 2>&1) || rc=$?
echo "${out:-ok}"
if [ "$rc" != 0 ] || [ -n "$out" ]; then
  failed+=("desktop entry")
fi

step "version"
# One version everywhere: the package (project(VERSION) in CMakeLists.txt),
# what both programs say, the newest AppStream release and the newest
# changelog entry.
version=$(dpkg-deb -f "$deb" Version)
versions=(
  "camedit --version=$("$tree/usr/bin/camedit" --version | awk '{ print $2 }')"
  "camedit-cli --version=$("$tree/usr/bin/camedit-cli" --version | awk '{ print $2 }')"
  "AppStream release=$(grep -o '<release version="[^"]*"' \
      "$tree/usr/share/metainfo/$id.metainfo.xml" | head -1 | cut -d'"' -f2)"
  "changelog=$(gzip -dc "$tree/usr/share/doc/camedit/changelog.gz" | dpkg-parsechangelog -l - -S Version)"
)
echo "package: $version"
for v in "${versions[@]}"; do
  echo "${v%%=*}: ${v#*=}"
  [ "${v#*=}" = "$version" ] || failed+=("version: ${v%%=*} is not $version")
done

step "file types (xdg-mime)"
# The package's files as the only user data folder, the system's own MIME
# database beside it: the caches Debian's triggers build on install
# (shared-mime-info, desktop-file-utils) are built here, and xdg-mime must
# know the camera file and the preset and name the editor for both, outside
# a desktop (mimetype) and under GNOME (gio). Nothing of the user's own
# settings takes part.
share="$tree/usr/share"
scratch="$tree/scratch"
mkdir -p "$scratch/home" "$scratch/config" "$scratch/config-dirs" "$scratch/files"
XDG_DATA_HOME="$share" update-mime-database "$share/mime"
update-desktop-database "$share/applications"
printf 'camera record\0\0\x17' >"$scratch/files/Cameras.bin"
cp "$scratch/files/Cameras.bin" "$scratch/files/CAMERAS.BIN"
printf '300\r\n%.0s' 1 2 3 4 5 6 7 8 9 >"$scratch/files/front.cameras"
xdg() {
  env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID \
    HOME="$scratch/home" XDG_DATA_HOME="$share" XDG_DATA_DIRS=/usr/share \
    XDG_CONFIG_HOME="$scratch/config" XDG_CONFIG_DIRS="$scratch/config-dirs" "$@"
}
expect() { # what for, expected, command...
  local what=$1 want=$2 got
  shift 2
  got=$(xdg "$@" 2>/dev/null) || true
  if [ "$got" = "$want" ]; then
    echo "$what: $got"
  else
    echo "$what: ${got:-nothing}, expected $want"
    failed+=("file types: $what")
  fi
}
for desktop in generic GNOME; do
  set_desktop=()
  [ "$desktop" = GNOME ] && set_desktop=(XDG_CURRENT_DESKTOP=GNOME)
  for f in Cameras.bin CAMERAS.BIN front.cameras; do
    want=application/x-camedit-cameras
    [ "$f" = front.cameras ] && want=text/x-camedit-preset
    expect "$desktop: xdg-mime query filetype $f" "$want" \
      env "${set_desktop[@]}" xdg-mime query filetype "$scratch/files/$f"
  done
  for type in application/x-camedit-cameras text/x-camedit-preset; do
    expect "$desktop: xdg-mime query default $type" "$id.desktop" \
      env "${set_desktop[@]}" xdg-mime query default "$type"
  done
done

step "manual pages"
for page in "$root"/man/*.1; do
  out=$( { groff -k -Tutf8 -ww -z -man "$page"; mandoc -T lint -W warning "$page"; } 2>&1) || true
  if [ -n "$out" ]; then
    echo "$out"
    failed+=("manual page $(basename "$page")")
  else
    echo "$(basename "$page"): ok"
  fi
done

step "lintian"
# Errors fail the check; the warnings that remain are explained in
# packaging/README.md.
out=$(lintian --display-info "$deb" 2>&1) || true
echo "${out:-no tags}"
grep -qE '^E: ' <<<"$out" && failed+=("lintian errors")

step "file list (dpkg-deb -c)"
listing=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')
expected=(
  /usr/bin/camedit
  /usr/bin/camedit-cli
  /usr/share/applications/$id.desktop
  /usr/share/metainfo/$id.metainfo.xml
  /usr/share/mime/packages/$id.xml
  /usr/share/man/man1/camedit.1.gz
  /usr/share/man/man1/camedit-cli.1.gz
  /usr/share/bash-completion/completions/camedit-cli
  /usr/share/doc/camedit/copyright
  /usr/share/doc/camedit/changelog.gz
)
for size in 16 24 32 48 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/camedit.png")
done
missing=()
for f in "${expected[@]}"; do
  grep -qxF "$f" <<<"$listing" || missing+=("$f")
done
echo "$(wc -l <<<"$listing") entries, ${#expected[@]} expected files checked"
if [ ${#missing[@]} -gt 0 ]; then
  printf 'MISSING from the package: %s\n' "${missing[@]}"
  failed+=("file list: ${#missing[@]} missing")
fi

echo
if [ ${#failed[@]} -gt 0 ]; then
  printf 'Package check FAILED: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "Package check passed: $(basename "$deb")"
