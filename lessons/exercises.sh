#!/bin/sh
# $asan and the faults' kinds are lists of words, split on purpose.
# shellcheck disable=SC2086
# Holds what the lessons' page says each exercise shows, with the compiler the
# build uses. Usage: sh lessons/exercises.sh PAGE COMPILER [GNU|Clang|AppleClang]
#
# 1. Each lesson fixed both ways (the page's answers, patched into a copy of
#    the lesson) runs clean under AddressSanitizer and prints its line.
# 2. [=, this] silences the deprecation and keeps heap-use-after-free.
# 3. clang: -O0 reports stack-use-after-return, -O2 stack-use-after-scope;
#    g++ reports stack-use-after-return at both.
# 4. A closure that owns a std::unique_ptr: std::function refuses it (the same
#    program with a shared_ptr builds, so the refusal is the unique_ptr's), and
#    C++23's std::move_only_function takes it, where the library has it.
# Each replacement line of the fixes must appear as a line of one of the
# page's C++ blocks, so the page's answers and these fixes cannot part. The
# page is read by tools/pages.py, the document checks' one Markdown reader.
set -eu

[ $# -ge 2 ] || { echo "usage: $0 PAGE COMPILER [ID]" >&2; exit 2; }
page=$1
cxx=$2
id=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pages() { /usr/bin/python3 "$here/../tools/pages.py" "$@"; }
pages blocks "$page" --lang cpp >"$work/page.cpp"
record='闭包捕获变量：{Name:Closure Person Age:30}'
taskline='协程闭包捕获：100'
asan="-std=c++20 -g -fsanitize=address"
export ASAN_OPTIONS=detect_stack_use_after_return=1
failed=0
held=0

pass() { echo "ok: $1"; held=$((held + 1)); }
fail() { echo "FAILED: $1"; failed=$((failed + 1)); }

# Copies a lesson with whole lines replaced: each spec line is OLD<TAB>NEW,
# where @@ in NEW starts another line. A line that is not there fails.
patch() {  # lesson, spec, out
    awk -F '\t' -v page="$page" '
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
    ' "$2" "$here/$1" >"$3"
}

# Whether every new line of a spec is a line of the page's C++ blocks.
shown() {  # spec
    awk -F '\t' '{ n = split($2, parts, /@@/); for (i = 1; i <= n; ++i) print parts[i] }' "$1" |
        while IFS= read -r line; do
            case $line in "#include"*) continue ;; esac
            grep -Fqx -- "$line" "$work/page.cpp" || { echo "    the page shows no line \"$line\""; return 1; }
        done
}

build() {  # source, program, flags...
    source=$1 program=$2
    shift 2
    # shellcheck disable=SC2086
    "$cxx" "$@" -pthread -o "$program" "$source" >"$program.build" 2>&1
}

