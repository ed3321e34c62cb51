#!/usr/bin/env bash
# Times whole runs of halfkp-eval on a generated network file against two
# baselines that read the same file: a plain loader (zero-filled vectors, one
# read per field) and one read of the whole file into huge-page memory.
# Prints the mean wall time of each (hyperfine) and its peak resident memory,
# then times the SFEN reader on long texts (sfen-bench).
#
# usage: tools/bench.sh [RUNS]   (default 200)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

runs="${1:-200}"
install_packages "${build_packages[@]}" time hyperfine
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DHALFKP_TESTS=OFF >/dev/null
cmake --build "$root/build/release" -j "$jobs" --target halfkp-eval make-network read-baseline sfen-bench >/dev/null

bench="$root/build/bench"
mkdir -p "$bench"
[ -f "$bench/nn.bin" ] || "$root/build/release/make-network" "$bench/nn.bin" --seed 1
cd "$bench"

evaluator="$root/build/release/halfkp-eval"
baseline="$root/build/release/read-baseline"

# Mean wall time over the runs, each command warmed up first so that the file
# is in the page cache; hyperfine reports mean, spread and range.
hyperfine -N --warmup 20 --runs "$runs" \
    -n halfkp-eval "$evaluator" \
    -n "plain loader" "$baseline plain nn.bin" \
    -n "single read into huge pages" "$baseline single nn.bin"

echo
printf '%-30s %s\n' "peak resident memory" "KiB"
for command in "$evaluator" "$baseline plain nn.bin" "$baseline single nn.bin"; do
    # shellcheck disable=SC2086
    printf '%-30s %s\n' "$(basename "${command%% *}")${command#"${command%% *}"}" \
        "$(/usr/bin/time -f %M $command 2>&1 >/dev/null | tail -1)"
done
echo "network file: $(stat -c %s nn.bin) bytes"

echo
echo "SFEN reader on texts of about 100,000 characters"
"$root/build/release/sfen-bench" 20
