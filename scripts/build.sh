#!/usr/bin/env bash
# Configures and builds into a build directory (default: build/).
# Arguments starting with "-" go to the CMake configure step; any other
# argument names a target to build instead of everything:
#   scripts/build.sh camedit                     # the editor only
#   scripts/build.sh -DCAMEDIT_BENCH=OFF         # everything, no benchmark
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${BUILD_DIR:-$root/build}
options=()
targets=()
for arg in "$@"; do
  case $arg in
  -*) options+=("$arg") ;;
  *) targets+=(--target "$arg") ;;
  esac
done
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "${options[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
