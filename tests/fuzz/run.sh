#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS (60 by
# default): first on the inputs kept in tests/fuzz/regressions/TARGET/, then
# fuzzing from the seed corpus. Installs nothing: tools/test.sh installs clang
# and its fuzzer runtime (libclang-rt-14-dev on Debian).
#
#   tests/fuzz/run.sh [SECONDS]
#
# Everything goes to build/fuzz: the build, the working corpus of each target
# (the seeds plus whatever earlier runs added to it), the logs and the inputs
# of any crash. Exits non-zero when a target crashes, trips a sanitizer or
# finds an outcome it does not accept; replay such an input with
#   build/fuzz/sfen-fuzz FILE    or    build/fuzz/loader-fuzz FILE
set -euo pipefail

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
    echo "usage: $0 [SECONDS]   (a positive number of seconds per target)" >&2
    exit 2
fi

fuzz_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$fuzz_dir/../.." && pwd)"
build="$root/build/fuzz"
jobs="$(nproc 2>/dev/null || echo 2)"

# FUZZ_CXX picks another clang (it counts only when build/fuzz is first configured).
CXX="${FUZZ_CXX:-clang++}" cmake -S "$root" -B "$build" \
    -DHALFKP_FUZZ=ON -DHALFKP_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target sfen-fuzz loader-fuzz

targets=(sfen loader)
failed=()
summary=()

for name in "${targets[@]}"; do
    binary="$build/$name-fuzz"
    corpus="$build/corpus/$name"
    artifacts="$build/artifacts/$name/"
    log="$build/$name-fuzz.log"
    mkdir -p "$corpus" "$artifacts"
    cp -R "$fuzz_dir/corpus/$name/." "$corpus/"

    # The inputs of earlier findings must stay fixed.
    regressions="$fuzz_dir/regressions/$name"
    if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
        echo "== $name-fuzz: regression inputs"
        if ! "$binary" -artifact_prefix="$artifacts" "$regressions"/* >"$build/$name-regressions.log" 2>&1; then
            tail -n 40 "$build/$name-regressions.log" >&2
            echo "$name-fuzz: a regression input fails again (log: $build/$name-regressions.log)" >&2
            failed+=("$name-fuzz (regressions)")
        fi
    fi

    options=(-max_total_time="$seconds" -timeout=60 -max_len=4096 -print_final_stats=1 -artifact_prefix="$artifacts")
    if [ -f "$fuzz_dir/$name.dict" ]; then
        options+=(-dict="$fuzz_dir/$name.dict")
    fi
    if [ "$name" = loader ]; then
        # Its inputs run slowly (a full-size file takes some ten milliseconds),
        # too slowly for libFuzzer to raise its length limit to whole headers
        # in a short run: allow the full length from the start.
        options+=(-len_control=0)
    fi

    echo "== $name-fuzz: fuzzing for $seconds s"
    start=$(date +%s)
    status=0
    "$binary" "$corpus" "${options[@]}" >"$log" 2>&1 || status=$?
    elapsed=$(($(date +%s) - start))

    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    speed="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")"
    rss="$(sed -n 's/^stat::peak_rss_mb: *//p' "$log")"
    files="$(find "$corpus" -type f | wc -l)"
    line="$name-fuzz: ran ${elapsed} s, ${runs:-?} executions, ${speed:-?} exec/s, peak RSS ${rss:-?} MB, corpus $files inputs"
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$log" >&2
        crash="$(grep -o "Test unit written to .*" "$log" | sed 's/^Test unit written to //' | tail -n 1 || true)"
        line="$line: FAILED (exit status $status)"
        if [ -n "$crash" ]; then
            line="$line; input $crash; replay with $binary $crash"
        fi
        failed+=("$name-fuzz")
    fi
    summary+=("$line")
    echo "$line"
done

echo "== fuzzing summary"
printf '%s\n' "${summary[@]}"
if [ "${#failed[@]}" -ne 0 ]; then
    echo "failed: ${failed[*]} (logs in $build)" >&2
    exit 1
fi
