#!/usr/bin/env bash
# What each tool says of each lesson, run as a learner would run it, checked
# against the verdict that lessons/detect.tsv gives it, which the README shows.
#
# Usage: lessons/detect.sh cell TOOL LESSON WORKDIR
#        lessons/detect.sh table        prints the README's table
#        lessons/detect.sh check-readme README.md
#        lessons/detect.sh explicit-this WORKDIR
#
# A cell's check fails when the tool no longer says what the table says: a
# caught cell when the tool stops naming the fault (every pattern of the cell
# must match a line of its output), a silent cell when the tool reports
# anything, a misleading cell when its message changes or it starts naming
# the real fault. A tool that is not installed skips (status 77), unless
# ESCAPE_DETECT_REQUIRE=1, when a missing tool fails.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cells=$here/detect.tsv
# The project's own warnings, from the one file that lists them for the build too.
read -ra warnings < <(grep '^-' "$here/../cmake/warning_flags.txt")
# Words with which a tool would name the fault itself; a misleading message
# must use none of them.
fault_words="[Dd]angl|use.after|free'd|lifetime|escapes|outliv|[Ii]nvalid|StackAddress"

# Prints the tab-separated fields of the table's lines of one kind.
records() {  # kind
    awk -F'\t' -v kind="$1" '$1 == kind' "$cells"
}

# Finds the compiler of that name and major version: NAME-MAJOR, or NAME
# itself when that is the version (as g++ is 14 on Debian 13).
find_compiler() {  # name, major
    local candidate version
    for candidate in "$1-$2" "$1"; do
        command -v "$candidate" >/dev/null || continue
        version=$("$candidate" -dumpversion 2>/dev/null) || continue
        if [[ ${version%%.*} == "$2" ]]; then
            echo "$candidate"
            return 0
        fi
    done
    return 1
}

# Said on standard error: standard output is the tool's, and is checked.
missing() {  # what
    if [[ ${ESCAPE_DETECT_REQUIRE:-} == 1 ]]; then
        echo "FAILED: $1 is not installed, and ESCAPE_DETECT_REQUIRE=1 needs every tool" >&2
        exit 1
    fi
    echo "SKIP: $1 is not installed" >&2
    exit 77
}

compiler() {  # name, major
    find_compiler "$1" "$2" || missing "$1 $2 ($1-$2, or $1 of that version)"
}

tool_needs() {  # program
    command -v "$1" >/dev/null || missing "$1"
}

# The pattern of a line in which the tool reports anything at all.
reports() {  # tool
    case $1 in
    gcc* | clang* | analyze*) echo 'warning:|error:' ;;
    cppcheck) echo '(error|warning): .*\[[A-Za-z]+\]' ;;
    # Only the analyser's own findings: the compiler's warnings have a row of
    # their own.
    fanalyzer) echo '\[-Wanalyzer-' ;;
    # Anything on standard error, or a failing status.
    run) echo '^exit status [1-9]|terminate|[Ee]rror|[Ss]egmentation' ;;
    valgrind) echo 'ERROR SUMMARY: [1-9]' ;;
    *) echo '(ERROR|WARNING): (Address|Thread)Sanitizer' ;;
    esac
}

