#!/bin/sh
# What each tool says of each lesson, run as a learner would run it, checked
# against the verdict that lessons/detect.tsv gives it, which the lessons'
# pages (lessons/README.md and its Chinese twin) show.
# lessons/detect.awk reads the file; this script finds the tools and runs them.
#
# Usage: lessons/detect.sh cell RUN LESSON WORKDIR
#        lessons/detect.sh command RUN LESSON      prints what the cell runs
#        lessons/detect.sh table [en|zh]           prints a page's table
#        lessons/detect.sh check-readme PAGE en|zh
#        lessons/detect.sh list                    RUN LESSON WHERE, one cell a line
#        lessons/detect.sh this-fix WORKDIR
#
# A tool that is not installed at the run's version skips (status 77) with
# the reason, unless ESCAPE_DETECT_REQUIRE=1, when it fails: so no cell passes
# with a version other than the one the table names. Anything else that goes
# wrong fails.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C

engine() {  # mode, awk variables..., [third file]
    mode=$1
    shift
    awk -f "$here/detect.awk" -v mode="$mode" "$@"
}
data="$here/detect.tsv $here/../cmake/warning_flags.txt"

missing() {  # what
    if [ "${ESCAPE_DETECT_REQUIRE:-}" = 1 ]; then
        echo "FAILED: $1, and ESCAPE_DETECT_REQUIRE=1 needs every tool" >&2
        exit 1
    fi
    echo "SKIP: $1" >&2
    exit 77
}

# The version a program reports: the first N.N of its --version.
version_of() {  # program
    "$1" --version 2>/dev/null | awk 'match($0, /[0-9]+\.[0-9]+/) { print substr($0, RSTART, RLENGTH); exit }'
}

# Prints NAME-VERSION or NAME, whichever is at that version (g++ is 14 on
# Debian 13); fails saying what is there instead. A version of one number
# is a major version.
find_program() {  # name, version
    found=''
    for candidate in "$1-$2" "$1"; do
        command -v "$candidate" >/dev/null 2>&1 || continue
        have=$(version_of "$candidate")
        case $2 in
        *.*) [ "$have" = "$2" ] && { echo "$candidate"; return 0; } ;;
        *) [ "${have%%.*}" = "$2" ] && { echo "$candidate"; return 0; } ;;
        esac
        found="$found${found:+, }$candidate is ${have:-of no version it will say}"
    done
    echo "$1 $2 is not installed${found:+ ($found)}"
    return 1
}

cell() {  # run, lesson, work directory
    # shellcheck disable=SC2086 # $data is two paths without spaces
    needs=$(engine needs -v run="$1" -v lesson="$2" $data) || exit 1
    program='' launcher=''
    while read -r role name version; do
        found=$(find_program "$name" "$version") || missing "$found"
        case $role in
        program) program=$found ;;
        launcher) launcher=$found ;;
        esac
    done <<EOF
$needs
EOF
    mkdir -p "$3"
    cd "$3"
    # shellcheck disable=SC2086
    engine script -v run="$1" -v lesson="$2" $data >cell.sh
    program=$program launcher=$launcher source=$here/$2.cpp sh cell.sh >output.txt 2>&1 || true
    echo "--- $1 ($program${launcher:+ and $launcher}) on lessons/$2.cpp (commands in $3/cell.sh)"
    cat output.txt
    echo "---"
    # shellcheck disable=SC2086
    engine judge -v run="$1" -v lesson="$2" $data output.txt
}

# Of the two explicit captures g++'s note offers for [=], [=, this] silences
# the warning and keeps the bug, and [=, *this] fixes it, as the lessons' page says.
this_fix() {  # work directory
    cxx=$(find_program g++ 12) || missing "$cxx"
    # shellcheck disable=SC2086
    warnings=$(engine warnings $data)
    mkdir -p "$1"
    cd "$1"
    for capture in this '*this'; do
        sed "s/return \[=\] {/return [=, $capture] {/" "$here/this_capture.cpp" >explicit.cpp
        if ! grep -qF "return [=, $capture] {" explicit.cpp; then
            echo "FAILED: lessons/this_capture.cpp has no 'return [=] {' to change"
            exit 1
        fi
        # shellcheck disable=SC2086 # the warnings are words
        "$cxx" -std=c++20 $warnings -g -fsanitize=address explicit.cpp -o explicit 2>warnings.txt
        if [ -s warnings.txt ]; then
            cat warnings.txt
            echo "FAILED: g++ now warns of [=, $capture]"
            exit 1
        fi
        status=0
        ./explicit >output.txt 2>&1 || status=$?
        if [ "$capture" = this ]; then
            if ! grep 'ERROR: AddressSanitizer: heap-use-after-free' output.txt; then
                cat output.txt
                echo "FAILED: with [=, this] the closure no longer reads the freed record"
                exit 1
            fi
        elif [ "$status" != 0 ] || ! grep -q 'Name:Closure Person Age:30' output.txt; then
            cat output.txt
            echo "FAILED: with [=, *this] the closure does not print its own copy of the record"
            exit 1
        fi
        echo "[=, $capture]: no warning, and the result the lessons' page gives"
    done
}

usage() {
    echo "usage: $0 cell RUN LESSON WORKDIR | command RUN LESSON | table [en|zh] | list" \
        "| check-readme PAGE en|zh | this-fix WORKDIR" >&2
    exit 2
}

# shellcheck disable=SC2086
case ${1:-}/$# in
cell/4) cell "$2" "$3" "$4" ;;
command/3) engine script -v run="$2" -v lesson="$3" $data ;;
this-fix/2) this_fix "$2" ;;
table/1) engine table -v lang=en $data ;;
table/2) engine table -v lang="$2" $data ;;
list/1) engine list $data ;;
check-readme/3) engine check -v lang="$3" -v page="$2" $data "$2" ;;
*) usage ;;
esac
