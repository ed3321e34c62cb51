#!/usr/bin/env bash
# Builds halfkp-eval and runs it: in the current directory when it holds an
# "nn.bin", otherwise in build/demo on a generated demo network.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

install_packages "${build_packages[@]}"
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DHALFKP_TESTS=OFF >/dev/null
cmake --build "$root/build/release" -j "$jobs" --target halfkp-eval make-network >/dev/null

if [ -f nn.bin ]; then
    exec "$root/build/release/halfkp-eval" "$@"
fi
demo="$root/build/demo"
mkdir -p "$demo"
if [ ! -f "$demo/nn.bin" ]; then
    "$root/build/release/make-network" "$demo/nn.bin" --seed 1
fi
cd "$demo"
exec "$root/build/release/halfkp-eval" "$@"