# Runs the tool on the lesson as the README's row says, its diagnostics to
# standard output.
run_tool() {  # tool, source
    local tool=$1 source=$2 cxx level
    case $tool in
    gcc12 | gcc14)
        cxx=$(compiler g++ "${tool#gcc}")
        local extra=(-Wdangling-pointer=2 -Wreturn-local-addr -Wuse-after-free=3)
        [[ $tool == gcc14 ]] && extra+=(-Wdangling-reference)
        for level in -O0 -O2; do
            "$cxx" -std=c++20 "${warnings[@]}" "${extra[@]}" "$level" -c "$source" -o lesson.o 2>&1
        done
        ;;
    clang14 | clang19)
        cxx=$(compiler clang++ "${tool#clang}")
        for level in -O0 -O2; do
            "$cxx" -std=c++20 "${warnings[@]}" -Wdangling "$level" -c "$source" -o lesson.o 2>&1
        done
        ;;
    analyze14 | analyze19)
        cxx=$(compiler clang++ "${tool#analyze}")
        "$cxx" -std=c++20 --analyze "$source" -o lesson.plist 2>&1
        ;;
    cppcheck)
        tool_needs cppcheck
        cppcheck --enable=warning --std=c++20 --quiet "$source" 2>&1
        ;;
    fanalyzer)
        cxx=$(compiler g++ 12)
        "$cxx" -std=c++20 -O2 -fanalyzer -c "$source" -o lesson.o 2>&1
        ;;
    run | valgrind)
        cxx=$(compiler g++ 12)
        [[ $tool == run ]] || tool_needs valgrind
        "$cxx" -std=c++20 -g "$source" -o lesson
        if [[ $tool == run ]]; then
            local status=0
            ./lesson 2>&1 || status=$?
            echo "exit status $status"
        else
            valgrind ./lesson 2>&1 || true
        fi
        ;;
    asan | asan-uar | tsan)
        cxx=$(compiler g++ 12)
        local sanitizer=address
        [[ $tool == tsan ]] && sanitizer=thread
        "$cxx" -std=c++20 -g -fsanitize=$sanitizer "$source" -o lesson
        if [[ $tool == asan-uar ]]; then
            ASAN_OPTIONS=detect_stack_use_after_return=1 ./lesson 2>&1 || true
        else
            env -u ASAN_OPTIONS -u TSAN_OPTIONS ./lesson 2>&1 || true
        fi
        ;;
    *)
        echo "FAILED: no tool $tool in lessons/detect.sh" >&2
        exit 1
        ;;
    esac
}

cell() {  # tool, lesson, work directory
    local tool=$1 lesson=$2 work=$3 line verdict found=0 fields=()
    while IFS=$'\t' read -r -a line; do
        if [[ ${line[1]} == "$tool" && ${line[2]} == "$lesson" ]]; then
            fields=("${line[@]}")
            found=1
        fi
    done < <(records cell)
    if ((!found)); then
        echo "FAILED: lessons/detect.tsv has no cell for $tool on $lesson"
        exit 1
    fi
    verdict=${fields[3]}
    local patterns=("${fields[@]:5}")

    mkdir -p "$work"
    cd "$work"
    # The tool's output is kept, for whoever reads a failure. A step that
    # fails (a compiler's error) ends the subshell with its status.
    local status=0
    set +e
    (
        set -e
        run_tool "$tool" "$here/$lesson.cpp"
    ) >output.txt
    status=$?
    set -e
    ((status != 77)) || exit 77
    echo "--- $tool on lessons/$lesson.cpp (output in $work/output.txt)"
    cat output.txt
    echo "---"
    if ((status != 0)); then
        echo "FAILED: running $tool on the lesson ended with status $status"
        exit 1
    fi

    local failed=0 pattern
    case $verdict in
    caught | misleading)
        for pattern in "${patterns[@]}"; do
            if ! grep -Eq -- "$pattern" output.txt; then
                echo "FAILED: the output no longer matches /$pattern/"
                failed=1
            fi
        done
        if [[ $verdict == misleading ]] && grep -Eq -- "$fault_words" output.txt; then
            echo "FAILED: the tool now names the fault (/$fault_words/):"
            grep -E -- "$fault_words" output.txt | sed 's/^/    /'
            failed=1
        fi
        ;;
    silent)
        local reports
        reports=$(reports "$tool")
        if grep -Eq -- "$reports" output.txt; then
            echo "FAILED: the tool now reports something (/$reports/):"
            grep -E -- "$reports" output.txt | sed 's/^/    /'
            failed=1
        fi
        ;;
    *)
        echo "FAILED: unknown verdict '$verdict' in lessons/detect.tsv"
        exit 1
        ;;
    esac
    if ((failed)); then
        echo "The tool no longer says what the README's table says ($verdict): update the"
        echo "cell $tool / $lesson in lessons/detect.tsv, then the table (lessons/detect.sh table)."
        exit 1
    fi
    echo "as the table says: $verdict"
}

