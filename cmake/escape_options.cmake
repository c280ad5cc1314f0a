# The interface targets that carry the project's build settings:
#   escape_options    language level, warnings, sanitizers: every target of ours
#   escape_hardening  what distributions harden their programs with: the program's own code
#   escape_link       how the program is linked (ESCAPE_LINK): the executable only
#
# An option is used only where it is proven here, not merely accepted: the
# check program (check_program.cpp) must build with it and without a new
# warning, and a link form must give a program that runs right wherever
# programs for the target can be run.

add_library(escape_options INTERFACE)
target_compile_features(escape_options INTERFACE cxx_std_20)
if(MSVC)
    target_compile_options(escape_options INTERFACE /W4 /utf-8 /permissive-
        $<$<BOOL:${ESCAPE_WARNINGS_AS_ERRORS}>:/WX>)
else()
    target_compile_options(escape_options INTERFACE
        -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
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

# Programs for the target can be run here: natively, or through the emulator.
if(NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR)
    set(escape_can_run TRUE)
else()
    set(escape_can_run FALSE)
endif()

# How many warnings a build log holds.
function(escape_count_warnings log result)
    string(REGEX MATCHALL "[Ww][Aa][Rr][Nn][Ii][Nn][Gg]" found "${log}")
    list(LENGTH found count)
    set(${result} ${count} PARENT_SCOPE)
endfunction()

# escape_check(<name> [RUN] [COMPILE <option>...] [LINK <option>...] [DEFINES <macro>...])
# Builds the check program with the options, and with the macros that select
# what it checks, and with RUN runs it where it can. Sets the cache entry
# <name> to TRUE or FALSE and <name>_WHY to what failed; a later configure of
# the same build reuses both.
function(escape_check name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "RUN" "" "COMPILE;LINK;DEFINES")
    if(DEFINED CACHE{${name}})
        return()
    endif()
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
    set(dir ${CMAKE_BINARY_DIR}/CMakeFiles/escape_checks/${name})
    set(source ${PROJECT_SOURCE_DIR}/cmake/check_program.cpp)
    set(options COMPILE_DEFINITIONS ${compile} ${arg_DEFINES} LINK_OPTIONS ${link})
    if(arg_RUN AND escape_can_run)
        try_run(escape_ran escape_built ${dir} ${source} ${options} COMPILE_OUTPUT_VARIABLE log)
        set(ran "${escape_ran}")
        unset(escape_ran CACHE)
    else()
        try_compile(escape_built ${dir} ${source} ${options} OUTPUT_VARIABLE log)
        set(ran 0)
    endif()

    # A toolchain that warns about everything would refuse every option: only
    # a warning that the options bring counts.
    escape_count_warnings("${log}" warnings)
    if(warnings GREATER 0 AND NOT DEFINED CACHE{ESCAPE_BASELINE_WARNINGS})
        set(bare "")
        if(NOT MSVC)
            set(bare COMPILE_DEFINITIONS -O2)
        endif()
        try_compile(escape_bare ${CMAKE_BINARY_DIR}/CMakeFiles/escape_checks/baseline ${source}
            ${bare} OUTPUT_VARIABLE baseline)
        unset(escape_bare CACHE)
        escape_count_warnings("${baseline}" baseline_warnings)
        set(ESCAPE_BASELINE_WARNINGS ${baseline_warnings} CACHE INTERNAL "")
    endif()
    if(NOT DEFINED CACHE{ESCAPE_BASELINE_WARNINGS})
        set(ESCAPE_BASELINE_WARNINGS 0)
    endif()

    if(NOT escape_built)
        set(why "did not build")
    elseif(warnings GREATER ESCAPE_BASELINE_WARNINGS)
        set(why "built with a warning")
    elseif(NOT ran STREQUAL "0")
        set(why "built, but did not run right")
    else()
        set(why "")
    endif()
    unset(escape_built CACHE)
    if(why)
        set(${name} FALSE CACHE INTERNAL "")
    else()
        set(${name} TRUE CACHE INTERNAL "")
    endif()
    set(${name}_WHY "${why}" CACHE INTERNAL "")
endfunction()

# escape_prove_options(<prefix> COMPILE <item>... LINK <item>...)
# Sets <prefix>_COMPILE and <prefix>_LINK to the options that pass: all of
# them where they pass together, as most toolchains' do, in one check;
# otherwise each that passes alone. An item may be a |-joined list of
# alternatives, the first that passes taken.
function(escape_prove_options prefix)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "COMPILE;LINK")
    foreach(kind COMPILE LINK)
        set(first_${kind} "")
        foreach(item IN LISTS arg_${kind})
            string(REGEX REPLACE "\\|.*" "" first "${item}")
            list(APPEND first_${kind} ${first})
        endforeach()
    endforeach()
    escape_check(ESCAPE_${prefix}_TOGETHER COMPILE ${first_COMPILE} LINK ${first_LINK})
    if(ESCAPE_${prefix}_TOGETHER)
        set(${prefix}_COMPILE ${first_COMPILE} PARENT_SCOPE)
        set(${prefix}_LINK ${first_LINK} PARENT_SCOPE)
        return()
    endif()

    foreach(kind COMPILE LINK)
        set(taken_${kind} "")
        foreach(item IN LISTS arg_${kind})
            string(REPLACE "|" ";" alternatives "${item}")
            foreach(option IN LISTS alternatives)
                string(MAKE_C_IDENTIFIER "ESCAPE_${prefix}_${option}" result)
                escape_check(${result} ${kind} ${option})
                if(${result})
                    list(APPEND taken_${kind} ${option})
                    break()
                endif()
            endforeach()
        endforeach()
    endforeach()
    set(${prefix}_COMPILE ${taken_COMPILE} PARENT_SCOPE)
    set(${prefix}_LINK ${taken_LINK} PARENT_SCOPE)
