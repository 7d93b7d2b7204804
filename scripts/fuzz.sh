#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (into build-fuzz/) and runs each
# for a bounded time from a temporary copy of its seed corpus, so the
# repository is never written. Exits non-zero when any target finds a crash,
# a leak, a timeout or a wrong answer, and keeps what it found in a
# temporary folder that it names.
#
#   FUZZ_SECONDS=600 scripts/fuzz.sh               # ten minutes per target
#   FUZZ_TARGETS="fuzz_search" scripts/fuzz.sh     # one target only
#   scripts/fuzz.sh -jobs=2 -workers=2             # extra libFuzzer flags
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-12}
read -r -a targets <<<"${FUZZ_TARGETS:-fuzz_integer fuzz_linefile fuzz_search fuzz_findrecords fuzz_slothex}"

# The longest input worth trying per target: integer texts and hex fields
# are short, files need room for several blocks and vector widths.
max_len() {
    case $1 in
    fuzz_integer) echo 64 ;;
    fuzz_slothex) echo 16 ;;
    fuzz_linefile) echo 4096 ;;
    fuzz_search) echo 2048 ;;
    fuzz_findrecords) echo 2048 ;;
    *) echo 4096 ;;
    esac
}

WITH_FUZZ=1 "$root/scripts/setup.sh"

# Libraries get coverage and sanitizers from the global flags; the targets
# add -fsanitize=fuzzer themselves.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCAMEDIT_FUZZ=ON -DCAMEDIT_BENCH=OFF -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$dir" -j2 --target "${targets[@]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/camedit-fuzz.XXXXXX")
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for t in "${targets[@]}"; do
    out="$work/$t"
    mkdir -p "$out/corpus"
    cp "$root/fuzz/corpus/$t/"* "$out/corpus/"
    args=(-max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=10
          -print_final_stats=1 -artifact_prefix="$out/")
    [ -f "$root/fuzz/$t.dict" ] && args+=(-dict="$root/fuzz/$t.dict")

    start=$(date +%s)
    rc=0
    "$dir/fuzz/$t" "${args[@]}" "$@" "$out/corpus" >"$out/log" 2>&1 || rc=$?
    elapsed=$(($(date +%s) - start))

    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/log" | tail -n 1)
    [ -n "$runs" ] || runs=$(grep -oE '^#[0-9]+' "$out/log" | tail -n 1 | tr -d '#')
    shopt -s nullglob
    found=("$out"/crash-* "$out"/leak-* "$out"/timeout-* "$out"/oom-*)
    shopt -u nullglob

    if [ "$rc" = 0 ] && [ ${#found[@]} = 0 ]; then
        printf '%-14s %4s s  %10s runs  nothing found\n' "$t" "$elapsed" "${runs:-?}"
    else
        failed+=("$t")
        printf '%-14s %4s s  %10s runs  FOUND (exit %s)\n' "$t" "$elapsed" "${runs:-?}" "$rc"
        for f in "${found[@]}"; do
            echo "  input $f:"
            od -An -tx1 -v "$f" | head -n 20 | sed 's/^/   /'
        done
        echo "  last lines of $out/log:"
        tail -n 40 "$out/log" | sed 's/^/    /'
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "Findings in: ${failed[*]} (inputs and logs kept in $work)" >&2
    echo "Reproduce: $dir/fuzz/<target> <input file>" >&2
    exit 1
fi
rm -rf "$work"
