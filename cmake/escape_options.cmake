# The interface targets that carry the project's build settings:
#   escape_options    language level, warnings, sanitizers: every target of ours
#   escape_hardening  what distributions harden their programs with: the program's own code
#   escape_link       how the program is linked (ESCAPE_LINK): the executable only
#
# An option is used only where it is proven here. CMake's own checks prove
# those that a toolchain without them refuses in words of CMake's patterns.
# The rest are proven by the check program (check_program.cpp), which must
# build with them and without a new warning, and a link form must give a
# program that runs right wherever programs for the target can be run.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

add_library(escape_options INTERFACE)
target_compile_features(escape_options INTERFACE cxx_std_20)
if(MSVC)
    target_compile_options(escape_options INTERFACE /W4 /utf-8 /permissive-
        $<$<BOOL:${ESCAPE_WARNINGS_AS_ERRORS}>:/WX>)
else()
    set(warning_flags ${CMAKE_CURRENT_LIST_DIR}/warning_flags.txt)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${warning_flags})
    # One line, as every reader of the file takes it (tools/detect.py too):
    # a second one would reach some readers and not others.
    file(STRINGS ${warning_flags} warnings REGEX "^[^#]")
    list(LENGTH warnings lines)
    if(NOT lines EQUAL 1)
        message(FATAL_ERROR "${warning_flags}: ${lines} lines of warnings, not one")
    endif()
    separate_arguments(warnings UNIX_COMMAND "${warnings}")
    target_compile_options(escape_options INTERFACE ${warnings}
        $<$<BOOL:${ESCAPE_WARNINGS_AS_ERRORS}>:-Werror>)
endif()
if(WIN32)
    # <windows.h> would otherwise define min and max as macros, and much that
    # this program never calls.
    target_compile_definitions(escape_options INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN)
endif()
if(MINGW)
    # One self-contained .exe: no MinGW runtime DLLs to ship beside it.
    target_link_options(escape_options INTERFACE -static)
endif()

if(ESCAPE_SANITIZE AND MSVC)
    if(NOT ESCAPE_SANITIZE STREQUAL "address")
        message(FATAL_ERROR "MSVC offers only ESCAPE_SANITIZE=address")
    endif()
    target_compile_options(escape_options INTERFACE /fsanitize=address)