# 1. The fixes.
fix() {  # name, lesson, expected line, spec (on standard input)
    cat >"$work/$1.spec"
    if ! shown "$work/$1.spec"; then
        fail "$1: the page does not show this fix"
        return
    fi
    if ! patch "$2" "$work/$1.spec" "$work/$1.cpp"; then
        fail "$1: the fix does not apply to $2"
        return
    fi
    if ! build "$work/$1.cpp" "$work/$1" $asan; then
        fail "$1: does not build"; sed 's/^/    /' "$work/$1.build" | head -n 10
        return
    fi
    if "$work/$1" >"$work/$1.out" 2>"$work/$1.err" && [ "$(cat "$work/$1.out")" = "$3" ] && [ ! -s "$work/$1.err" ]; then
        pass "$1: clean under AddressSanitizer, prints $3"
    else
        fail "$1: not clean, or not $3"; head -n 5 "$work/$1.out" "$work/$1.err" | sed 's/^/    /'
    fi
}
tab=$(printf '\t')
fix record.copy escape_by_reference.cpp "$record" <<SPEC
std::function<Person4&()> closureEscape() {${tab}std::function<Person4()> closureEscape() {
    return [&p]() -> Person4& { return p; };${tab}    return [p] { return p; };
    Person4& p = closureFunc();${tab}    Person4 p = closureFunc();
SPEC
fix record.share escape_by_reference.cpp "$record" <<SPEC
#include <functional>${tab}#include <functional>@@#include <memory>
std::function<Person4&()> closureEscape() {${tab}std::function<std::shared_ptr<Person4>()> closureEscape() {
    Person4 p;${tab}    auto p = std::make_shared<Person4>();
    p.Name = "Closure Person";${tab}    p->Name = "Closure Person";
    p.Age = 30;${tab}    p->Age = 30;
    return [&p]() -> Person4& { return p; };${tab}    return [p] { return p; };
    Person4& p = closureFunc();${tab}    Person4& p = *closureFunc();
SPEC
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
fix this.copy this_capture.cpp "$record" <<SPEC
        return [=] { return Person4{Name, Age}; };${tab}        return [*this] { return Person4{Name, Age}; };
SPEC
fix this.members this_capture.cpp "$record" <<SPEC
        return [=] { return Person4{Name, Age}; };${tab}        return [Name = Name, Age = Age] { return Person4{Name, Age}; };
SPEC
# The task lesson needs std::jthread and <latch>, which not every library has.
printf '#include <latch>\n#include <thread>\nint main() { std::latch l{1}; std::jthread t([&l] { l.count_down(); }); l.wait(); }\n' >"$work/probe.cpp"
if build "$work/probe.cpp" "$work/probe" -std=c++20; then
    fix task.copy task_by_reference.cpp "$taskline" <<SPEC
    task = std::jthread([&value] {${tab}    task = std::jthread([value] {
SPEC
    fix task.share task_by_reference.cpp "$taskline" <<SPEC
#include <latch>${tab}#include <latch>@@#include <memory>
    std::int64_t value = 100;${tab}    auto value = std::make_shared<std::int64_t>(100);
    task = std::jthread([&value] {${tab}    task = std::jthread([value] {
        std::cout << "协程闭包捕获：" << value << "\n";${tab}        std::cout << "协程闭包捕获：" << *value << "\n";
SPEC
else
    echo "skipped: the task's fixes (no std::jthread or <latch> with $cxx)"
fi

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

# 2. [=, this].
printf '        return [=] { return Person4{Name, Age}; };\t        return [=, this] { return Person4{Name, Age}; };\n' >"$work/this.explicit.spec"
if ! shown "$work/this.explicit.spec" || ! patch this_capture.cpp "$work/this.explicit.spec" "$work/explicit.cpp"; then
    fail "[=, this]: the page does not show it, or it does not apply"
elif ! build "$work/explicit.cpp" "$work/explicit" $asan -Wall -Wextra -Werror; then
    fail "[=, this]: warns or does not build"; head -n 5 "$work/explicit.build" | sed 's/^/    /'
elif [ "$(fault "$work/explicit")" != heap-use-after-free ]; then
    fail "[=, this]: AddressSanitizer reports $(fault "$work/explicit"), not heap-use-after-free"
else
    pass "[=, this]: no warning with -Wall -Wextra -Werror, and still heap-use-after-free"
fi
if [ "$id" = GNU ]; then
    if build "$here/this_capture.cpp" "$work/implicit" $asan -Werror; then
        fail "[=]: g++ builds it without the deprecation warning"
    elif grep -q "deprecated" "$work/implicit.build"; then
        pass "[=]: g++ warns that the implicit capture of this is deprecated"
    else
        fail "[=]: g++ fails for another reason"; head -n 5 "$work/implicit.build" | sed 's/^/    /'
    fi
fi

# 3. -O0 against -O2, with the lessons' page's flags and no -fno-inline.
case $id in
*Clang)
    for level in O0 O2; do
        if [ $level = O0 ]; then want=stack-use-after-return; else want=stack-use-after-scope; fi
        if ! build "$here/escape_by_reference.cpp" "$work/$level" $asan -$level -fsanitize-address-use-after-return=always; then
            fail "clang -$level: does not build"
            continue
        fi
        got=$(fault "$work/$level")
        if [ "$got" = "$want" ]; then pass "clang -$level: $want, on 3 runs of 3"; else fail "clang -$level: $got, not $want"; fi
    done
    ;;
GNU)
    for level in O0 O2; do
        build "$here/escape_by_reference.cpp" "$work/$level" $asan -$level || { fail "g++ -$level: does not build"; continue; }
        got=$(fault "$work/$level")
        if [ "$got" = stack-use-after-return ]; then pass "g++ -$level: stack-use-after-return, on 3 runs of 3"; else fail "g++ -$level: $got"; fi
    done
    ;;
*) echo "skipped: -O0 against -O2 (no compiler id given)" ;;
esac

# 4. A closure that owns a std::unique_ptr. The program is the page's own.
pages blocks "$page" --lang cpp --contains 'std::move_only_function<' >"$work/owned.cpp"
if [ ! -s "$work/owned.cpp" ]; then
    fail "unique_ptr: the page has no cpp block with std::move_only_function"
else
    sed 's/std::move_only_function/std::function/' "$work/owned.cpp" >"$work/refused.cpp"
    sed 's/std::make_unique/std::make_shared/' "$work/refused.cpp" >"$work/shared.cpp"
    if ! build "$work/shared.cpp" "$work/shared" -std=c++20; then
        fail "unique_ptr: the control, with a shared_ptr in std::function, does not build"
        head -n 5 "$work/shared.build" | sed 's/^/    /'
    elif build "$work/refused.cpp" "$work/refused" -std=c++20; then
        fail "unique_ptr: std::function takes a closure that owns a unique_ptr"
    else
        pass "unique_ptr: std::function refuses it; with a shared_ptr it builds"
    fi
    printf '#include <functional>\n#ifndef __cpp_lib_move_only_function\n#error no std::move_only_function\n#endif\nint main() {}\n' >"$work/mof.cpp"
    standard=
    for s in -std=c++23 -std=c++2b; do
        if build "$work/mof.cpp" "$work/mof" $s; then standard=$s; break; fi
    done
    if [ -z "$standard" ]; then
        echo "skipped: std::move_only_function (not in $cxx's library)"
    elif build "$work/owned.cpp" "$work/owned" $standard -g -fsanitize=address &&
        [ "$("$work/owned" 2>"$work/owned.err")" = "$record" ] && [ ! -s "$work/owned.err" ]; then
        pass "unique_ptr: std::move_only_function ($standard) takes it, and the run is clean"
    else
        fail "unique_ptr: std::move_only_function ($standard) does not build, or its run is not clean"
        head -n 5 "$work/owned.build" "$work/owned.err" 2>/dev/null | sed 's/^/    /'
    fi
fi

echo "exercises: $held held, $failed failed"
[ "$failed" -eq 0 ] && [ "$held" -gt 0 ]
