# The interface targets that carry the project's build settings:
#   escape_options    language level, warnings, sanitizers: every target of ours
#   escape_hardening  what distributions harden their programs with: the program's own code,
#                     position-independent (for address-space randomisation) as well
#   escape_link       how the program is linked (ESCAPE_LINK)
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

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

check_cxx_source_compiles([[
#include <version>
#ifndef __GLIBCXX__
#error not libstdc++
#endif
int main() {}
]] ESCAPE_HAVE_LIBSTDCXX)

# Each option only where this toolchain takes it.
function(escape_add_if_accepted target kind flag)
    string(MAKE_C_IDENTIFIER "ESCAPE_ACCEPTS_${kind}${flag}" result)
    if(kind MATCHES "compile")
        # Checked on a program that uses it, and so needs whatever library it calls.
        set(CMAKE_REQUIRED_FLAGS "${flag}")
        set(CMAKE_REQUIRED_LINK_OPTIONS "${flag}")
        check_cxx_source_compiles("int main(int c, char** v) { char b[64]; v[0] = b; return c; }"
            ${result})
        unset(CMAKE_REQUIRED_FLAGS)
        unset(CMAKE_REQUIRED_LINK_OPTIONS)
        if(${result})
            target_compile_options(${target} INTERFACE "${flag}")
            # A driver given it at link time also brings its run-time support (libssp on MinGW).
            target_link_options(${target} INTERFACE "${flag}")
        endif()
    else()
        # Some linkers only warn about an option they ignore (aarch64's ld and
        # -z pack-relative-relocs): a warning counts as a refusal here.
        if(NOT MSVC)
            check_linker_flag(CXX LINKER:--fatal-warnings ESCAPE_LINKER_HAS_FATAL_WARNINGS)
        endif()
        if(ESCAPE_LINKER_HAS_FATAL_WARNINGS)
            set(CMAKE_REQUIRED_FLAGS -Wl,--fatal-warnings)
        endif()
        check_linker_flag(CXX "${flag}" ${result})
        unset(CMAKE_REQUIRED_FLAGS)
        if(${result})
            target_link_options(${target} INTERFACE "${flag}")
        endif()
    endif()
endfunction()

# Hardening. The sanitizers bring checks of their own and clash with some of these.
add_library(escape_hardening INTERFACE)
check_pie_supported(LANGUAGES CXX)
if(MSVC)
    target_compile_options(escape_hardening INTERFACE /sdl /guard:cf)
    escape_add_if_accepted(escape_hardening link /guard:cf)
    escape_add_if_accepted(escape_hardening link /DYNAMICBASE)
    escape_add_if_accepted(escape_hardening link /NXCOMPAT)
    escape_add_if_accepted(escape_hardening link /CETCOMPAT)
elseif(NOT ESCAPE_SANITIZE)
    if(NOT WIN32)
        # Undefined first, in order, where a compiler sets a level of its own.
        target_compile_options(escape_hardening INTERFACE
            -U_FORTIFY_SOURCE $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=3>)
        target_compile_definitions(escape_hardening INTERFACE _GLIBCXX_ASSERTIONS)
    endif()
    escape_add_if_accepted(escape_hardening compile -fstack-protector-strong)
    escape_add_if_accepted(escape_hardening compile -fstack-clash-protection)
    escape_add_if_accepted(escape_hardening compile -fcf-protection)
    escape_add_if_accepted(escape_hardening link LINKER:-z,relro,-z,now)
    escape_add_if_accepted(escape_hardening link LINKER:-z,noexecstack)
endif()

# How the program is linked:
#   static   one self-contained static PIE: runs on any Linux of its
#            architecture, and starts fastest
#   runtime  the C++ runtime inside, the C library shared
#   shared   everything shared; what the sanitizers need
add_library(escape_link INTERFACE)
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
    set(CMAKE_REQUIRED_FLAGS -fPIE)
    check_linker_flag(CXX -static-pie ESCAPE_HAVE_STATIC_PIE)
    unset(CMAKE_REQUIRED_FLAGS)
    if(NOT link_form)
        set(link_form static)
    endif()
    if(link_form STREQUAL "static" AND NOT ESCAPE_HAVE_STATIC_PIE)
        message(STATUS "No static PIE with this toolchain: linking the runtime form")
        set(link_form runtime)
    endif()
    if(link_form STREQUAL "runtime" AND NOT ESCAPE_HAVE_LIBSTDCXX)
        message(STATUS "The runtime form needs libstdc++: linking the C++ library shared")
        set(link_form shared)
    endif()
    if(NOT link_form MATCHES "^(static|runtime|shared)$")
        message(FATAL_ERROR "ESCAPE_LINK must be static, runtime or shared, not '${link_form}'")
    endif()
endif()
if(link_form STREQUAL "static")
    # Stated here, not through POSITION_INDEPENDENT_CODE, whose -pie would override it.
    target_compile_options(escape_link INTERFACE -fPIE)
    target_link_options(escape_link INTERFACE -static-pie)
    escape_add_if_accepted(escape_link link LINKER:-z,pack-relative-relocs)
elseif(link_form STREQUAL "runtime")
    target_link_options(escape_link INTERFACE -static-libstdc++ -static-libgcc)
    # valgrind frees libstdc++'s exception reserve at exit only if it can find
    # this function, which a runtime linked in keeps to itself otherwise.
    escape_add_if_accepted(escape_link link
        LINKER:--export-dynamic-symbol=_ZN9__gnu_cxx9__freeresEv)
endif()
if(link_form MATCHES "static|runtime")
    escape_add_if_accepted(escape_link link LINKER:--gc-sections)
endif()
set(ESCAPE_LINK_FORM "${link_form}" CACHE INTERNAL "How the program is linked, as configured")