elseif(ESCAPE_SANITIZE)
    target_compile_options(escape_options INTERFACE
        -fsanitize=${ESCAPE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(escape_options INTERFACE -fsanitize=${ESCAPE_SANITIZE})
endif()

# A generator with several configurations (Visual Studio, Ninja Multi-Config)
# builds the checks in Debug unless CMAKE_TRY_COMPILE_CONFIGURATION names
# another, and Debug's flags are not Release's: MSVC links Debug
# incrementally, which /guard:cf warns about, and so a check that refuses a new
# warning would leave /guard:cf out of Release. The checks take the
# configuration the build is for: CMAKE_BUILD_TYPE, which every preset sets,
# or else Release, the configuration the README builds. What they prove is
# used in that configuration only.
get_property(escape_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(escape_multi_config)
    if(NOT CMAKE_TRY_COMPILE_CONFIGURATION)
        if(CMAKE_BUILD_TYPE)
            set(CMAKE_TRY_COMPILE_CONFIGURATION ${CMAKE_BUILD_TYPE})
        else()
            set(CMAKE_TRY_COMPILE_CONFIGURATION Release)
        endif()
    endif()
    set(escape_checked_config "$<CONFIG:${CMAKE_TRY_COMPILE_CONFIGURATION}>")
    message(STATUS "Options checked in the ${CMAKE_TRY_COMPILE_CONFIGURATION} configuration, "
        "and used in it only")
else()
    set(escape_checked_config 1)
endif()
# escape_only_where_checked(<list variable>): each option, in the checked
# configuration only.
macro(escape_only_where_checked list)
    list(TRANSFORM ${list} REPLACE "^(.+)$" "$<${escape_checked_config}:\\1>")
endmacro()

# Programs for the target can be run here: natively, or through the emulator.
if(NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR)
    set(escape_can_run TRUE)
else()
    set(escape_can_run FALSE)
endif()

# A file by what changes when it is replaced: where it is, its size and time.
function(escape_describe_file path result)
    if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
        get_filename_component(path "${path}" REALPATH)
        file(SIZE "${path}" size)
        file(TIMESTAMP "${path}" time "%s" UTC)
        set(${result} "${path} ${size} ${time}" PARENT_SCOPE)
    else()
        set(${result} "${path} absent" PARENT_SCOPE)
    endif()
endfunction()

# What the checks' verdicts are decided from: the compiler, the settings that
# try_compile passes on to the check's build, the check program and this file
# (which names the options), and the linker and static libraries that the
# compiler driver would take. CMake's checks keep a verdict while its
# variable is set, so all of them are unset when these change: after
# CMAKE_CXX_FLAGS is changed, say, or libc.a installed.
function(escape_describe_check_inputs result)
    # try_compile builds with the flags of CMAKE_TRY_COMPILE_CONFIGURATION, or
    # of Debug where the generator has several configurations; otherwise with
    # CMAKE_CXX_FLAGS alone.
    set(config "${CMAKE_TRY_COMPILE_CONFIGURATION}")
    get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    if(NOT config AND multi_config)
        set(config Debug)
    endif()
    string(TOUPPER "${config}" config)
    set(inputs "")
    foreach(variable CMAKE_GENERATOR CMAKE_CXX_COMPILER CMAKE_CXX_COMPILER_ARG1
            CMAKE_CXX_COMPILER_ID CMAKE_CXX_COMPILER_VERSION CMAKE_CXX_COMPILER_TARGET
            CMAKE_CXX_COMPILER_EXTERNAL_TOOLCHAIN CMAKE_SYSROOT CMAKE_SYSROOT_COMPILE
            CMAKE_SYSROOT_LINK CMAKE_OSX_SYSROOT CMAKE_OSX_ARCHITECTURES
            CMAKE_OSX_DEPLOYMENT_TARGET CMAKE_TOOLCHAIN_FILE CMAKE_CROSSCOMPILING_EMULATOR
            escape_can_run CMAKE_CXX_FLAGS CMAKE_CXX_FLAGS_${config} CMAKE_EXE_LINKER_FLAGS
            CMAKE_CXX_STANDARD CMAKE_CXX_STANDARD_REQUIRED CMAKE_CXX_EXTENSIONS
            CMAKE_MSVC_RUNTIME_LIBRARY CMAKE_POSITION_INDEPENDENT_CODE
            CMAKE_TRY_COMPILE_TARGET_TYPE ${CMAKE_TRY_COMPILE_PLATFORM_VARIABLES})
        string(APPEND inputs "${variable}=${${variable}}\n")
    endforeach()
    foreach(source ${PROJECT_SOURCE_DIR}/cmake/check_program.cpp ${CMAKE_CURRENT_LIST_FILE})
        file(SHA256 ${source} hash)
        string(APPEND inputs "${source} ${hash}\n")
    endforeach()
    foreach(path IN ITEMS "${CMAKE_TOOLCHAIN_FILE}" "${CMAKE_CXX_COMPILER}")
        escape_describe_file("${path}" described)
        string(APPEND inputs "${described}\n")
    endforeach()
    if(MSVC)
        set(${result} "${inputs}" PARENT_SCOPE)
        return()
    endif()

    # Installing or removing a static library changes no CMake variable, but
    # changes what the driver finds in the folders where it looks for
    # libraries, which one call lists (with LIBRARY_PATH, where GCC takes it);
    # and so does a new linker where it looks for programs.
    separate_arguments(driver NATIVE_COMMAND "${CMAKE_CXX_COMPILER_ARG1}")
    separate_arguments(flags NATIVE_COMMAND "${CMAKE_CXX_FLAGS}")
    if(CMAKE_SYSROOT)
        list(APPEND flags "--sysroot=${CMAKE_SYSROOT}")
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${driver} ${flags} -print-search-dirs
        OUTPUT_VARIABLE search_dirs ERROR_QUIET)
    string(APPEND inputs "${search_dirs}")
    # The linker, and the static libraries that the link forms need: the first
    # of each in the folders where the driver looks for it.
    set(programs_wanted ld${CMAKE_HOST_EXECUTABLE_SUFFIX})
    set(libraries_wanted libc.a libstdc++.a libc++.a libc++abi.a)
    foreach(kind programs libraries)
        set(dirs "")
        if(search_dirs MATCHES "(^|\n)${kind}: =?([^\n]*)")
            set(dirs "${CMAKE_MATCH_2}")
            if(NOT CMAKE_HOST_WIN32)
                string(REPLACE ":" ";" dirs "${dirs}")
            endif()
        endif()
        if(kind STREQUAL "programs")
            # GCC runs a program that is in none of its own folders from PATH.
            file(TO_CMAKE_PATH "$ENV{PATH}" path)
            list(APPEND dirs ${path})
        endif()
        foreach(file IN LISTS ${kind}_wanted)
            set(described "${file} absent")
            foreach(dir IN LISTS dirs)
                if(EXISTS "${dir}/${file}")
                    escape_describe_file("${dir}/${file}" described)
                    break()
                endif()
            endforeach()
            string(APPEND inputs "${described}\n")
        endforeach()
    endforeach()
    set(${result} "${inputs}" PARENT_SCOPE)
endfunction()
escape_describe_check_inputs(escape_inputs)
string(SHA256 escape_inputs "${escape_inputs}")
if(NOT escape_inputs STREQUAL "$CACHE{ESCAPE_CHECKS_INPUTS}")
    get_cmake_property(escape_verdicts CACHE_VARIABLES)
    list(FILTER escape_verdicts INCLUDE REGEX "^ESCAPE_CHECK_")
    if(escape_verdicts)
        message(STATUS "What the option checks are decided from has changed: checking again")
    endif()
    foreach(verdict IN LISTS escape_verdicts)
        unset(${verdict} CACHE)
    endforeach()
    set(ESCAPE_CHECKS_INPUTS ${escape_inputs} CACHE INTERNAL "Hash of what the checks ran with")
endif()

# A line where the compiler or the linker warns, as GCC, Clang and their
# linkers (file:line: warning: ..., ld: warning: ...) and MSVC (warning C4100:,
# Command line warning D9002 :, LINK : warning LNK4044:) print it, coloured or
# not. Not any "warn" in the log: the command lines it also holds may name an
# option such as --fatal-warnings, and the lines of make and ninja (those that
# begin so) are not the toolchain's. No ";" in it: it is passed in a list.
string(ASCII 27 escape_esc)
set(escape_not_make "[^gmn\n]|g[^m\n]|gm[^a\n]|gma[^k\n]|gmak[^e\n]|m[^a\n]|ma[^k\n]|mak[^e\n]")
set(escape_not_ninja "n[^i\n]|ni[^n\n]|nin[^j\n]|ninj[^a\n]")
set(escape_warning_line "(^|\n)(((${escape_not_make}|${escape_not_ninja})[^\n]*)?\
(${escape_esc}\\[[^A-Za-z\n]*[A-Za-z]|[^A-Za-z0-9_\n-]))?warning( [A-Z]+[0-9]+)? ?:")

# Messages are read in English, so the checks run in the C locale, as
# CheckCompilerFlag's do; the environment is given back at the end of this file.
foreach(variable LC_ALL LC_MESSAGES LANG)
    if(DEFINED ENV{${variable}})
        set(escape_saved_${variable} "$ENV{${variable}}")
    endif()
    set(ENV{${variable}} C)
endforeach()

# escape_check(<var> [RUN] [COMPILE <option>...] [DEFINES <macro>...] [LINK <option>...])
# Sets the cache entry <var> true where the check program, with the options and
# with the macros that select what it checks, compiles and links without a
# warning, and with RUN, where programs for the target can be run here, also
# runs and returns 0; <var>_WHY says what failed. CheckCXXSourceRuns cannot
# see the warnings, so a run is try_run's.
function(escape_check var)
    cmake_parse_arguments(PARSE_ARGV 1 arg "RUN" "" "COMPILE;DEFINES;LINK")
    set(compile ${arg_COMPILE})
    set(link ${arg_LINK})
    if(NOT MSVC)
        # A driver brings an option's run-time support (libssp on MinGW) only
        # when it sees the option at link time too.
        list(PREPEND link ${arg_COMPILE})
        # Only an optimised build shows whether _FORTIFY_SOURCE takes effect.
        list(PREPEND compile -O2)
    endif()
    list(TRANSFORM arg_DEFINES PREPEND -D)
    set(source ${PROJECT_SOURCE_DIR}/cmake/check_program.cpp)
    if(NOT arg_RUN OR NOT escape_can_run)
        set(CMAKE_REQUIRED_FLAGS "")
        set(CMAKE_REQUIRED_DEFINITIONS ${compile} ${arg_DEFINES})
        set(CMAKE_REQUIRED_LINK_OPTIONS ${link})
        set(CMAKE_REQUIRED_INCLUDES "")
        set(CMAKE_REQUIRED_LIBRARIES "")
        check_cxx_source_compiles("#include \"${source}\"" ${var}
            FAIL_REGEX "${escape_warning_line}")
        if(NOT ${var})
            set(${var}_WHY "did not build, or built with a warning" CACHE INTERNAL "")
        endif()
        return()
    elseif(DEFINED CACHE{${var}})
        return()
    endif()
    message(CHECK_START "Performing Test ${var}")
    try_run(escape_ran escape_built ${CMAKE_BINARY_DIR}/CMakeFiles/escape_checks/${var}
        ${source} COMPILE_DEFINITIONS ${compile} ${arg_DEFINES} LINK_OPTIONS ${link}
        COMPILE_OUTPUT_VARIABLE log)
    if(NOT escape_built)
        set(why "did not build")
    elseif(log MATCHES "${escape_warning_line}")
        set(why "built with a warning")
    elseif(NOT escape_ran STREQUAL "0")
        set(why "built, but did not run right")
    else()
        set(why "")
    endif()
    unset(escape_built CACHE)
    unset(escape_ran CACHE)
    if(why)
        message(CHECK_FAIL "Failed: ${why}")
        # From CMake 3.26 the configure log keeps every try_run's output itself.
        if(CMAKE_VERSION VERSION_LESS 3.26)
            file(APPEND ${CMAKE_BINARY_DIR}${CMAKE_FILES_DIRECTORY}/CMakeError.log
                "${var} ${why}:\n${log}\n\n")
        endif()
    else()
        message(CHECK_PASS "Success")
    endif()
    string(COMPARE EQUAL "${why}" "" passed)
    set(${var} ${passed} CACHE INTERNAL "")
    set(${var}_WHY "${why}" CACHE INTERNAL "")
endfunction()

# escape_prove_options(<prefix> COMPILE <item>... DEFINES <item>... LINK <item>...)
# Sets <prefix>_COMPILE, <prefix>_DEFINES and <prefix>_LINK to the options
# that pass: all of them where they pass together, as most toolchains' do, in
# one check. Otherwise they are taken in order, each only if it passes with
# those taken before it, and configuring names those left out. An item may be
# a |-joined list of alternatives, the first that passes taken.
function(escape_prove_options prefix)
    set(kinds COMPILE DEFINES LINK)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "${kinds}")
    foreach(kind IN LISTS kinds)
        string(REGEX REPLACE "\\|[^;]*" "" taken_${kind} "${arg_${kind}}")
    endforeach()
    escape_check(ESCAPE_CHECK_${prefix}
        COMPILE ${taken_COMPILE} DEFINES ${taken_DEFINES} LINK ${taken_LINK})
    if(NOT ESCAPE_CHECK_${prefix})
        set(taken_COMPILE "")
        set(taken_DEFINES "")
        set(taken_LINK "")
        set(left_out "")
        foreach(kind IN LISTS kinds)
            foreach(item IN LISTS arg_${kind})
                string(REPLACE "|" ";" alternatives "${item}")
                foreach(option IN LISTS alternatives)
                    # The kind is in the name: MSVC spells /guard:cf alike for
                    # the compiler and the linker, and those are two checks.
                    string(MAKE_C_IDENTIFIER "ESCAPE_CHECK_${prefix}_${kind}_${option}" check)
                    list(APPEND taken_${kind} ${option})
                    escape_check(${check}
                        COMPILE ${taken_COMPILE} DEFINES ${taken_DEFINES} LINK ${taken_LINK})
                    if(${check})
                        break()
                    endif()
                    list(POP_BACK taken_${kind})
                endforeach()
                if(NOT ${check})
                    list(APPEND left_out ${item})
                endif()
            endforeach()
        endforeach()
        if(left_out)
            list(JOIN left_out " " left_out)
            string(REPLACE "|" " or " left_out "${left_out}")
            message(STATUS "Left out of ${prefix}, as none passes with those taken before it "
                "(the configure log in CMakeFiles says why): ${left_out}")
        endif()
    endif()
    foreach(kind IN LISTS kinds)
        set(${prefix}_${kind} ${taken_${kind}} PARENT_SCOPE)
    endforeach()
endfunction()

# escape_take_checked(<list> COMPILE|LINK <option>): appends <option> to <list>
# where CMake's own check of a compiler or a linker option passes it.
function(escape_take_checked list kind option)
    string(MAKE_C_IDENTIFIER "ESCAPE_CHECK_${option}" check)
    if(kind STREQUAL "COMPILE")
        check_cxx_compiler_flag(${option} ${check})
    else()
        check_linker_flag(CXX ${option} ${check})
    endif()
    if(${check})
        set(${list} ${${list}} ${option} PARENT_SCOPE)
    endif()
endfunction()

# Hardening, the way distributions harden their programs. The sanitizers
# bring checks of their own and clash with some of these.
add_library(escape_hardening INTERFACE)
set(hardening_COMPILE "")
set(hardening_DEFINES "")
set(hardening_LINK "")
if(MSVC)
    # The check program: /guard:cf at the link draws LNK4075 (it ignores
    # /INCREMENTAL), in none of CMake's patterns; the others, checked with
    # it, cost no more.
    escape_prove_options(hardening COMPILE /sdl /guard:cf
        LINK /guard:cf /DYNAMICBASE /NXCOMPAT /CETCOMPAT)
elseif(NOT ESCAPE_SANITIZE)
    if(NOT WIN32)
        # Level 3 needs a compiler that can size objects at run time; the C
        # library warns and takes 2 where it cannot. Undefined first, where a
        # compiler sets a level of its own: through -Wp, which keeps the order.
        set(fortify "-Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=3|-Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=2")
        # The C++ library's own bounds checks: libstdc++'s assertions; libc++'s
        # fast hardening mode, from libc++ 18; or its assertions, in libc++ 15
        # to 17 (libc++ 14 has neither). The check program indexes an array
        # with the library's own check, and refuses a macro that the library
        # it is built with does not act on, so the first that passes is the
        # library's own.
        set(assertions "_GLIBCXX_ASSERTIONS|_LIBCPP_HARDENING_MODE=_LIBCPP_HARDENING_MODE_FAST|_LIBCPP_ENABLE_ASSERTIONS=1")
        # Not CMake's checks: the C library's warning, "_FORTIFY_SOURCE > 2 is
        # treated like 2 on this platform" (g++ 11), comes from a header, which
        # their one-line program does not include; and a switch that the C++
        # library does not act on draws no word at all.
        escape_prove_options(hardening COMPILE ${fortify} DEFINES ${assertions})
    endif()
    # The rest by CMake's checks, in this order, but -fstack-clash-protection:
    # Clang's "argument unused during compilation", which it draws where the
    # target has none (macOS), is a pattern of theirs for Objective-C and CUDA,
    # not for C++.
    escape_take_checked(hardening_COMPILE COMPILE -fstack-protector-strong)
    escape_check(ESCAPE_CHECK_stack_clash COMPILE -fstack-clash-protection)
    if(ESCAPE_CHECK_stack_clash)
        list(APPEND hardening_COMPILE -fstack-clash-protection)
    endif()
    escape_take_checked(hardening_COMPILE COMPILE -fcf-protection)
    escape_take_checked(hardening_LINK LINK LINKER:-z,relro,-z,now)
    escape_take_checked(hardening_LINK LINK LINKER:-z,noexecstack)
endif()
if(assertions AND NOT hardening_DEFINES)
    string(REPLACE "|" ", " tried "${assertions}")
    message(STATUS "Hardening without the C++ library's bounds checks: none of ${tried} "
        "passes the check here")
endif()
foreach(option IN LISTS hardening_COMPILE)
    set(where ${escape_checked_config})
    if(option MATCHES "_FORTIFY_SOURCE")
        # Only where the build optimises, without which it does nothing but warn.
        set(where "$<AND:${escape_checked_config},$<NOT:$<CONFIG:Debug>>>")
    elseif(NOT MSVC)
        target_link_options(escape_hardening INTERFACE $<${where}:${option}>)
    endif()
    target_compile_options(escape_hardening INTERFACE $<${where}:${option}>)
endforeach()
set(defines ${hardening_DEFINES})
set(link ${hardening_LINK})
escape_only_where_checked(defines)
escape_only_where_checked(link)
target_compile_definitions(escape_hardening INTERFACE ${defines})
target_link_options(escape_hardening INTERFACE ${link})
# The options taken, as the build states them: how each preset is hardened.
set(taken "")
foreach(kind COMPILE DEFINES LINK)
    if(hardening_${kind})
        list(JOIN hardening_${kind} " " options)
        string(TOLOWER ${kind} kind)
        list(APPEND taken "${kind} ${options}")
    endif()
endforeach()
if(NOT taken)
    set(taken none)
endif()
list(JOIN taken "; " taken)
message(STATUS "Hardening: ${taken}")

# How the program is linked, on Linux. Each form is checked by building the
# check program that way and running it; the first that runs right is taken:
#   static   one self-contained static PIE: runs on any Linux of its
#            architecture, and starts fastest; relative relocations packed
#            where the C library applies them
#   runtime  the C++ runtime inside, the C library shared
#   shared   everything shared; what the sanitizers need
# Not CheckLinkerFlag even where nothing runs: a linker that does not know a -z
# keyword warns "-z pack-relative-relocs ignored" (Debian 12's for aarch64):
# CMake 3.21 has no pattern for it, and 3.25's looks for the option as written,
# LINKER: and all.
add_library(escape_link INTERFACE)
set(escape_form_static_relr_NAME "a static PIE with packed relative relocations")
set(escape_form_static_relr_LINK -static-pie LINKER:-z,pack-relative-relocs LINKER:--gc-sections)
set(escape_form_static_relr_DEFINES ESCAPE_CHECK_STATIC_PIE)
if(NOT escape_can_run)
    list(APPEND escape_form_static_relr_DEFINES ESCAPE_CHECK_KNOWN_RELR)
endif()
set(escape_form_static_NAME "a static PIE")
set(escape_form_static_LINK -static-pie LINKER:--gc-sections)
set(escape_form_static_DEFINES ESCAPE_CHECK_STATIC_PIE)
set(escape_form_runtime_NAME "the runtime form (C++ runtime inside, C library shared)")
set(escape_form_runtime_LINK -pie -static-libstdc++ -static-libgcc LINKER:--gc-sections)
set(escape_form_runtime_DEFINES ESCAPE_CHECK_LIBSTDCXX)
set(escape_form_shared_NAME "shared")
set(escape_form_shared_LINK -pie)
set(escape_form_shared_DEFINES "")

set(link_form "${ESCAPE_LINK}")
set(proven_link "")
if(ESCAPE_SANITIZE)
    if(link_form AND NOT link_form STREQUAL "shared")
        message(STATUS "ESCAPE_LINK=${link_form} does not go with the sanitizers: linking shared")
    endif()
    set(link_form shared)
elseif(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    if(link_form)
        message(STATUS "ESCAPE_LINK applies to Linux: ${CMAKE_SYSTEM_NAME} links its own way")
    endif()
    set(link_form "")
else()
    if(NOT link_form)
        set(link_form static)
    elseif(NOT link_form MATCHES "^(static|runtime|shared)$")
        message(FATAL_ERROR "ESCAPE_LINK must be static, runtime or shared, not '${link_form}'")
    endif()
    # The form asked for, and those after it.
    string(REGEX MATCH "${link_form}.*" candidates "static_relr static runtime shared")
    separate_arguments(candidates)
    set(link_form "")
    set(refused "")
    foreach(candidate IN LISTS candidates)
        escape_check(ESCAPE_CHECK_form_${candidate} RUN
            COMPILE -fPIE ${hardening_COMPILE}
            LINK ${escape_form_${candidate}_LINK} ${hardening_LINK}
            DEFINES ${escape_form_${candidate}_DEFINES} ${hardening_DEFINES})
        if(ESCAPE_CHECK_form_${candidate})
            set(chosen ${candidate})
            string(REGEX REPLACE "_relr$" "" link_form ${candidate})
            break()
        endif()
        list(APPEND refused "${escape_form_${candidate}_NAME} ${ESCAPE_CHECK_form_${candidate}_WHY}")
    endforeach()

    if(escape_can_run)
        set(proof "a program linked so ran right here")
    else()
        set(proof "programs for this target cannot be run here; linked, and known to work")
    endif()
    list(JOIN refused "; " refused)
    if(refused)
        set(proof "${proof} (${refused})")
    endif()
    if(link_form)
        set(proof "${escape_form_${chosen}_NAME}: ${proof}")
        # -fPIE at the link too, as in the check: Zig's linker, for one, quietly
        # makes a static PIE link without it into a program that is not one.
        set(proven_link -fPIE ${escape_form_${chosen}_LINK})
        set(link ${proven_link})
        escape_only_where_checked(link)
        target_compile_options(escape_link INTERFACE $<${escape_checked_config}:-fPIE>)
        target_link_options(escape_link INTERFACE ${link})
        if(link_form STREQUAL "runtime")
            # valgrind frees libstdc++'s exception reserve at exit only if it can
            # find this function, which a runtime linked in keeps to itself otherwise.
            set(runtime_LINK "")
            escape_take_checked(runtime_LINK LINK LINKER:--export-dynamic-symbol=_ZN9__gnu_cxx9__freeresEv)
            escape_only_where_checked(runtime_LINK)
            target_link_options(escape_link INTERFACE ${runtime_LINK})
        endif()
    else()
        set(proof "the toolchain links by default: ${proof}")
    endif()
    message(STATUS "Program linked as ${proof}")
endif()
set(ESCAPE_LINK_FORM "${link_form}" CACHE INTERNAL "How the program is linked, as configured")
# What was proven, as the program is built with it, for what builds alike
# outside CMake (bench/bench.py builds its floor so) and reads it from the cache.
set(ESCAPE_PROVEN_LINK "${proven_link}" CACHE INTERNAL "The chosen link form's options")
foreach(kind COMPILE DEFINES LINK)
    set(ESCAPE_PROVEN_HARDENING_${kind} "${hardening_${kind}}" CACHE INTERNAL
        "Hardening options taken, as proven: ${kind}")
endforeach()

foreach(variable LC_ALL LC_MESSAGES LANG)
    if(DEFINED escape_saved_${variable})
        set(ENV{${variable}} "${escape_saved_${variable}}")
    else()
        unset(ENV{${variable}})
    endif()
endforeach()
