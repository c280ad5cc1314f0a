#!/usr/bin/env bash
# What each tool says of each lesson, run as a learner would run it, checked
# against the verdict that lessons/detect.tsv gives it, which the README shows.
#
# Usage: lessons/detect.sh cell RUN LESSON WORKDIR
#        lessons/detect.sh table [en|zh]          prints a page's table
#        lessons/detect.sh check-readme PAGE [en|zh]
#        lessons/detect.sh list                    RUN LESSON WHERE, one cell a line
#        lessons/detect.sh this-fix WORKDIR
#
# A run is one tool at one version (g++ 12, cppcheck 2.10); a row of the table
# gathers the runs of one tool. A cell's check fails when the tool no longer
# says what the table says: a caught cell when the tool stops naming the fault
# (every pattern of the cell must match a line of its output), a silent cell
# when the tool reports anything or did not run to its end, a misleading cell
# when its message changes or it starts naming the real fault. A tool that is
# not installed at the run's version skips (status 77) with the reason, unless
# ESCAPE_DETECT_REQUIRE=1, when it fails: so no cell passes with a version
# other than the one the table names.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cells=$here/detect.tsv
# The project's own warnings, from the one file that lists them for the build too.
flags_file=$here/../cmake/warning_flags.txt
read -ra warnings <<<"$(grep '^-' "$flags_file")"
# Without them every compiler's row would run with no warnings at all.
if ((${#warnings[@]} == 0)); then
    echo "FAILED: no warnings in $flags_file" >&2
    exit 1
fi
# Words with which a tool would name the fault itself; a misleading message
# must use none of them.
fault_words="[Dd]angl|use.after|free'd|lifetime|escapes|outliv|[Ii]nvalid|StackAddress|stale"

# Prints the tab-separated fields of the file's lines of one kind.
records() {  # kind
    awk -F'\t' -v kind="$1" '$1 == kind' "$cells"
}

invalid() {  # what is wrong
    echo "FAILED: lessons/detect.tsv: $1" >&2
    exit 1
}

# Every record well formed, and every run with exactly one cell a lesson: a
# table with a hole, or a cell that could never fail, is refused before
# anything runs.
validate() {
    local line
    declare -A groups=() rows=() runs=() known=() seen=()
    while IFS=$'\t' read -r -a line; do
        case ${line[0]} in
        '' | '#'*) continue ;;
        group) groups[${line[1]}]=1 ;;
        lesson) known[${line[1]}]=1 ;;
        tool)
            [[ -n ${groups[${line[2]}]:-} ]] || invalid "tool ${line[1]}: no group ${line[2]}"
            rows[${line[1]}]=1
            ;;
        run)
            [[ -n ${rows[${line[2]}]:-} ]] || invalid "run ${line[1]}: no tool ${line[2]}"
            [[ ${line[3]} =~ ^(g\+\+|clang\+\+|cppcheck|valgrind)$ ]] ||
                invalid "run ${line[1]}: no program ${line[3]}"
            [[ ${line[4]} =~ ^[0-9]+(\.[0-9]+)?$ ]] || invalid "run ${line[1]}: version '${line[4]}'"
            [[ ${line[5]} =~ ^(host|root)$ ]] || invalid "run ${line[1]}: where '${line[5]}'"
            runs[${line[1]}]=1
            ;;
        cell)
            [[ -n ${runs[${line[1]}]:-} ]] || invalid "cell ${line[1]} ${line[2]}: no run ${line[1]}"
            [[ -n ${known[${line[2]}]:-} ]] || invalid "cell ${line[1]} ${line[2]}: no lesson ${line[2]}"
            [[ -z ${seen[${line[1]}/${line[2]}]:-} ]] || invalid "cell ${line[1]} ${line[2]} twice"
            seen[${line[1]}/${line[2]}]=1
            ((${#line[@]} >= 6)) || invalid "cell ${line[1]} ${line[2]}: no Chinese text"
            case ${line[3]} in
            caught | misleading)
                ((${#line[@]} > 6)) ||
                    invalid "cell ${line[1]} ${line[2]}: ${line[3]} with no pattern, which nothing could fail"
                ;;
            silent)
                ((${#line[@]} == 6)) || invalid "cell ${line[1]} ${line[2]}: silent with a pattern"
                ;;
            *) invalid "cell ${line[1]} ${line[2]}: unknown verdict '${line[3]}'" ;;
            esac
            ;;
        *) invalid "unknown record '${line[0]}'" ;;
        esac
    done <"$cells"
    local run lesson tool
    declare -A used=()
    while IFS=$'\t' read -r -a line; do used[${line[2]}]=1; done < <(records run)
    for tool in "${!rows[@]}"; do
        [[ -n ${used[$tool]:-} ]] || invalid "tool $tool has no run"
    done
    for run in "${!runs[@]}"; do
        for lesson in "${!known[@]}"; do
            [[ -n ${seen[$run/$lesson]:-} ]] || invalid "no cell for $run on $lesson"
        done
    done
}

# Said on standard error: standard output is the tool's, and is checked.
missing() {  # what
    if [[ ${ESCAPE_DETECT_REQUIRE:-} == 1 ]]; then
        echo "FAILED: $1, and ESCAPE_DETECT_REQUIRE=1 needs every tool" >&2
        exit 1
    fi
    echo "SKIP: $1" >&2
    exit 77
}

# The version a program reports: a compiler's major, cppcheck's and
# valgrind's major.minor.
version_of() {  # program
    local text
    case $1 in
    cppcheck*) text=$("$1" --version 2>/dev/null) && [[ $text =~ ([0-9]+\.[0-9]+) ]] ;;
    valgrind*) text=$("$1" --version 2>/dev/null) && [[ $text =~ ([0-9]+\.[0-9]+) ]] ;;
    *) text=$("$1" -dumpversion 2>/dev/null) && [[ $text =~ ^([0-9]+) ]] ;;
    esac || return 1
    echo "${BASH_REMATCH[1]}"
}

# Finds the program at that version, as NAME-VERSION or NAME itself (g++ is
# 14 on Debian 13), or skips the cell saying what is there instead.
find_program() {  # name, version
    local candidate found=()
    for candidate in "$1-$2" "$1"; do
        command -v "$candidate" >/dev/null || continue
        if [[ $(version_of "$candidate") == "$2" ]]; then
            echo "$candidate"
            return 0
        fi
        found+=("$candidate is $(version_of "$candidate" || echo 'of no version it will say')")
    done
    if ((${#found[@]})); then
        missing "$1 $2 is not installed (${found[*]})"
    fi
    missing "$1 $2 is not installed"
}

# The pattern of a line in which the tool reports anything at all, or did not
# run to its end.
reports() {  # tool
    case $1 in
    gcc | clang | analyze) echo 'warning:|error:' ;;
    cppcheck) echo '(error|warning|style|performance|portability): .*\[[A-Za-z]+\]' ;;
    # Only the analyser's own findings: the compiler's warnings have a row of
    # their own.
    fanalyzer) echo '\[-Wanalyzer-' ;;
    # valgrind's own messages (a fatal start-up error among them) begin with
    # "valgrind:".
    valgrind) echo 'ERROR SUMMARY: [1-9]|^valgrind:|^exit status [1-9]' ;;
    # Any sanitizer's report (LeakSanitizer's and UndefinedBehaviorSanitizer's
    # too), a runtime that could not start, an exception, a failing status.
    *) echo '(ERROR|WARNING): [A-Za-z]+Sanitizer|Sanitizer CHECK failed|FATAL|runtime error:|terminate called|[Ss]egmentation|^exit status [1-9]' ;;
    esac
}

