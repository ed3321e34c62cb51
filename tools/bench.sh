#!/usr/bin/env bash
# Times whole runs of halfkp-eval on a generated network file against two
# baselines that read the same file: a plain loader (zero-filled vectors, one
# read per field) and one read of the whole file into huge-page memory.
# Prints the mean wall time of each and its peak resident memory.
#
# usage: tools/bench.sh [RUNS]   (default 200)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

runs="${1:-200}"
install_packages "${build_packages[@]}" time
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DHALFKP_TESTS=OFF >/dev/null
cmake --build "$root/build/release" -j "$jobs" --target halfkp-eval make-network read-baseline >/dev/null

bench="$root/build/bench"
mkdir -p "$bench"
[ -f "$bench/nn.bin" ] || "$root/build/release/make-network" "$bench/nn.bin" --seed 1
cd "$bench"

# mean_ms COMMAND...: mean wall time of RUNS runs in milliseconds, after a
# few runs that bring the file into the page cache.
mean_ms() {
    local i start end
    for i in 1 2 3; do "$@" >/dev/null; done
    start=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do "$@" >/dev/null; done
    end=$(date +%s%N)
    echo "scale=2; ($end - $start) / $runs / 1000000" | bc
}

peak_kib() {
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
}

printf '%-34s %10s %12s\n' "command" "mean ms" "peak KiB"
for command in "$root/build/release/halfkp-eval" \
               "$root/build/release/read-baseline plain nn.bin" \
               "$root/build/release/read-baseline single nn.bin"; do
    # shellcheck disable=SC2086
    printf '%-34s %10s %12s\n' "$(basename "${command%% *}")${command#"${command%% *}"}" \
        "$(mean_ms $command)" "$(peak_kib $command)"
done
echo "network file: $(stat -c %s nn.bin) bytes ($((($(stat -c %s nn.bin) + 1023) / 1024)) KiB), $runs runs each"
