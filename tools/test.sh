#!/usr/bin/env bash
# Installs what the tests need, builds the project and runs every test: the
# unit and end-to-end tests in a release build, all of them again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target for a
# bounded time (FUZZ_SECONDS, 60 by default; 0 skips fuzzing).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

install_packages "${build_packages[@]}" libgtest-dev clang libclang-rt-14-dev

configure_and_test() {
    local dir="$1"
    shift
    cmake -S "$root" -B "$dir" -DHALFKP_WERROR=ON "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== release build and tests"
configure_and_test "$root/build/test" -DCMAKE_BUILD_TYPE=Release

echo "== sanitizer build and tests"
configure_and_test "$root/build/sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALFKP_SANITIZE=ON

fuzz_seconds="${FUZZ_SECONDS:-60}"
if [ "$fuzz_seconds" != 0 ]; then
    echo "== fuzzing, ${fuzz_seconds} s a target"
    "$root/tests/fuzz/run.sh" "$fuzz_seconds"
fi
