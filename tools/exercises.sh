#!/bin/sh
# shellcheck disable=SC2086 # flags, as in $asan, are split into words on purpose
# Holds what the lessons' page says each exercise shows, with the compiler the
# build uses. Usage: sh tools/exercises.sh PAGE COMPILER [GNU|Clang|AppleClang]
#
# Everything is built with the flags of the page's lines, in the learner's
# folder (~/closures, in a home made for the run), from copies of the lessons;
# exercises 2 to 4 run their own lines as printed, with this build's compiler
# in place of the line's g++ or clang++.
# 1. Each lesson fixed both ways runs clean under AddressSanitizer and prints
#    its line: the page's own diffs, applied to a copy of the lesson by
#    apply_diff.py, and the auto lesson's fixes, whose lines the page's diffs
#    must add.
# 2. [=, this] (the page's diff) silences the deprecation and keeps
#    heap-use-after-free; the exercise's line (g++'s as printed, clang's with
#    -Wdeprecated) warns of [=] and not of [=, this].
# 3. clang: -O0 reports stack-use-after-return, -O2 stack-use-after-scope;
#    g++ reports stack-use-after-return at both.
# 4. A closure that owns a std::unique_ptr: std::function refuses it (the same
#    program with a shared_ptr builds, so the refusal is the unique_ptr's), and
#    C++23's std::move_only_function takes it, where the library has it;
#    clang 14 refuses -std=c++23 and takes -std=c++2b.
set -eu

