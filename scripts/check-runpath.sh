#!/usr/bin/env bash
# Fails when a program or library in a build folder has an empty or relative
# entry in its RPATH or RUNPATH: the dynamic loader reads those against the
# working folder, so a program run inside a downloaded folder would load
# that folder's libraries. $ORIGIN-based and absolute entries are fine.
#   scripts/check-runpath.sh [BUILD_DIR]   (default: build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-${BUILD_DIR:-$root/build}}
[ -d "$dir" ] || { echo "check-runpath: no folder $dir" >&2; exit 2; }

checked=0
bad=0
while IFS= read -r -d '' file; do
  # Only ELF files with a dynamic section: programs and shared libraries.
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  dynamic=$(LC_ALL=C readelf -d "$file" 2>/dev/null) || continue
  grep -q '(NEEDED)' <<<"$dynamic" || continue
  checked=$((checked + 1))
  while IFS= read -r line; do
    kind=$(sed -n 's/.*(\(R[A-Z]*PATH\)).*/\1/p' <<<"$line")
    value=$(sed -n 's/.*path: \[\(.*\)\]$/\1/p' <<<"$line")
    # An entry list is split on ':'; a trailing ':' is an empty entry too.
    IFS=: read -r -a entries <<<"$value:"
    [ "${value: -1}" = ":" ] && entries+=("")
    [ -z "$value" ] && entries=("")
    for entry in "${entries[@]}"; do
      case $entry in
      /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
      *)
        if [ -z "$entry" ]; then
          echo "$file: $kind [$value] has an empty entry" >&2
        else
          echo "$file: $kind [$value] has the relative entry \"$entry\"" >&2
        fi
        bad=$((bad + 1))
        break
        ;;
      esac
    done
  done < <(grep -E '\((RPATH|RUNPATH)\)' <<<"$dynamic" || true)
done < <(find "$dir" -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) -print0)

if [ "$checked" -eq 0 ]; then
  echo "check-runpath: no programs or libraries in $dir" >&2
  exit 1
fi
if [ "$bad" -ne 0 ]; then
  echo "check-runpath: $bad of $checked files would load libraries from the working folder" >&2
  exit 1
fi
echo "check-runpath: $checked programs and libraries, no empty or relative RPATH/RUNPATH entry"
