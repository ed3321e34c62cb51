#!/usr/bin/env bash
# Runs halfkp-eval in a scratch directory for every loading and output failure
# that can be made here, and checks the exit status, that nothing reached
# standard output, and the report: a leading line feed, the headline (kind,
# source file relative to the project root, the line of the raising statement,
# message), the stack trace and the closing line feed.
#
# usage: failure_paths.sh HALFKP_EVAL MAKE_NETWORK PROJECT_ROOT
set -uo pipefail

if [ "$#" -ne 3 ]; then
    echo "usage: $0 HALFKP_EVAL MAKE_NETWORK PROJECT_ROOT" >&2
    exit 2
fi
# Absolute, because the program runs from a scratch directory.
absolute() {
    case "$1" in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s\n' "$PWD/$1" ;;
    esac
}
evaluator="$(absolute "$1")"
make_network="$(absolute "$2")"
main_cpp="$(absolute "$3")/source/main.cpp"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
passed=0
# The command prefix that runs the program in expect_report: empty but for
# the case that has to run as another user.
runner=()

# line_of TEXT [N]: the line of the Nth statement in source/main.cpp that
# contains TEXT.
line_of() {
    grep -nF -- "$1" "$main_cpp" | sed -n "${2:-1}p" | cut -d: -f1
}

fail() {
    echo "FAIL: $case_name: $*"
    failures=$((failures + 1))
}

# expect_report HEADLINE [STDOUT_MAY_HOLD_OUTPUT]: runs the program in
# $scratch/run and checks its report.
expect_report() {
    local headline="$1"
    local stdout_target="${2:-$scratch/stdout}"
    (cd "$scratch/run" && "${runner[@]}" "$evaluator" >"$stdout_target" 2>"$scratch/stderr" </dev/null)
    local status=$?
    local before=$failures
    [ "$status" -eq 1 ] || fail "exit status $status, not 1"
    if [ "$stdout_target" = "$scratch/stdout" ] && [ -s "$scratch/stdout" ]; then
        fail "standard output is not empty: $(head -c 200 "$scratch/stdout")"
    fi
    [ "$(head -c 1 "$scratch/stderr" | od -An -c | tr -d ' ')" = '\n' ] || fail "report does not start with a line feed"
    [ "$(sed -n 2p "$scratch/stderr")" = "$headline" ] ||
        fail "headline is '$(sed -n 2p "$scratch/stderr")', not '$headline'"
    [ "$(sed -n 3p "$scratch/stderr")" = "----------------" ] || fail "no stack trace under the headline"
    [ "$(tail -c 1 "$scratch/stderr" | od -An -c | tr -d ' ')" = '\n' ] || fail "report does not end with a line feed"
    [ "$failures" -eq "$before" ] && passed=$((passed + 1))
}

new_case() {
    case_name="$1"
    rm -rf "$scratch/run"
    mkdir -p "$scratch/run"
}

# The size of a valid file with an empty architecture text.
size="$("$make_network" --print-size --zero)"
if ! [[ "$size" =~ ^[0-9]+$ ]]; then
    echo "make-network --print-size --zero printed '$size', not a size"
    echo "0 passed, 1 failed"
    exit 1
fi

new_case "no nn.bin"
expect_report "ErrnoException@source/main.cpp($(line_of 'throw ErrnoException("Cannot open file')): Cannot open file 'nn.bin' in mode 'r' (No such file or directory)"

new_case "nn.bin is a directory"
mkdir "$scratch/run/nn.bin"
expect_report "ErrnoException@source/main.cpp($(line_of 'throw ErrnoException("Reading file')): Reading file 'nn.bin' failed (Is a directory)"

short_read="Exception@source/main.cpp($(line_of 'throw Exception("invalid loading")' 1)): invalid loading"
length_check="Exception@source/main.cpp($(line_of 'throw Exception("invalid loading")' 2)): invalid loading"
end_check="Exception@source/main.cpp($(line_of 'throw Exception("invalid loading")' 3)): invalid loading"

new_case "empty file"
: >"$scratch/run/nn.bin"
expect_report "$short_read"

new_case "file ends inside the first twelve bytes"
"$make_network" "$scratch/run/nn.bin" --zero --prefix 7
expect_report "$short_read"

new_case "file one byte short"
"$make_network" "$scratch/run/nn.bin" --zero --truncate 1
expect_report "$short_read"

new_case "file one byte long"
"$make_network" "$scratch/run/nn.bin" --zero --extra 1
expect_report "$end_check"

new_case "architecture length 0xffffffff in a 15-byte file"
"$make_network" "$scratch/run/nn.bin" --zero --architecture-length 0xffffffff --prefix 15
expect_report "$length_check"

new_case "architecture length one more than the file holds"
"$make_network" "$scratch/run/nn.bin" --zero --architecture-length $((size - 12 + 1))
expect_report "$length_check"

# Root reads a file whatever its mode, so as root this case runs the program
# as an ordinary user, who must be able to reach the program and the scratch
# directory: otherwise "Permission denied" would come from the path, not from
# the file's mode.
new_case "unreadable nn.bin"
"$make_network" "$scratch/run/nn.bin" --zero
skip_reason=""
if [ "$(id -u)" -eq 0 ]; then
    if ! id -u nobody >/dev/null 2>&1; then
        skip_reason="running as root and there is no user 'nobody' to run as"
    elif command -v setpriv >/dev/null 2>&1; then
        runner=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
    elif command -v runuser >/dev/null 2>&1; then
        runner=(runuser -u nobody --)
    else
        skip_reason="running as root, and neither setpriv nor runuser is there to run as 'nobody'"
    fi
    if [ -z "$skip_reason" ]; then
        chmod a+x "$scratch"  # mktemp -d made it private
        chmod a+rx "$scratch/run"
        chmod a+r "$scratch/run/nn.bin"
        if ! (cd "$scratch/run" && "${runner[@]}" test -x "$evaluator" -a -r nn.bin); then
            skip_reason="user 'nobody' cannot run $evaluator or read a file in $scratch/run"
        fi
    fi
fi
if [ -n "$skip_reason" ]; then
    echo "SKIP: $case_name: $skip_reason"
else
    chmod 000 "$scratch/run/nn.bin"
    expect_report "ErrnoException@source/main.cpp($(line_of 'throw ErrnoException("Cannot open file')): Cannot open file 'nn.bin' in mode 'r' (Permission denied)"
fi
runner=()

if ! [ -w /dev/full ]; then
    echo "SKIP: standard output on /dev/full: /dev/full cannot be written here"
else
    # The 1.3 KB of a run stay in the output buffer until the exit flushes it.
    new_case "standard output on /dev/full, failing at the flush"
    "$make_network" "$scratch/run/nn.bin" --zero
    (cd "$scratch/run" && "$evaluator" >/dev/full 2>"$scratch/stderr" </dev/null)
    status=$?
    before=$failures
    [ "$status" -eq 1 ] || fail "exit status $status, not 1"
    grep -qx "Flushing standard output failed (No space left on device)" "$scratch/stderr" ||
        fail "no flush failure on standard error: $(cat "$scratch/stderr")"
    [ "$failures" -eq "$before" ] && passed=$((passed + 1))

    # A 64 KiB architecture text fills the buffer while the header is written.
    new_case "standard output on /dev/full, failing at a write"
    "$make_network" "$scratch/run/nn.bin" --zero --architecture "$(head -c 65536 /dev/zero | tr '\0' 'a')"
    expect_report "ErrnoException@source/main.cpp($(line_of 'throw ErrnoException("Writing to standard output')): Writing to standard output failed (No space left on device)" /dev/full
fi

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
