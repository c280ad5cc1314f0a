#!/bin/sh
# The checks of lessons/detect.sh refuse what they must: a page whose table
# is not the one lessons/detect.tsv makes, a detect.tsv or a list of warnings
# that could not hold, a tool of another version or none, and a tool that did
# not run to its end. Each case plants one fault in a copy (of the page, of
# the data, or of a tool on PATH) and expects the check to fail, with its
# message. The tools are stand-ins, so no case depends on what is installed.
# Usage: lessons/detect_refusals.sh WORKDIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$1"
mkdir -p "$1/lessons" "$1/cmake" "$1/bin"
cd "$1"
failures=0

cp "$here"/detect.sh "$here"/detect.awk "$here"/detect.tsv "$here"/*.cpp lessons/
cp "$here"/../cmake/warning_flags.txt cmake/
fresh() { cp "$here/detect.tsv" lessons/detect.tsv; cp "$here/../cmake/warning_flags.txt" cmake/; }
tab=$(printf '\t')

# Runs the command; it must end with the status and say the message.
expect() {  # case, status, message, command...
    name=$1 want=$2 message=$3
    shift 3
    status=0
    "$@" >out.txt 2>&1 || status=$?
    if [ "$status" != "$want" ] || ! grep -qF -- "$message" out.txt; then
        echo "FAILED: $name: wanted status $want and '$message', got status $status:"
        sed 's/^/    /' out.txt
        failures=$((failures + 1))
        return 0
    fi
    echo "ok: $name (status $status: $(grep -F -m1 -- "$message" out.txt))"
}
detect() { sh lessons/detect.sh "$@"; }

# The page: the generated table between two paragraphs.
{ echo "Before."; echo; detect table en; echo; echo "After."; } >page.md
{ echo "前。"; echo; detect table zh; } >page.zh.md
expect "the generated table" 0 "holds the table" detect check-readme page.md en
expect "the Chinese table" 0 "holds the table" detect check-readme page.zh.md zh
expect "the English table asked of the Chinese page" 1 "0 times" detect check-readme page.zh.md en
sed '/^| \*\*While it runs/i\
| MSVC /analyze | **caught** | **caught** | **caught** | **caught** |' page.md >invented.md
expect "an invented row" 1 "< | MSVC /analyze" detect check-readme invented.md en
sed '/^| ThreadSanitizer/d' page.md >missing-row.md
expect "a missing row" 1 "> | ThreadSanitizer" detect check-readme missing-row.md en
cat page.md page.md >twice.md
expect "the table twice" 1 "2 times, not once" detect check-readme twice.md en

# The data changed under the page: the page's table no longer holds.
grep -v -e "^tool${tab}tsan${tab}" -e "^run${tab}tsan-" -e "^cell${tab}tsan-" "$here/detect.tsv" >lessons/detect.tsv
expect "a tool removed, its row kept" 1 "< | ThreadSanitizer" detect check-readme page.md en
fresh
sed -i.orig "s/^\(run${tab}gcc12${tab}.*\) -Wreturn-local-addr /\1 /" lessons/detect.tsv
expect "a flag removed from a run" 1 "> | g++'s warnings, \`g++ -std=c++20 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wdangling-pointer=2 -Wuse-after-free=3" \
    detect check-readme page.md en
fresh
sed -i.orig 's/ -Wsign-conversion$//' cmake/warning_flags.txt
expect "a warning removed from the project's" 1 "-Wconversion -Wdangling-pointer=2" detect check-readme page.md en

# Data that could not hold is refused before anything runs.
fresh
sed -i.orig "s/^\(cell${tab}cppcheck2\.10${tab}escape_by_auto${tab}caught${tab}[^${tab}]*${tab}[^${tab}]*\)${tab}.*/\1/" lessons/detect.tsv
expect "a caught cell with no pattern" 1 "caught with no pattern" detect table en
fresh
sed -i.orig "/^cell${tab}tsan-gcc12${tab}task_by_reference${tab}/d" lessons/detect.tsv
expect "a run with no cell for a lesson" 1 "no cell for tsan-gcc12 on task_by_reference" detect list
fresh
printf 'run\tgcc13\tgcc\thost\tg++\t13\t-\t-O0 -O2\t-\t-std=c++20 -c lesson.cpp\n' >>lessons/detect.tsv
expect "a run with no cells" 1 "no cell for gcc13" detect list
fresh
printf 'tool\tmsvc\tbefore\tcompile\tMSVC /analyze\tMSVC /analyze\n' >>lessons/detect.tsv
expect "a tool with no run" 1 "tool msvc has no run" detect table en
fresh
sed -i.orig "s/^\(run${tab}tsan-gcc14${tab}.*${tab}\)-O0${tab}/\1-O2${tab}/" lessons/detect.tsv
expect "runs of a row at different levels" 1 "runs tsan-gcc12 and tsan-gcc14 of tool tsan differ" detect table en
fresh
sed -i.orig "s/^\(run${tab}run-gcc12${tab}.*${tab}\)-std=c++20 -g lesson.cpp$/\1-std=c++20 -g/" lessons/detect.tsv
expect "a run whose arguments lack the lesson" 1 "run run-gcc12: arguments must name lesson.cpp" detect list
fresh
echo "-Wextra-semi" >>cmake/warning_flags.txt
expect "a second line of warnings" 1 "2 lines of warnings, not one" detect list

