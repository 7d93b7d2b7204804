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
# Hints are printed but do not fail; errors and warnings do.
rc=0
out=$(desktop-file-validate "$tree/usr/share/applications/$id.desktop" 2>&1) || rc=$?
echo "${out:-ok}"
if [ "$rc" != 0 ] || grep -qE ': (error|warning): ' <<<"$out"; then
  failed+=("desktop entry")
fi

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
