#!/usr/bin/env bash
# The checks of lessons/detect.sh refuse what they must: a page whose table
# has a row more or less than lessons/detect.tsv makes, a detect.tsv that
# could not fail, a tool that did not run, a tool of another version. Each
# case plants one fault in a copy (of the page, of detect.tsv, or of a tool
# on PATH) and expects the check to fail, with its message.
# Usage: lessons/detect_refusals.sh WORKDIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=$1
rm -rf "$work"
mkdir -p "$work/lessons" "$work/bin" "$work/cmake"
cd "$work"
failures=0

# A copy of the lessons whose detect.tsv the cases change.
cp "$here"/detect.sh "$here"/detect.tsv "$here"/*.cpp lessons/
cp "$here"/../cmake/warning_flags.txt cmake/
fresh_tsv() { cp "$here/detect.tsv" lessons/detect.tsv; }

# Runs the command; it must end with the status and say the message.
expect() {  # case, status, message, command...
    local name=$1 want=$2 message=$3 status=0
    shift 3
    "$@" >out.txt 2>&1 || status=$?
    if [[ $status != "$want" ]] || ! grep -qF -- "$message" out.txt; then
        echo "FAILED: $name: wanted status $want and '$message', got status $status:"
        sed 's/^/    /' out.txt
        failures=$((failures + 1))
        return 0
    fi
    echo "ok: $name (status $status: $(grep -F -m1 -- "$message" out.txt))"
}

# The page: the generated table, between two paragraphs, the first of which
# quotes the warnings.
flags=$(grep '^-' cmake/warning_flags.txt)
{
    echo "Before, with \`$flags\`."
    echo
    bash lessons/detect.sh table en
    echo
    echo "After."
} >page.md
expect "the generated table passes" 0 "holds the table" bash lessons/detect.sh check-readme page.md en

sed '/^| \*\*While it runs/i | MSVC /analyze | **caught** | **caught** | **caught** | **caught** |' \
    page.md >invented.md
expect "an invented row" 1 "< | MSVC /analyze" bash lessons/detect.sh check-readme invented.md en

sed '/^| ThreadSanitizer/d' page.md >missing-row.md
expect "a missing row" 1 "is not the one" bash lessons/detect.sh check-readme missing-row.md en

grep -vF -- "$flags" page.md >unquoted.md
expect "the warnings not quoted" 1 "does not quote the project's warnings" \
    bash lessons/detect.sh check-readme unquoted.md en

cat page.md page.md >twice.md
expect "the table twice" 1 "2 times, not once" bash lessons/detect.sh check-readme twice.md en

{ echo "前（\`$flags\`）。"; echo; bash lessons/detect.sh table zh; } >page.zh.md
expect "the Chinese table" 0 "holds the table" bash lessons/detect.sh check-readme page.zh.md zh
expect "the English table asked of the Chinese page" 1 "0 times" \
    bash lessons/detect.sh check-readme page.zh.md en

# detect.tsv changed under the page.
grep -Pv '^(tool\ttsan|run\ttsan-|cell\ttsan-)' "$here/detect.tsv" >lessons/detect.tsv
expect "a tool removed from detect.tsv, its row kept" 1 "< | ThreadSanitizer" \
    bash lessons/detect.sh check-readme page.md en

fresh_tsv
sed -i -E 's/^(cell\tcppcheck2\.10\tescape_by_auto\tcaught\t[^\t]*\t[^\t]*)\t.*/\1/' lessons/detect.tsv
expect "a caught cell with no pattern" 1 "caught with no pattern" bash lessons/detect.sh table en

fresh_tsv
sed -i '/^cell\ttsan-gcc12\ttask_by_reference\t/d' lessons/detect.tsv
expect "a run with no cell for a lesson" 1 "no cell for tsan-gcc12 on task_by_reference" \
    bash lessons/detect.sh table en

fresh_tsv
printf 'run\tgcc13\tgcc\tg++\t13\thost\n' >>lessons/detect.tsv
expect "a run with no cells" 1 "no cell for gcc13" bash lessons/detect.sh table en

fresh_tsv
printf 'tool\tmsvc\tbefore\tMSVC /analyze\tMSVC /analyze\n' >>lessons/detect.tsv
expect "a tool with no run" 1 "tool msvc has no run" bash lessons/detect.sh table en

# Tools on PATH that are not what the run names. The cells need g++ 12 to
# build the lesson, as on Debian 12.
fresh_tsv
if ! command -v g++-12 >/dev/null; then
    echo "SKIP: the cases of tools on PATH need g++-12"
    exit 77
fi
cat >bin/cppcheck <<'EOF'
#!/bin/sh
echo "Cppcheck 2.9"
EOF
cat >bin/valgrind <<'EOF'
#!/bin/sh
# A valgrind that cannot start its tool, as when its files are missing.
if [ "$1" = --version ]; then echo valgrind-3.19.0; exit 0; fi
echo "valgrind: failed to start tool 'memcheck' for platform 'amd64-linux': No such file or directory" >&2
exit 1
EOF
chmod +x bin/cppcheck bin/valgrind
expect "cppcheck of another version, required" 1 "cppcheck 2.10 is not installed (cppcheck is 2.9)" \
    env PATH="$PWD/bin:$PATH" ESCAPE_DETECT_REQUIRE=1 bash lessons/detect.sh cell cppcheck2.10 escape_by_auto c1
expect "cppcheck of another version" 77 "SKIP: cppcheck 2.10 is not installed" \
    env PATH="$PWD/bin:$PATH" ESCAPE_DETECT_REQUIRE= bash lessons/detect.sh cell cppcheck2.10 escape_by_auto c2
expect "valgrind that fails to start, on a silent cell" 1 "no /ERROR SUMMARY: 0 errors/" \
    env PATH="$PWD/bin:$PATH" bash lessons/detect.sh cell valgrind3.19 task_by_reference c3

if ((failures)); then
    echo "FAILED: $failures case(s)"
    exit 1
fi
echo "every planted fault refused"