# What a silent cell's output must hold to show that the tool ran to its end:
# the lesson's line, and memcheck's clean summary.
ran_to_end() {  # tool
    case $1 in
    valgrind) printf '%s\n' 'ERROR SUMMARY: 0 errors' '闭包' ;;
    run | asan | asan-uar | tsan) echo '闭包' ;;
    esac
}

# Builds the lesson and runs it, with its status on the last line.
build_and_run() {  # compiler, source, flags...
    local cxx=$1 source=$2 status=0
    shift 2
    "$cxx" -std=c++20 -g "$@" "$source" -o lesson
    "${launch[@]}" ./lesson 2>&1 || status=$?
    echo "exit status $status"
}

# Runs the tool on the lesson as the table's row says, its diagnostics to
# standard output.
run_tool() {  # tool, program, version, source
    local tool=$1 name=$2 version=$3 source=$4 program level launch=(env)
    program=$(find_program "$name" "$version")
    case $tool in
    gcc)
        local extra=(-Wdangling-pointer=2 -Wreturn-local-addr -Wuse-after-free=3)
        ((version < 13)) || extra+=(-Wdangling-reference)
        for level in -O0 -O2; do
            "$program" -std=c++20 "${warnings[@]}" "${extra[@]}" "$level" -c "$source" -o lesson.o 2>&1
        done
        ;;
    clang)
        for level in -O0 -O2; do
            "$program" -std=c++20 "${warnings[@]}" -Wdangling "$level" -c "$source" -o lesson.o 2>&1
        done
        ;;
    analyze) "$program" -std=c++20 --analyze "$source" -o lesson.plist 2>&1 ;;
    cppcheck) "$program" --enable=warning --std=c++20 --quiet "$source" 2>&1 ;;
    fanalyzer) "$program" -std=c++20 -O2 -fanalyzer -c "$source" -o lesson.o 2>&1 ;;
    run) build_and_run "$program" "$source" ;;
    valgrind)
        # The lesson is built by the g++ of the same Debian: 12 beside
        # valgrind 3.19, 14 beside 3.24.
        launch=("$program")
        build_and_run "$(find_program g++ "$builder")" "$source"
        ;;
    asan)
        launch=(env -u ASAN_OPTIONS)
        build_and_run "$program" "$source" -fsanitize=address
        ;;
    asan-uar)
        launch=(env ASAN_OPTIONS=detect_stack_use_after_return=1)
        build_and_run "$program" "$source" -fsanitize=address
        ;;
    tsan)
        launch=(env -u TSAN_OPTIONS)
        build_and_run "$program" "$source" -fsanitize=thread
        ;;
    *)
        echo "FAILED: no tool $tool in lessons/detect.sh" >&2
        exit 1
        ;;
    esac
}

