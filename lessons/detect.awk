# The one reader of lessons/detect.tsv, which lessons/detect.sh drives: it
# refuses a file that could not hold, and prints from it the cells (mode list),
# the project's warnings (warnings), a page's table (table, lang en or zh), or
# checks a PAGE's (check); for one cell (run, lesson) it prints the programs it
# needs (needs) and its commands (script), and judges its OUTPUT (judge).
# awk -f detect.awk -v mode=M [-v ...] detect.tsv warning_flags.txt [PAGE|OUTPUT]
# BWK awk (macOS's) runs it, so it keeps to POSIX awk.

BEGIN {
    FS = "\t"
    # Words with which a tool would name the fault itself; a misleading
    # message must use none of them.
    fault_words = "[Dd]angl|use.after|free'd|lifetime|escapes|outliv|[Ii]nvalid|StackAddress|stale"
    nerr = 0
}

function bad(what) { errors[++nerr] = "lessons/detect.tsv: " what }

# Which input a line is from: the data, the warnings, the page or output.
{ file = FILENAME == ARGV[1] ? 1 : FILENAME == ARGV[2] ? 2 : 3 }
file == 1 && ($0 == "" || $0 ~ /^#/) { next }
file == 1 && $1 == "kind" {
    if (NF < 5) { bad("kind " $2 ": wants SHAPE WRITES QUIET [PROOF...]"); next }
    if ($3 != "check" && $3 != "run") bad("kind " $2 ": shape '" $3 "' (check or run)")
    kinds[$2] = 1; shape[$2] = $3; writes[$2] = $4; quiet[$2] = $5
    nproof[$2] = 0
    for (i = 6; i <= NF; i++) proof[$2, ++nproof[$2]] = $i
    next
}
file == 1 && $1 == "lesson" {
    if (NF != 4) { bad("lesson " $2 ": wants NAME ENGLISH CHINESE"); next }
    lessons[++nlessons] = $2; known[$2] = 1; heading["en", $2] = $3; heading["zh", $2] = $4
    next
}
file == 1 && $1 == "group" {
    if (NF != 4) { bad("group " $2 ": wants ID ENGLISH CHINESE"); next }
    groups[++ngroups] = $2; isgroup[$2] = 1; gname["en", $2] = $3; gname["zh", $2] = $4
    next
}
file == 1 && $1 == "tool" {
    if (NF != 6) { bad("tool " $2 ": wants ID GROUP KIND ENGLISH CHINESE"); next }
    if (!($3 in isgroup)) bad("tool " $2 ": no group " $3)
    if (!($4 in kinds)) bad("tool " $2 ": no kind " $4)
    tools[++ntools] = $2; istool[$2] = 1; tgroup[$2] = $3; tkind[$2] = $4
    tname["en", $2] = $5; tname["zh", $2] = $6; truns[$2] = 0
    next
}
file == 1 && $1 == "run" {
    if (NF != 10) { bad("run " $2 ": wants ID TOOL WHERE PROGRAM VERSION LAUNCHER LEVELS ENV ARGS"); next }
    r = $2
    if (!($3 in istool)) { bad("run " r ": no tool " $3); next }
    if ($4 != "host" && $4 != "root") bad("run " r ": where '" $4 "' (host or root)")
    if ($6 !~ /^[0-9]+(\.[0-9]+)?$/) bad("run " r ": version '" $6 "'")
    if ($7 != "-" && $7 !~ /^[a-z+-]+ [0-9]+(\.[0-9]+)?$/) bad("run " r ": launcher '" $7 "' (NAME VERSION)")
    if ($8 != "-" && $8 !~ /^-O[0-3sg]( -O[0-3sg])*$/) bad("run " r ": levels '" $8 "'")
    if ($9 != "-" && $9 !~ /^[A-Z_]+=[^ ']+( [A-Z_]+=[^ ']+)*$/) bad("run " r ": environment '" $9 "'")
    if ($10 ~ /'/ || $10 !~ / lesson\.cpp( |$)|^lesson\.cpp( |$)/) bad("run " r ": arguments must name lesson.cpp and hold no quote")
    if (shape[tkind[$3]] == "run" && $8 !~ /^-O[0-3sg]$/) bad("run " r ": a run is built at one level")
    if (r in isrun) bad("run " r " twice")
    runs[++nruns] = r; isrun[r] = 1; rtool[r] = $3; where[r] = $4
    program[r] = $5; version[r] = $6; launcher[r] = $7; levels[r] = $8; env[r] = $9; args[r] = $10
    truns[$3]++; trun[$3, truns[$3]] = r
    next
}
file == 1 && $1 == "cell" {
    c = $2 SUBSEP $3
    if (!($2 in isrun)) bad("cell " $2 " " $3 ": no run " $2)
    if (!($3 in known)) bad("cell " $2 " " $3 ": no lesson " $3)
    if (c in verdict) bad("cell " $2 " " $3 " twice")
    if (NF < 6) bad("cell " $2 " " $3 ": no Chinese text")
    if ($4 == "caught" || $4 == "misleading") {
        if (NF < 7) bad("cell " $2 " " $3 ": " $4 " with no pattern, which nothing could fail")
    } else if ($4 == "silent") {
        if (NF > 6) bad("cell " $2 " " $3 ": silent with a pattern")
    } else bad("cell " $2 " " $3 ": unknown verdict '" $4 "'")
    verdict[c] = $4; text["en", c] = $5; text["zh", c] = $6
    npat[c] = 0
    for (i = 7; i <= NF; i++) pat[c, ++npat[c]] = $i
    next
}
file == 1 { bad("unknown record '" $1 "'"); next }

# The project's warnings: one line, read the same way by the build.
file == 2 && ($0 == "" || $0 ~ /^#/) { next }
file == 2 { nwarn++; warnings = $0; next }

# The page or the tool's output, kept for the end.
file == 3 { other[++nother] = $0; next }

END {
    if (nwarn != 1) errors[++nerr] = "cmake/warning_flags.txt: " nwarn + 0 " lines of warnings, not one"
    else if (warnings !~ /^-[^ ']*( -[^ ']+)*$/) errors[++nerr] = "cmake/warning_flags.txt: not a line of options"
    for (t = 1; t <= ntools; t++) {
        tool = tools[t]
        if (truns[tool] == 0) bad("tool " tool " has no run")
        # One label holds every run of a row, so they differ only in what it names.
        for (i = 2; i <= truns[tool]; i++) {
            a = trun[tool, 1]; b = trun[tool, i]
            if (levels[a] != levels[b] || env[a] != env[b] || word1(launcher[a]) != word1(launcher[b]))
                bad("runs " a " and " b " of tool " tool " differ in levels, environment or launcher")
        }
    }
    for (i = 1; i <= nruns; i++)
        for (j = 1; j <= nlessons; j++)
            if (!((runs[i] SUBSEP lessons[j]) in verdict)) bad("no cell for " runs[i] " on " lessons[j])
    if (!index(" list warnings table check needs script judge ", " " mode " "))
        errors[++nerr] = "no mode '" mode "'"
    if ((mode == "table" || mode == "check") && lang != "en" && lang != "zh")
        errors[++nerr] = "no language '" lang "' (en or zh)"
    if ((mode == "needs" || mode == "script" || mode == "judge") && !((run SUBSEP lesson) in verdict))
        errors[++nerr] = "lessons/detect.tsv has no cell for " run " on " lesson
    if (nerr) {
        for (i = 1; i <= nerr; i++) print "FAILED: " errors[i] > "/dev/stderr"
        exit 1
    }
    if (mode == "list") for (i = 1; i <= nruns; i++) for (j = 1; j <= nlessons; j++)
        print runs[i], lessons[j], where[runs[i]]
    if (mode == "warnings") print warnings
    if (mode == "table") print_table()
    if (mode == "check") exit check_page()
    if (mode == "needs") {
        print "program", program[run], version[run]
        if (launcher[run] != "-") print "launcher", launcher[run]
    }
    if (mode == "script") print_script()
    if (mode == "judge") exit judge()
}

function word1(s) { sub(/ .*/, "", s); return s }

# A run's arguments as a learner types them: the project's warnings spelled
# out, and a word with a wildcard quoted for the shell.
function shown(s,    n, w, i, k, out) {
    gsub(/@warnings/, warnings, s)
    n = split(s, w, " ")
    for (i = 1; i <= n; i++) {
        if (w[i] ~ /[*?]/) { k = index(w[i], "="); w[i] = substr(w[i], 1, k) "'" substr(w[i], k + 1) "'" }
        out = out (i > 1 ? " " : "") w[i]
    }
    return out
}

# ---- the table ----

function runname(r) {
    if (launcher[r] == "-") return program[r] " " version[r]
    return launcher[r] (lang == "zh" ? " 配 " : " with ") program[r] " " version[r]
}

# Words of a that b lacks, in a's order.
function minus(a, b,    na, nb, x, y, i, j, have, out) {
    na = split(a, x, " "); nb = split(b, y, " ")
    for (j = 1; j <= nb; j++) have[y[j]] = 1
    for (i = 1; i <= na; i++) if (!(x[i] in have)) out = out (out == "" ? "" : " ") x[i]
    return out
}

# A row's label: the tool, the command its runs share, the optimisation
# levels, how the program is run, and what each later run adds or drops.
function label(tool,    r, i, p, same, cmd, lv, n, w, out, sep, added, dropped, versions) {
    r = trun[tool, 1]; same = 1
    for (i = 2; i <= truns[tool]; i++) if (program[trun[tool, i]] != program[r]) same = 0
    # Where the runs' compilers differ, the command names the C++ compiler as Unix does.
    p = same ? program[r] : "c++"
    cmd = "`" p " " shown(args[r]) "`"
    out = tname[lang, tool] (lang == "zh" ? "，" : ", ") cmd
    if (levels[r] != "-") {
        n = split(levels[r], w, " ")
        lv = "`" w[1] "`"
        for (i = 2; i <= n; i++) lv = lv (lang == "zh" ? " 和 " : " and ") "`" w[i] "`"
        out = out (lang == "zh" ? "，在 " lv " 下" : ", at " lv)
    }
    if (shape[tkind[tool]] == "run") {
        cmd = (env[r] != "-" ? env[r] " " : "") (launcher[r] != "-" ? word1(launcher[r]) " " : "") "./a.out"
        out = out (lang == "zh" ? "，运行 `" cmd "`" : ", run as `" cmd "`")
    }
    for (i = 2; i <= truns[tool]; i++) {
        added = minus(args[trun[tool, i]], args[r]); dropped = minus(args[r], args[trun[tool, i]])
        if (added != "") out = out (lang == "zh" ? "；" runname(trun[tool, i]) " 另加 `" shown(added) "`" \
            : "; " runname(trun[tool, i]) " adds `" shown(added) "`")
        if (dropped != "") out = out (lang == "zh" ? "；" runname(trun[tool, i]) " 去掉 `" shown(dropped) "`" \
            : "; " runname(trun[tool, i]) " drops `" shown(dropped) "`")
    }
    sep = lang == "zh" ? "、" : ", "
    versions = runname(r)
    for (i = 2; i <= truns[tool]; i++) versions = versions sep runname(trun[tool, i])
    return out (lang == "zh" ? "（" versions "）" : " (" versions ")")
}

# A cell's words in the page's language: its verdict, and what the tool said.
function celltext(c,    v, word) {
    v = verdict[c]
    if (lang == "zh") word = v == "caught" ? "**检出**" : v == "silent" ? "沉默" : "*误导*"
    else word = v == "caught" ? "**caught**" : v == "silent" ? "silent" : "*misleading*"
    if (text[lang, c] == "-") return word
    return word (lang == "zh" ? "：" : ": ") text[lang, c]
}

# A tool's cell on a lesson: one text where all its runs agree, and otherwise
# each text with the runs that gave it.
function rowcell(tool, les,    i, k, n, t, order, who, out, open, shut, sep, semi) {
    open = lang == "zh" ? "（" : " ("; shut = lang == "zh" ? "）" : ")"
    sep = lang == "zh" ? "、" : ", "; semi = lang == "zh" ? "；" : "; "
    n = 0
    for (i = 1; i <= truns[tool]; i++) {
        t = celltext(trun[tool, i] SUBSEP les)
        for (k = 1; k <= n; k++) if (order[k] == t) break
        if (k > n) { order[++n] = t; who[n] = runname(trun[tool, i]) }
        else who[k] = who[k] sep runname(trun[tool, i])
    }
    if (n == 1) return order[1]
    for (k = 1; k <= n; k++) out = out (k > 1 ? semi : "") order[k] open who[k] shut
    return out
}

function table_lines(    i, g, t, line, rule, empty) {
    ntable = 0
    line = lang == "zh" ? "| 工具 |" : "| Tool |"; rule = "|---|"; empty = ""
    for (i = 1; i <= nlessons; i++) {
        line = line " " heading[lang, lessons[i]] " |"; rule = rule "---|"; empty = empty " |"
    }
    tline[++ntable] = line; tline[++ntable] = rule
    for (g = 1; g <= ngroups; g++) {
        tline[++ntable] = "| **" gname[lang, groups[g]] "** |" empty
        for (t = 1; t <= ntools; t++) {
            if (tgroup[tools[t]] != groups[g]) continue
            line = "| " label(tools[t]) " |"
            for (i = 1; i <= nlessons; i++) line = line " " rowcell(tools[t], lessons[i]) " |"
            tline[++ntable] = line
        }
    }
}

function print_table(    i) {
    table_lines()
    for (i = 1; i <= ntable; i++) print tline[i]
}

# The page's table is the generated one, line for line: the block of table
# lines that starts at its header holds no row more or less, and the page
# holds no second copy of that header.
function check_page(    i, at, count, n, ok) {
    table_lines()
    for (i = 1; i <= nother; i++) if (other[i] == tline[1]) { count++; if (!at) at = i }
    if (count != 1) {
        print "FAILED: " page " holds the table's header line " count + 0 " times, not once:"
        print tline[1]
        return 1
    }
    ok = 1; n = 0
    for (i = at; i <= nother && other[i] ~ /^\|/; i++) {
        n++
        if (n > ntable) { print "FAILED: " page ": a row more than lessons/detect.tsv makes:"; print "< " other[i]; ok = 0 }
        else if (other[i] != tline[n]) { print "FAILED: " page ": a row is not the one lessons/detect.tsv makes:"
            print "< " other[i]; print "> " tline[n]; ok = 0 }
    }
    for (n++; n <= ntable; n++) { print "FAILED: " page ": a row missing:"; print "> " tline[n]; ok = 0 }
    if (!ok) {
        print "It should read (lessons/detect.sh table " lang "):"
        for (i = 1; i <= ntable; i++) print tline[i]
        return 1
    }
    print page " holds the table of lessons/detect.tsv, and no row more"
    return 0
}

# ---- a cell ----

function sq(s) { return "'" s "'" }

# The file that each step must write: a run's build writes a.out.
function written(k) { return shape[k] == "run" ? "a.out" : writes[k] == "-" ? "" : lesson writes[k] }

# The run's arguments, the lesson's path for lesson.cpp, each word quoted.
function argv(s,    n, w, i, out) {
    gsub(/@warnings/, warnings, s)
    n = split(s, w, " ")
    for (i = 1; i <= n; i++) out = out " " (w[i] == "lesson.cpp" ? "\"$source\"" : sq(w[i]))
    return out
}

# Each step says its status, and each file the tool must write is looked for,
# so that the judge sees the tool ran to its end.
function print_script(    k, n, w, i, file, out) {
    k = tkind[rtool[run]]
    print "# " run " on lessons/" lesson ".cpp, as lessons/detect.tsv says"
    print "export LC_ALL=C"
    print "unset ASAN_OPTIONS TSAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS"
    n = levels[run] == "-" ? 1 : split(levels[run], w, " ")
    if (levels[run] == "-") w[1] = ""
    file = written(k)
    for (i = 1; i <= n; i++) {
        if (file != "") print "rm -f " sq(file)
        print "\"$program\"" argv(args[run]) (w[i] != "" ? " " sq(w[i]) : "") " 2>&1"
        print "echo \"detect: step " i " status $?\""
        if (file != "") print "test -s " sq(file) " && echo " sq("detect: wrote " file (w[i] != "" ? " at " w[i] : ""))
    }
    if (shape[k] == "run") {
        out = (env[run] != "-" ? "env " env[run] " " : "") (launcher[run] != "-" ? "\"$launcher\" " : "")
        print out "./a.out 2>&1"
        print "echo \"exit status $?\""
    }
}

function holds(re,    i) {
    for (i = 1; i <= nother; i++) if (other[i] ~ re) return 1
    return 0
}

function judge(    c, k, n, w, i, failed, file, re) {
    c = run SUBSEP lesson; k = tkind[rtool[run]]
    n = levels[run] == "-" ? 1 : split(levels[run], w, " ")
    file = written(k)
    for (i = 1; i <= n; i++) {
        if (!holds("^detect: step " i " status 0$")) { print "FAILED: step " i " did not end with status 0"; failed = 1 }
        re = "^detect: wrote " file (levels[run] != "-" ? " at " w[i] : "") "$"
        if (file != "" && !holds(re)) { print "FAILED: the tool wrote no " file (levels[run] != "-" ? " at " w[i] : ""); failed = 1 }
    }
    if (verdict[c] != "silent") {
        for (i = 1; i <= npat[c]; i++)
            if (!holds(pat[c, i])) { print "FAILED: the output no longer matches /" pat[c, i] "/"; failed = 1 }
        if (verdict[c] == "misleading" && holds(fault_words)) {
            print "FAILED: the tool now names the fault (/" fault_words "/):"; show(fault_words); failed = 1
        }
    } else {
        if (holds(quiet[k])) { print "FAILED: the tool reports something (/" quiet[k] "/):"; show(quiet[k]); failed = 1 }
        for (i = 1; i <= nproof[k]; i++)
            if (!holds(proof[k, i])) { print "FAILED: the tool did not run to its end: no /" proof[k, i] "/ in its output"; failed = 1 }
    }
    if (failed) {
        print "The tool no longer says what the lessons' page's table says (" verdict[c] "): update the"
        print "cell " run " / " lesson " in lessons/detect.tsv, then the tables (lessons/detect.sh table)."
        return 1
    }
    print "as the table says: " verdict[c]
    return 0
}

function show(re,    i) { for (i = 1; i <= nother; i++) if (other[i] ~ re) print "    " other[i] }
