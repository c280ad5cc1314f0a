#!/usr/bin/env bash
# Runs the Windows build under Wine the ways a user would: to a file, a pipe,
# a console, with arguments and with broken output.
# Usage: tests/wine_check.sh path/to/closure_escape.exe
set -uo pipefail

exe=${1:?usage: $0 path/to/closure_escape.exe}
work=$(mktemp -d)
trap 'timeout 30 wineserver -k >/dev/null 2>&1; rm -rf "$work"' EXIT

export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Every Wine step runs under a time limit, so a hung Wine fails the check
# rather than the whole CI run.
limit=120
# A new prefix takes a few seconds and talks on stderr; make it before checking,
# and show what it said only where it failed.
timeout "$limit" wineboot --init >"$work/wineboot.log" 2>&1 ||
    { echo "FAILED: wineboot (status $?):"; tail -n 20 "$work/wineboot.log"; exit 1; }
timeout "$limit" wineserver -w || { echo "FAILED: wineserver"; exit 1; }

# The expected bytes, spelled as escapes, so that no encoding step stands between.
"$(dirname "$0")/expected_output.sh" >"$work/expected" ||
    { echo "FAILED: reading the expected output"; exit 1; }

passed=0
failed=0
check() {
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "ok: $what"
    else
        failed=$((failed + 1))
        echo "FAILED: $what"
    fi
}

to_file() {
    timeout "$limit" wine "$exe" >"$work/out" 2>"$work/err" </dev/null &&
        cmp -s "$work/out" "$work/expected" && [[ ! -s $work/err ]]
}

to_pipe() {
    timeout "$limit" wine "$exe" "$@" 2>"$work/err" </dev/null | cat >"$work/out" &&
        cmp -s "$work/out" "$work/expected" && [[ ! -s $work/err ]]
}

stdout_closed() {
    timeout "$limit" wine "$exe" >&- 2>"$work/err" </dev/null && [[ ! -s $work/err ]]
}

device_full() {
    timeout "$limit" wine "$exe" >/dev/full 2>"$work/err" </dev/null && [[ ! -s $work/err ]]
}

# A pipe whose reader is gone before the program starts: a FIFO opened for
# reading and writing lets a write-only end open at once, and closing the
# first then leaves no reader at all.
reader_gone() {
    local fifo=$work/fifo status both writer
    mkfifo "$fifo" || return 1
    # Both ends of the one FIFO, on purpose.
    # shellcheck disable=SC2094
    exec {both}<>"$fifo" {writer}>"$fifo"
    exec {both}<&-
    timeout "$limit" wine "$exe" 1>&"$writer" 2>"$work/err" </dev/null
    status=$?
    exec {writer}>&-
    rm -f "$fifo"
    [[ $status -eq 0 && ! -s $work/err ]]
}

# Under Wine a pseudo-terminal is a console. Raw UTF-8 bytes written to it
# come out as code-page mojibake; only the wide-character write shows the
# right characters. The terminal's own escape sequences and CRs are dropped.
on_console() {
    script -qec "timeout $limit wine '$exe'" /dev/null </dev/null >"$work/tty" || return 1
    sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1b\][^\x07]*\x07//g' -e 's/\r//g' \
        "$work/tty" >"$work/shown"
    cmp -s "$work/shown" "$work/expected"
}

check "file gets exactly the two lines" to_file
check "pipe gets exactly the two lines" to_pipe
check "arguments change nothing" to_pipe --help -v "" "%+v"
check "closed stdout ends silently with status 0" stdout_closed
check "full device ends silently with status 0" device_full
check "pipe with its reader gone ends with status 0" reader_gone
check "console shows the two lines" on_console

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