cell() {  # run, lesson, work directory
    local run=$1 lesson=$2 work=$3 line tool='' name version builder='' fields=()
    validate
    while IFS=$'\t' read -r -a line; do
        if [[ ${line[1]} == "$run" ]]; then
            tool=${line[2]} name=${line[3]} version=${line[4]} builder=${line[6]:-}
        fi
    done < <(records run)
    while IFS=$'\t' read -r -a line; do
        [[ ${line[1]} != "$run" || ${line[2]} != "$lesson" ]] || fields=("${line[@]}")
    done < <(records cell)
    if ((${#fields[@]} == 0)); then
        echo "FAILED: lessons/detect.tsv has no cell for $run on $lesson"
        exit 1
    fi
    local verdict=${fields[3]} patterns=("${fields[@]:6}")

    mkdir -p "$work"
    cd "$work"
    # The tool's output is kept, for whoever reads a failure. A step that
    # fails (a compiler's error) ends the subshell with its status.
    local status=0
    set +e
    (
        set -e
        run_tool "$tool" "$name" "$version" "$here/$lesson.cpp"
    ) >output.txt
    status=$?
    set -e
    ((status != 77)) || exit 77
    echo "--- $run ($name $version) on lessons/$lesson.cpp (output in $work/output.txt)"
    cat output.txt
    echo "---"
    if ((status != 0)); then
        echo "FAILED: running $run on the lesson ended with status $status"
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
            echo "FAILED: the tool reports something, or did not run (/$reports/):"
            grep -E -- "$reports" output.txt | sed 's/^/    /'
            failed=1
        fi
        local needed=()
        mapfile -t needed < <(ran_to_end "$tool")
        for pattern in "${needed[@]}"; do
            if ! grep -Eq -- "$pattern" output.txt; then
                echo "FAILED: the tool did not run to its end: no /$pattern/ in its output"
                failed=1
            fi
        done
        ;;
    esac
    if ((failed)); then
        echo "The tool no longer says what the README's table says ($verdict): update the"
        echo "cell $run / $lesson in lessons/detect.tsv, then the tables (lessons/detect.sh table)."
        exit 1
    fi
    echo "as the table says: $verdict"
}

# A cell's words in the page's language: its verdict, and what the tool said.
cell_text() {  # language, verdict, text
    local -A words=([en.caught]='**caught**' [en.silent]=silent [en.misleading]='*misleading*'
        [zh.caught]='**检出**' [zh.silent]=沉默 [zh.misleading]='*误导*')
    local colon=': '
    [[ $1 == en ]] || colon='：'
    if [[ $3 == - ]]; then
        echo "${words[$1.$2]}"
    else
        echo "${words[$1.$2]}$colon$3"
    fi
}

# One Markdown table, a group row above each group's tools. A tool's cell on a
# lesson is one text where all its runs agree, and otherwise each text with
# the versions that gave it.
table() {  # en | zh
    local language=${1:-en} column line
    case $language in
    en) column=2 ;;
    zh) column=3 ;;
    *)
        echo "FAILED: no language '$language' (en or zh)" >&2
        exit 2
        ;;
    esac
    validate
    local lessons=() header rule="|---|" open=' (' close=')' comma=', ' semicolon='; '
    if [[ $language == zh ]]; then
        header="| 工具 |" open='（' close='）' comma='、' semicolon='；'
    else
        header="| Tool |"
    fi
    while IFS=$'\t' read -r -a line; do
        lessons+=("${line[1]}")
        header+=" ${line[column]} |"
        rule+="---|"
    done < <(records lesson)
    echo "$header"
    echo "$rule"

    local -A texts=() labels=() runs=()
    while IFS=$'\t' read -r -a line; do
        local text=${line[4]}
        [[ $language == en ]] || text=${line[5]}
        texts[${line[1]}/${line[2]}]=$(cell_text "$language" "${line[3]}" "$text")
    done < <(records cell)
    while IFS=$'\t' read -r -a line; do
        local program=${line[3]}
        [[ $program != clang++ ]] || program=clang
        labels[${line[1]}]="$program ${line[4]}"
        runs[${line[2]}]+="${line[1]} "
    done < <(records run)

    local group tool run lesson
    local -A who=()
    while IFS=$'\t' read -r -a group; do
        local empty=''
        for lesson in "${lessons[@]}"; do empty+=" |"; done
        echo "| **${group[column]}** |$empty"
        while IFS=$'\t' read -r -a tool; do
            [[ ${tool[2]} == "${group[1]}" ]] || continue
            local names=() row
            for run in ${runs[${tool[1]}]}; do names+=("${labels[$run]}"); done
            row="| ${tool[column + 1]}$open$(join "$comma" "${names[@]}")$close |"
            for lesson in "${lessons[@]}"; do
                # The distinct texts, in the runs' order, each with its runs.
                local order=() text
                who=()
                for run in ${runs[${tool[1]}]}; do
                    text=${texts[$run/$lesson]}
                    [[ -n ${who[$text]:-} ]] || order+=("$text")
                    who[$text]+="${labels[$run]}"$'\n'
                done
                if ((${#order[@]} == 1)); then
                    row+=" ${order[0]} |"
                else
                    local parts=()
                    for text in "${order[@]}"; do
                        local versions=()
                        mapfile -t versions < <(printf '%s' "${who[$text]}")
                        parts+=("$text$open$(join "$comma" "${versions[@]}")$close")
                    done
                    row+=" $(join "$semicolon" "${parts[@]}") |"
                fi
            done
            echo "$row"
        done < <(records tool)
    done < <(records group)
}

join() {  # separator, words...
    local separator=$1 out=$2
    shift 2
    for word in "$@"; do out+="$separator$word"; done
    echo "$out"
}

# Lists the cells, one "RUN LESSON WHERE" a line, for the build to register.
list() {
    validate
    local line
    local -A where=()
    while IFS=$'\t' read -r -a line; do where[${line[1]}]=${line[5]}; done < <(records run)
    while IFS=$'\t' read -r -a line; do
        echo "${line[1]} ${line[2]} ${where[${line[1]}]}"
    done < <(records cell)
}

# The page's table is the generated one, line for line: the block of table
# lines that starts at its header holds no row more or less, and the page
# holds no second copy of that header.
check_readme() {  # page, language
    local page=$1 language=${2:-en} want header
    want=$(table "$language")
    header=$(head -n1 <<<"$want")
    local count
    count=$(grep -cxF -- "$header" "$page" || true)
    if ((count != 1)); then
        echo "FAILED: $page holds the table's header line $count times, not once:"
        echo "$header"
        exit 1
    fi
    local have
    have=$(awk -v header="$header" '
        $0 == header { inside = 1 }
        inside && !/^\|/ { exit }
        inside { print }' "$page")
    if [[ $have != "$want" ]]; then
        echo "FAILED: the table of $page is not the one lessons/detect.tsv makes:"
        diff <(echo "$have") <(echo "$want") | sed 's/^/    /' || true
        echo "It should read (lessons/detect.sh table $language):"
        echo "$want"
        exit 1
    fi
    # The text before the table names the flags the compilers' rows ran with.
    local flags="\`${warnings[*]}\`"
    if ! grep -qF -- "$flags" "$page"; then
        echo "FAILED: $page does not quote the project's warnings as cmake/warning_flags.txt has them: $flags"
        exit 1
    fi
    echo "$page holds the table of lessons/detect.tsv, and no row more, and quotes the warnings"
}

# Of the two explicit captures g++'s note offers for [=], [=, this] silences
# the warning and keeps the bug, and [=, *this] fixes it, as the README says.
this_fix() {  # work directory
    local cxx
    cxx=$(find_program g++ 12)
    mkdir -p "$1"
    cd "$1"
    local capture fault
    for capture in this '*this'; do
        sed "s/return \[=\] {/return [=, $capture] {/" "$here/this_capture.cpp" >explicit.cpp
        if ! grep -qF "return [=, $capture] {" explicit.cpp; then
            echo "FAILED: lessons/this_capture.cpp has no 'return [=] {' to change"
            exit 1
        fi
        "$cxx" -std=c++20 "${warnings[@]}" -g -fsanitize=address explicit.cpp -o explicit \
            2>warnings.txt
        if [[ -s warnings.txt ]]; then
            cat warnings.txt
            echo "FAILED: g++ now warns of [=, $capture]"
            exit 1
        fi
        fault=0
        ./explicit >output.txt 2>&1 || fault=1
        if [[ $capture == this ]] && ! grep 'ERROR: AddressSanitizer: heap-use-after-free' output.txt; then
            cat output.txt
            echo "FAILED: with [=, this] the closure no longer reads the freed record"
            exit 1
        fi
        if [[ $capture == '*this' ]] && { ((fault)) || ! grep -q 'Name:Closure Person Age:30' output.txt; }; then
            cat output.txt
            echo "FAILED: with [=, *this] the closure does not print its own copy of the record"
            exit 1
        fi
        echo "[=, $capture]: no warning, and $(
            [[ $capture == this ]] && echo 'the same heap-use-after-free' || echo 'the record printed')"
    done
}

case ${1:-} in
cell) cell "$2" "$3" "$4" ;;
this-fix) this_fix "$2" ;;
table) table "${2:-en}" ;;
list) list ;;
check-readme) check_readme "$2" "${3:-en}" ;;
*)
    echo "usage: $0 cell RUN LESSON WORKDIR | table [en|zh] | list | check-readme PAGE [en|zh] | this-fix WORKDIR" >&2
    exit 2
    ;;
esac