[ $# -ge 2 ] || { echo "usage: $0 PAGE COMPILER [ID]" >&2; exit 2; }
page=$1
cxx=$2
id=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
lessons=$(dirname "$here")/lessons
temporary=$(mktemp -d)
trap 'rm -rf "$temporary"' EXIT
# The page's set-up: mkdir -p ~/closures && cp lessons/*.cpp ~/closures/
work=$temporary/home/closures
mkdir -p "$work"
cp "$lessons"/*.cpp "$work"/
record='闭包捕获变量：{Name:Closure Person Age:30}'
taskline='协程闭包捕获：100'
asan="-std=c++20 -g -fsanitize=address"
# The g++ lines set it; the clang lines build the same watch in instead.
export ASAN_OPTIONS=detect_stack_use_after_return=1
failed=0
held=0

pass() { echo "ok: $1"; held=$((held + 1)); }
fail() { echo "FAILED: $1"; failed=$((failed + 1)); }

# As the page's lines: the task lesson's with -pthread, the others without.
build() {  # source, program, flags...
    source=$1 program=$2
    shift 2
    case $source in *task*) set -- "$@" -pthread ;; esac
    "$cxx" "$@" "$source" -o "$program" >"$program.build" 2>&1
}

# The task lesson needs std::jthread and <latch>, which not every library has.
printf '#include <latch>\n#include <thread>\nint main() { std::latch l{1}; std::jthread t([&l] { l.count_down(); }); l.wait(); }\n' >"$work/probe.cpp"
if build "$work/probe.cpp" "$work/probe" -std=c++20 -pthread; then jthread=1; else jthread=0; fi

# Runs a program 3 times and prints the one kind of fault it reports, or
# "varies" when the runs disagree.
fault() {  # program
    kinds=
    for _ in 1 2 3; do
        kind=$("$1" 2>&1 | awk 'match($0, /ERROR: AddressSanitizer: [a-z-]+/) { print substr($0, RSTART + 25, RLENGTH - 25); exit }' || true)
        kinds="$kinds ${kind:-none}"
    done
    set -- $kinds
    if [ "$1" = "$2" ] && [ "$2" = "$3" ]; then echo "$1"; else echo "varies:$kinds"; fi
}

# The page is read by tools/pages.py, the document checks' one Markdown reader.
pages() { /usr/bin/python3 "$here/pages.py" "$@"; }
# Each exercise's heading, as the page writes it.
heading() {  # exercise
    case $1 in
    1) echo "1. Fix each lesson, both ways" ;;
    2) echo "2. Silence the warning of the members' lesson" ;;
    3) echo "3. Optimize" ;;
    4) echo "4. Move a std::unique_ptr into the closure" ;;
    esac
}
# The page's diffs, one file each, named after the exercise they answer:
# diff.EXERCISE.N, and the lesson each changes (its "--- " line) in N.lesson.
# Each diff is of one file, so each starts with its "--- " line.
for exercise in 1 2; do
    pages blocks "$page" --section "$(heading "$exercise")" --lang diff |
        awk -v to="$work/diff.$exercise." '/^--- / { n++; print substr($0, 5) > (to n ".lesson") } { print > (to n) }'
done

# Applies one of the page's diffs to a copy of the lesson it names.
apply() {  # diff, out
    if [ ! -s "$1.lesson" ] || [ ! -f "$work/$(cat "$1.lesson")" ]; then
        echo "names no lesson" >"$2.patch"
        return 1
    fi
    /usr/bin/python3 "$here/apply_diff.py" "$1" "$work/$(cat "$1.lesson")" "$2" >"$2.patch" 2>&1
}

# Builds a fixed lesson as its line does and runs it: clean, and its one line.
clean() {  # name, source, expected line
    if ! build "$2" "$2.bin" $asan; then
        fail "$1: does not build"; sed 's/^/    /' "$2.bin.build" | head -n 10
    elif "$2.bin" >"$2.out" 2>"$2.err" && [ "$(cat "$2.out")" = "$3" ] && [ ! -s "$2.err" ]; then
        pass "$1: clean under AddressSanitizer, prints $3"
    else
        fail "$1: not clean, or not $3"; head -n 5 "$2.out" "$2.err" | sed 's/^/    /'
    fi
}

# The page's own command lines of one exercise for this compiler: the lines
# of its ```sh blocks that start with g++ (GNU) or clang++ (Clang).
printed() {  # exercise
    case $id in GNU) word='g++' ;; *Clang) word='clang++' ;; *) return 0 ;; esac
    pages blocks "$page" --section "$(heading "$1")" --lang sh | awk -v word="$word " 'index($0, word) == 1'
}
# Runs one printed line as a learner would, in a folder with the lessons'
# copies, this build's compiler in place of the line's g++ or clang++.
run_printed() {  # line, folder, output
    (cd "$2" && sh -c "\"\$0\" ${1#* }" "$cxx") >"$3" 2>&1 </dev/null || true
}
# A folder of the learner's copies, with one file replaced.
folder() {  # name, file, replacement
    mkdir -p "$temporary/$1"
    cp "$work"/*.cpp "$temporary/$1"/
    cp "$3" "$temporary/$1/$2"
}
kind() { awk 'match($0, /ERROR: AddressSanitizer: [a-z-]+/) { print substr($0, RSTART + 25, RLENGTH - 25); exit }' "$1"; }

# 1. The page's fixes: each diff must apply to its lesson, and run clean.
diffs=0
for diff in "$work"/diff.1.*; do
    case $diff in *.lesson | *'*') continue ;; esac
    diffs=$((diffs + 1))
    name="exercise 1, diff ${diff##*.} ($(cat "$diff.lesson" 2>/dev/null || true))"
    if ! apply "$diff" "$diff.cpp"; then
        fail "$name: does not apply"; sed 's/^/    /' "$diff.cpp.patch"
        continue
    fi
    case $(cat "$diff.lesson") in
    task_by_reference.cpp)
        if [ $jthread = 0 ]; then echo "skipped: $name (no std::jthread or <latch> with $cxx)"; continue; fi
        clean "$name" "$diff.cpp" "$taskline" ;;
    *) clean "$name" "$diff.cpp" "$record" ;;
    esac
done
# Both ways for each of the three lessons it shows: no answer left out.
[ "$diffs" -ge 6 ] || fail "exercise 1: the page shows $diffs diffs, not 6 (two fixes for each of three lessons)"

# The auto lesson's fixes, which the page gives in words ("the same
# changes"): each new line must be a line that the page's diffs add.
# Copies a lesson with whole lines replaced: each spec line is OLD<TAB>NEW,
# where @@ in NEW starts another line. A line that is not there fails.
replace_lines() {  # lesson, spec, out
    awk -F '\t' '
        FNR == NR { old[++n] = $1; new[n] = $2; next }
        {
            for (i = 1; i <= n; ++i)
                if ($0 == old[i] && !(i in used)) { used[i] = 1; gsub(/@@/, "\n", new[i]); print new[i]; next }
            print
        }
        END {
            for (i = 1; i <= n; ++i)
                if (!(i in used)) { print "no line \"" old[i] "\" to replace" > "/dev/stderr"; exit 1 }
        }
    ' "$2" "$work/$1" >"$3"
}
shown() {  # spec
    awk -F '\t' '{ n = split($2, parts, /@@/); for (i = 1; i <= n; ++i) print parts[i] }' "$1" |
        while IFS= read -r line; do
            case $line in "#include"*) continue ;; esac
            grep -Fqx -- "+$line" "$page" || { echo "    the page's diffs add no line \"$line\""; return 1; }
        done
}
fix() {  # name, lesson, expected line, spec (on standard input)
    cat >"$work/$1.spec"
    if ! shown "$work/$1.spec"; then
        fail "$1: the page does not show this fix"
    elif ! replace_lines "$2" "$work/$1.spec" "$work/$1.cpp"; then
        fail "$1: the fix does not apply to $2"
    else
        clean "$1" "$work/$1.cpp" "$3"
    fi
}
tab=$(printf '\t')
fix auto.copy escape_by_auto.cpp "$record" <<SPEC
    return [&p]() -> Person4& { return p; };${tab}    return [p] { return p; };
    Person4& p = closureFunc();${tab}    Person4 p = closureFunc();
SPEC
fix auto.share escape_by_auto.cpp "$record" <<SPEC
#include <iostream>${tab}#include <iostream>@@#include <memory>
    Person4 p;${tab}    auto p = std::make_shared<Person4>();
    p.Name = "Closure Person";${tab}    p->Name = "Closure Person";
    p.Age = 30;${tab}    p->Age = 30;
    return [&p]() -> Person4& { return p; };${tab}    return [p] { return p; };
    Person4& p = closureFunc();${tab}    Person4& p = *closureFunc();
SPEC

# 2. [=, this]: the page's diff, built with the warnings as errors.
explicit=
for diff in "$work"/diff.2.*; do
    case $diff in *.lesson | *'*') continue ;; esac
    explicit=$diff
done
case $id in *Clang) warnings="-Wall -Wextra -Wdeprecated" ;; *) warnings="-Wall -Wextra" ;; esac
if [ -z "$explicit" ] || ! apply "$explicit" "$work/explicit.cpp"; then
    fail "[=, this]: the page shows no diff for exercise 2, or it does not apply"
elif ! grep -Fq '[=, this]' "$work/explicit.cpp"; then
    fail "[=, this]: the page's diff for exercise 2 does not write [=, this]"
elif ! build "$work/explicit.cpp" "$work/explicit" $asan $warnings -Werror; then
    fail "[=, this]: warns or does not build"; head -n 5 "$work/explicit.build" | sed 's/^/    /'
elif [ "$(fault "$work/explicit")" != heap-use-after-free ]; then
    fail "[=, this]: AddressSanitizer reports $(fault "$work/explicit"), not heap-use-after-free"
else
    pass "[=, this]: no warning with $warnings -Werror, and still heap-use-after-free"
fi
# The exercise's own line, on the lesson and on the fixed copy: the lesson
# warns of the deprecation (g++ as the line builds it, clang with
# -Wdeprecated), the copy does not, and both still read freed memory.
lines=$(printed 2)
if [ -n "$id" ] && [ -z "$lines" ]; then
    fail "exercise 2: the page gives no line for $cxx ($id)"
fi
while IFS= read -r line; do
    [ -n "$line" ] || continue
    run_printed "$line" "$work" "$work/implicit.out"
    if ! grep -q "deprecated" "$work/implicit.out" || [ "$(kind "$work/implicit.out")" != heap-use-after-free ]; then
        fail "exercise 2: no deprecation warning, or no heap-use-after-free, from: $line"; head -n 5 "$work/implicit.out" | sed 's/^/    /'
        continue
    fi
    if [ -s "$work/explicit.cpp" ]; then
        folder explicit this_capture.cpp "$work/explicit.cpp"
        run_printed "$line" "$temporary/explicit" "$work/explicit.out"
    fi
    if [ -s "$work/explicit.cpp" ] && ! grep -q "warning" "$work/explicit.out" &&
        [ "$(kind "$work/explicit.out")" = heap-use-after-free ]; then
        pass "exercise 2: the line warns of [=], not of [=, this], and both read freed memory: $line"
    else
        fail "exercise 2: with [=, this], a warning or no heap-use-after-free, from: $line"; head -n 5 "$work/explicit.out" 2>/dev/null | sed 's/^/    /'
    fi
done <<LINES
$lines
LINES

# 3. -O0 against -O2, with no -fno-inline: -O0 as the lesson's own line
# builds it, -O2 by the exercise's own line, each run 3 times.
at_o0=
case $id in
*Clang) at_o0=stack-use-after-return at_o2=stack-use-after-scope
    build "$work/escape_by_reference.cpp" "$work/O0" -std=c++20 -g -fsanitize=address -fsanitize-address-use-after-return=always || true ;;
GNU) at_o0=stack-use-after-return at_o2=stack-use-after-return
    build "$work/escape_by_reference.cpp" "$work/O0" -std=c++20 -g -fsanitize=address || true ;;
*) echo "skipped: -O0 against -O2 (no compiler id given)" ;;
esac
if [ -n "$at_o0" ]; then
    # The clang line sets no ASAN_OPTIONS: the watch is built in.
    case $id in *Clang) got=$(unset ASAN_OPTIONS; fault "$work/O0") ;; *) got=$(fault "$work/O0") ;; esac
    if [ "$got" = "$at_o0" ]; then pass "-O0: $at_o0, on 3 runs of 3"; else fail "-O0: $got, not $at_o0"; fi
    lines=$(printed 3)
    [ -n "$lines" ] || fail "exercise 3: the page gives no line for $cxx ($id)"
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        kinds=
        for _ in 1 2 3; do
            run_printed "$line" "$work" "$work/O2.out"
            kinds="$kinds $(kind "$work/O2.out")"
        done
        if [ "$kinds" = " $at_o2 $at_o2 $at_o2" ]; then
            pass "exercise 3: $at_o2, on 3 runs of 3, from: $line"
        else
            fail "exercise 3: not $at_o2 on each of 3 runs (got$kinds), from: $line"
        fi
    done <<LINES
$lines
LINES
fi

# 4. A closure that owns a std::unique_ptr, in owned.cpp as the page makes it
# (cp escape_by_reference.cpp owned.cpp, then the page's program).
pages blocks "$page" --section "$(heading 4)" --lang cpp --contains 'std::move_only_function<' >"$work/owned.cpp"
if [ ! -s "$work/owned.cpp" ]; then
    fail "unique_ptr: the page has no cpp block with std::move_only_function"
else
    sed 's/std::move_only_function/std::function/' "$work/owned.cpp" >"$work/refused.cpp"
    sed 's/std::make_unique/std::make_shared/' "$work/refused.cpp" >"$work/shared.cpp"
    if ! build "$work/shared.cpp" "$work/shared" $asan; then
        fail "unique_ptr: the control, with a shared_ptr in std::function, does not build"
        head -n 5 "$work/shared.build" | sed 's/^/    /'
    elif build "$work/refused.cpp" "$work/refused" $asan; then
        fail "unique_ptr: std::function takes a closure that owns a unique_ptr"
    else
        pass "unique_ptr: std::function refuses it; with a shared_ptr it builds"
    fi
    # clang 14 knows C++23 only as c++2b, as the page says.
    version=$("$cxx" -dumpversion 2>/dev/null || echo 0)
    case $id.${version%%.*} in
    *Clang.14)
        if build "$work/owned.cpp" "$work/c23" -std=c++23 -g -fsanitize=address ||
            ! grep -q "invalid value 'c++23'" "$work/c23.build"; then
            fail "clang 14: -std=c++23 is not refused with invalid value 'c++23'"
        elif ! "$cxx" -std=c++2b -fsyntax-only -x c++ /dev/null 2>/dev/null; then
            fail "clang 14: -std=c++2b is refused too"
        else
            pass "clang 14: -std=c++23 refused (invalid value 'c++23'), -std=c++2b taken"
        fi
        ;;
    esac
    # The exercise's own lines: the one at -std=c++20 on the std::function
    # version, refused; the others on the page's program, where the library
    # has std::move_only_function.
    printf '#include <functional>\n#ifndef __cpp_lib_move_only_function\n#error no std::move_only_function\n#endif\nint main() {}\n' >"$work/mof.cpp"
    standard=
    for s in -std=c++23 -std=c++2b; do
        if build "$work/mof.cpp" "$work/mof" $s; then standard=$s; break; fi
    done
    lines=$(printed 4)
    if [ -n "$id" ] && [ -z "$lines" ]; then
        fail "exercise 4: the page gives no line for $cxx ($id)"
    fi
    folder refused owned.cpp "$work/refused.cpp"
    folder owned owned.cpp "$work/owned.cpp"
    while IFS= read -r line; do
        case $line in
        '') ;;
        *-std=c++20*)
            run_printed "$line" "$temporary/refused" "$work/refused.out"
            if grep -q "error" "$work/refused.out" && ! grep -Fq "$record" "$work/refused.out"; then
                pass "exercise 4: std::function refused, by: $line"
            else
                fail "exercise 4: std::function not refused by: $line"; head -n 5 "$work/refused.out" | sed 's/^/    /'
            fi
            ;;
        *)
            if [ -z "$standard" ]; then
                echo "skipped: std::move_only_function (not in $cxx's library): $line"
                continue
            fi
            run_printed "$line" "$temporary/owned" "$work/owned.out"
            if [ "$(cat "$work/owned.out")" = "$record" ]; then
                pass "exercise 4: std::move_only_function takes it, and the run is clean: $line"
            else
                fail "exercise 4: not only the record line from: $line"; head -n 5 "$work/owned.out" | sed 's/^/    /'
            fi
            ;;
        esac
    done <<LINES
$lines
LINES
fi

echo "exercises: $held held, $failed failed"
[ "$failed" -eq 0 ] && [ "$held" -gt 0 ]
