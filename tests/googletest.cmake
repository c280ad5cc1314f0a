# GoogleTest for the tests, the first of: the sources that ESCAPE_GTEST_SOURCE
# names; an installed one; its pinned release, downloaded (ESCAPE_GTEST_FETCH)
# from ESCAPE_GTEST_URL. Defines GTest::gtest_main, or says in
# escape_gtest_missing why there is none.
set(escape_gtest_missing "")

# GitHub's archive of the tag release-1.12.1: byte for byte Debian's
# googletest_1.12.1.orig.tar.gz, which CI checks against this hash.
set(escape_gtest_sha256 81964fe578e9bd7c94dfdb09c8e4d6e6759e19967e397dbea48d1c10e45d0df2)

# Built here with this toolchain: without GoogleMock, installing nothing, and
# with MSVC on the C runtime in DLLs, as the project's own targets are.
macro(escape_gtest_build_settings)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
endmacro()

# GoogleTest's own CMake compiles its libraries with MSVC's -WX (in each
# target's COMPILE_FLAGS, from cmake/internal_utils.cmake), so a new MSVC that
# warns in GoogleTest's code would fail the build. Its warnings are not ours
# to fix: -WX is taken out, and the warnings stay visible.
function(escape_gtest_warnings_not_errors)
    foreach(target gtest gtest_main)
        if(NOT TARGET ${target})
            continue()
        endif()
        get_target_property(flags ${target} COMPILE_FLAGS)
        if(flags)
            string(REGEX REPLACE "(^| )[-/]WX( |$)" " " flags "${flags}")
            set_target_properties(${target} PROPERTIES COMPILE_FLAGS "${flags}")
        endif()
        set_target_properties(${target} PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
    endforeach()
endfunction()

if(ESCAPE_GTEST_SOURCE)
    # For a target or a standard library that no installed GoogleTest was
    # built for.
    escape_gtest_build_settings()
    add_subdirectory(${ESCAPE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    escape_gtest_warnings_not_errors()
    return()
endif()
find_package(GTest QUIET)
if(TARGET GTest::gtest_main)
    return()
endif()
if(NOT ESCAPE_GTEST_FETCH)
    set(escape_gtest_missing "none is installed, and downloading it is off (ESCAPE_GTEST_FETCH)")
    return()
endif()

# Downloaded by file(DOWNLOAD), whose failure configuring survives, so that
# the program still builds offline; FetchContent's own download would stop
# the configure. Within a minute, stalled or not: a machine with no route
# fails at once, a server that never answers after 15 seconds.
set(archive ${CMAKE_BINARY_DIR}/_deps/googletest-1.12.1.tar.gz)
if(EXISTS ${archive})
    file(SHA256 ${archive} actual)
    if(NOT actual STREQUAL escape_gtest_sha256)
        file(REMOVE ${archive})
    endif()
endif()
if(NOT EXISTS ${archive})
    message(STATUS "Downloading GoogleTest 1.12.1 from ${ESCAPE_GTEST_URL}")
    file(DOWNLOAD "${ESCAPE_GTEST_URL}" ${archive}.part STATUS status
        TIMEOUT 50 INACTIVITY_TIMEOUT 15)
    list(GET status 0 code)
    list(GET status 1 reason)
    if(code EQUAL 0)
        file(SHA256 ${archive}.part actual)
        if(actual STREQUAL escape_gtest_sha256)
            file(RENAME ${archive}.part ${archive})
        else()
            set(reason "refused: its SHA-256 is ${actual}, not the pinned ${escape_gtest_sha256}")
        endif()
    endif()
    file(REMOVE ${archive}.part)
    if(NOT EXISTS ${archive})
        string(CONCAT escape_gtest_missing "none is installed, and the download of its "
            "release 1.12.1 from ${ESCAPE_GTEST_URL} failed (${reason})")
        return()
    endif()
endif()

# Unpacked and added to the build, its hash checked once more.
include(FetchContent)
escape_gtest_build_settings()
FetchContent_Declare(googletest URL ${archive} URL_HASH SHA256=${escape_gtest_sha256})
FetchContent_MakeAvailable(googletest)
escape_gtest_warnings_not_errors()