table() {
    local lessons=() heads=() line cell tool text
    while IFS=$'\t' read -r -a line; do
        lessons+=("${line[1]}")
        heads+=("${line[2]}")
    done < <(records lesson)
    local header="| Tool |" rule="|---|"
    for cell in "${heads[@]}"; do
        header+=" $cell |"
        rule+="---|"
    done
    echo "$header"
    echo "$rule"
    declare -A texts=()
    while IFS=$'\t' read -r -a line; do
        case ${line[3]} in
        caught) text="**caught**: ${line[4]}" ;;
        misleading) text="*misleading*: ${line[4]}" ;;
        *) text=silent ;;
        esac
        if [[ ${line[3]} == silent && ${line[4]} != - ]]; then
            text+=": ${line[4]}"
        fi
        texts[${line[1]}/${line[2]}]=$text
    done < <(records cell)
    while IFS=$'\t' read -r -a line; do
        tool=${line[1]}
        local row="| ${line[2]} |"
        for cell in "${lessons[@]}"; do
            row+=" ${texts[$tool/$cell]:-(no cell)} |"
        done
        echo "$row"
    done < <(records tool)
}

# Lists the cells, one "TOOL LESSON" a line, for the build to register.
list() {
    records cell | cut -f2,3
}

check_readme() {  # README.md
    local want
    want=$(table)
    if ! awk -v want="$want" '
            BEGIN { n = split(want, lines, "\n") }
            { have[++had] = $0 }
            END {
                for (start = 1; start <= had; ++start) {
                    for (k = 0; k < n && have[start + k] == lines[k + 1]; ++k) {}
                    if (k == n) exit 0
                }
                exit 1
            }' "$1"; then
        echo "FAILED: $1 does not hold the table of lessons/detect.tsv; it should read:"
        echo "$want"
        exit 1
    fi
    echo "$1 holds the table of lessons/detect.tsv"
}

# The fix that g++'s deprecation warning offers first, [=, this], silences
# the warning and keeps the bug, as the README says.
explicit_this() {  # work directory
    local cxx
    cxx=$(compiler g++ 12)
    mkdir -p "$1"
    cd "$1"
    sed 's/return \[=\] {/return [=, this] {/' "$here/this_capture.cpp" >explicit_this.cpp
    if ! grep -q 'return \[=, this\] {' explicit_this.cpp; then
        echo "FAILED: lessons/this_capture.cpp has no 'return [=] {' to change"
        exit 1
    fi
    "$cxx" -std=c++20 "${warnings[@]}" -g -fsanitize=address explicit_this.cpp -o explicit_this \
        2>warnings.txt
    if [[ -s warnings.txt ]]; then
        cat warnings.txt
        echo "FAILED: g++ now warns of [=, this]"
        exit 1
    fi
    ./explicit_this >output.txt 2>&1 || true
    if ! grep 'ERROR: AddressSanitizer: heap-use-after-free' output.txt; then
        echo "FAILED: with [=, this] the closure no longer reads the freed record"
        exit 1
    fi
    echo "[=, this]: no warning, and the same heap-use-after-free"
}

case ${1:-} in
cell) cell "$2" "$3" "$4" ;;
explicit-this) explicit_this "$2" ;;
table) table ;;
list) list ;;
check-readme) check_readme "$2" ;;
*)
    echo "usage: $0 cell TOOL LESSON WORKDIR | table | list | check-readme README.md | explicit-this WORKDIR" >&2
    exit 2
    ;;
esac
