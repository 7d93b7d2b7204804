#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer, UndefinedBehaviorSanitizer
# and LeakSanitizer in build-asan/ and runs it; any report fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
dir=${SANITIZE_BUILD_DIR:-$root/build-asan}
BUILD_DIR=$dir BUILD_TYPE=Debug "$root/scripts/build.sh" -DCAMEDIT_SANITIZE=ON -DCAMEDIT_BENCH=OFF
cd "$dir"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 900
