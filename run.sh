#!/usr/bin/env bash
# Installs what is missing, builds, and starts the editor in the current
# directory (Cameras.txt is read from and written to the directory you start it in).
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" camedit
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "Нет графического дисплея (DISPLAY и WAYLAND_DISPLAY не заданы): редактор нужно запускать в графическом сеансе." >&2
  echo "No graphical display (DISPLAY and WAYLAND_DISPLAY are unset): start the editor from a desktop session, or under xvfb-run." >&2
  exit 1
fi
exec "${BUILD_DIR:-$root/build}/app/camedit"