# Stand-in tools, first on PATH. Each says its version as the real one does.
fresh
# shellcheck disable=SC2016 # the stand-ins' own $1 and $2
stand_in() {  # name, --version's line, what it does otherwise (sh)
    printf '#!/bin/sh\nif [ "$1" = --version ]; then echo "%s"; exit 0; fi\n%s\n' "$2" "$3" >"bin/$1"
    chmod +x "bin/$1"
}
# A g++ 12 that builds a.out as a program printing the lesson's line.
stand_in g++-12 "g++-12 (Debian 12.2.0-14) 12.2.0" \
    'printf "#!/bin/sh\necho 闭包\n" >a.out; chmod +x a.out'
# shellcheck disable=SC2016
stand_in cppcheck "Cppcheck 2.9" 'echo "Checking $2 ..."'
stand_in valgrind "valgrind-3.19.0" \
    "echo \"valgrind: failed to start tool 'memcheck' for platform 'amd64-linux': No such file or directory\" >&2; exit 1"
with() { env PATH="$PWD/bin:$PATH" "$@"; }
expect "cppcheck of another version, required" 1 "cppcheck 2.10 is not installed (cppcheck is 2.9)" \
    with ESCAPE_DETECT_REQUIRE=1 sh lessons/detect.sh cell cppcheck2.10 escape_by_auto c1
expect "cppcheck of another version" 77 "SKIP: cppcheck 2.10 is not installed" \
    with ESCAPE_DETECT_REQUIRE= sh lessons/detect.sh cell cppcheck2.10 escape_by_auto c2
expect "valgrind that fails to start, on a silent cell" 1 "no /ERROR SUMMARY: 0 errors/" \
    with sh lessons/detect.sh cell valgrind3.19 task_by_reference c3
expect "a program that runs, on a silent cell of a plain run" 0 "as the table says: silent" \
    with sh lessons/detect.sh cell run-gcc12 task_by_reference c4
# Tools that say nothing because they did nothing.
stand_in cppcheck "Cppcheck 2.10" ':'
expect "cppcheck that checked nothing, on a silent cell" 1 "no /^Checking .*\\.cpp/" \
    with sh lessons/detect.sh cell cppcheck2.10 task_by_reference c5
stand_in g++-12 "g++-12 (Debian 12.2.0-14) 12.2.0" ':'
expect "g++ that wrote nothing, on a silent cell" 1 "the tool wrote no task_by_reference.o at -O0" \
    with sh lessons/detect.sh cell gcc12 task_by_reference c6
expect "a build that wrote nothing, on a silent cell of a plain run" 1 "the tool wrote no a.out" \
    with sh lessons/detect.sh cell run-gcc12 task_by_reference c7
stand_in clang-tidy-14 "Debian LLVM version 14.0.6" ':'
expect "clang-tidy that checked nothing, on a silent cell" 1 "no /[0-9]+ warnings? generated/" \
    with sh lessons/detect.sh cell tidy14 task_by_reference c8
stand_in clang++-14 "Debian clang version 14.0.6" 'exit 1'
expect "clang's analyzer that failed, on a silent cell" 1 "step 1 did not end with status 0" \
    with sh lessons/detect.sh cell analyze14 task_by_reference c9

# No g++ 12 at all: PATH holds every program but g++-12 and g++.
mkdir nogcc
for program in /usr/bin/* /bin/*; do
    case ${program##*/} in g++ | g++-12) continue ;; esac
    [ -e "nogcc/${program##*/}" ] || ln -s "$program" "nogcc/${program##*/}"
done
expect "no g++ 12, required" 1 "g++ 12 is not installed" \
    env PATH="$PWD/nogcc" ESCAPE_DETECT_REQUIRE=1 sh lessons/detect.sh cell gcc12 escape_by_auto c10
expect "no g++ 12" 77 "SKIP: g++ 12 is not installed" \
    env PATH="$PWD/nogcc" ESCAPE_DETECT_REQUIRE= sh lessons/detect.sh cell gcc12 escape_by_auto c11
expect "no g++ 12 for the fix, required" 1 "g++ 12 is not installed" \
    env PATH="$PWD/nogcc" ESCAPE_DETECT_REQUIRE=1 sh lessons/detect.sh this-fix c12

if [ "$failures" != 0 ]; then
    echo "FAILED: $failures case(s)"
    exit 1
fi
echo "every planted fault refused"
