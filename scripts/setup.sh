#!/usr/bin/env bash
# Installs what building and testing the editor needs on Debian 12, once:
# packages already present are not asked for again. WITH_FUZZ=1 adds clang
# for scripts/fuzz.sh, WITH_PACKAGE=1 the Debian packaging tools and the
# checkers that scripts/package.sh runs.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  qt6-base-dev qt6-translations-l10n
  libbenchmark-dev
  ripgrep # the peer bench/rg_bench.cpp compares camedit-cli with
  xvfb xauth fonts-dejavu-core fonts-wine libxcb1-dev openbox
  bash-completion
)
if [ "${WITH_FUZZ:-0}" = 1 ]; then
  packages+=(clang libclang-rt-14-dev)
fi
if [ "${WITH_PACKAGE:-0}" = 1 ]; then
  packages+=(dpkg-dev file lintian appstream desktop-file-utils groff-base mandoc man-db)
  # The file-type check: the MIME database and desktop cache tools, and
  # xdg-mime with the lookups it uses outside a desktop (mimetype) and
  # under GNOME (gio), both readers of the shared-mime-info database.
  packages+=(xdg-utils shared-mime-info libfile-mimeinfo-perl libglib2.0-bin)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" != 0 ]; then
  command -v sudo >/dev/null || { echo "Нужны права root для установки: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