endfunction()

# Hardening, the way distributions harden their programs. The sanitizers
# bring checks of their own and clash with some of these.
add_library(escape_hardening INTERFACE)
set(hardening_COMPILE "")
set(hardening_LINK "")
if(MSVC)
    escape_prove_options(hardening COMPILE /sdl /guard:cf
        LINK /guard:cf /DYNAMICBASE /NXCOMPAT /CETCOMPAT)
elseif(NOT ESCAPE_SANITIZE)
    set(fortify "")
    if(NOT WIN32)
        # Level 3 needs a compiler that can size objects at run time; the C
        # library warns and takes 2 where it cannot. Undefined first, where a
        # compiler sets a level of its own: through -Wp, which keeps the order.
        set(fortify "-Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=3|-Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=2")
        target_compile_definitions(escape_hardening INTERFACE _GLIBCXX_ASSERTIONS)
    endif()
    escape_prove_options(hardening
        COMPILE ${fortify} -fstack-protector-strong -fstack-clash-protection -fcf-protection
        LINK LINKER:-z,relro,-z,now LINKER:-z,noexecstack)
endif()
foreach(option IN LISTS hardening_COMPILE)
    if(option MATCHES "_FORTIFY_SOURCE")
        # Only where the build optimises, without which it does nothing but warn.
        target_compile_options(escape_hardening INTERFACE $<$<NOT:$<CONFIG:Debug>>:${option}>)
    else()
        target_compile_options(escape_hardening INTERFACE ${option})
        if(NOT MSVC)
            target_link_options(escape_hardening INTERFACE ${option})
        endif()
    endif()
endforeach()
target_link_options(escape_hardening INTERFACE ${hardening_LINK})

# How the program is linked, on Linux. Each form is checked by building the
# check program that way and running it; the first that runs right is taken:
#   static   one self-contained static PIE: runs on any Linux of its
#            architecture, and starts fastest; relative relocations packed
#            where the C library applies them
#   runtime  the C++ runtime inside, the C library shared
#   shared   everything shared; what the sanitizers need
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
    endif()
    if(link_form STREQUAL "static")
        set(candidates static_relr static runtime shared)
    elseif(link_form STREQUAL "runtime")
        set(candidates runtime shared)
    elseif(link_form STREQUAL "shared")
        set(candidates shared)
    else()
        message(FATAL_ERROR "ESCAPE_LINK must be static, runtime or shared, not '${link_form}'")
    endif()

    set(link_form "")
    set(refused "")
    foreach(candidate IN LISTS candidates)
        escape_check(ESCAPE_FORM_${candidate} RUN
            COMPILE -fPIE ${hardening_COMPILE}
            LINK ${escape_form_${candidate}_LINK} ${hardening_LINK}
            DEFINES ${escape_form_${candidate}_DEFINES})
        if(ESCAPE_FORM_${candidate})
            set(chosen ${candidate})
            string(REGEX REPLACE "_relr$" "" link_form ${candidate})
            break()
        endif()
        list(APPEND refused "${escape_form_${candidate}_NAME} ${ESCAPE_FORM_${candidate}_WHY}")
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
        target_compile_options(escape_link INTERFACE -fPIE)
        target_link_options(escape_link INTERFACE -fPIE ${escape_form_${chosen}_LINK})
        if(link_form STREQUAL "runtime")
            # valgrind frees libstdc++'s exception reserve at exit only if it can
            # find this function, which a runtime linked in keeps to itself otherwise.
            escape_prove_options(runtime LINK LINKER:--export-dynamic-symbol=_ZN9__gnu_cxx9__freeresEv)
            target_link_options(escape_link INTERFACE ${runtime_LINK})
        endif()
    else()
        set(proof "as the toolchain links by default: ${proof}")
    endif()
    message(STATUS "Program linked as ${proof}")
endif()
set(ESCAPE_LINK_FORM "${link_form}" CACHE INTERNAL "How the program is linked, as configured")
