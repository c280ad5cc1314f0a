# Builds with the Zig toolchain, which carries clang, libc++ and the C
# libraries and headers of many targets: musl, and macOS's with stubs of its
# libSystem. A toolchain file sets Zig's name for the target
# (escape_zig_target), and the system for a cross build, then includes this.
# .ci/install-zig installs the Zig that this expects, where it looks.
set(escape_zig_version 0.11.0)
set(escape_cache_home "$ENV{XDG_CACHE_HOME}")
if(NOT escape_cache_home)
    set(escape_cache_home "$ENV{HOME}/.cache")
endif()
set(escape_zig_home "${escape_cache_home}/closure_escape/zig-${escape_zig_version}")
set(escape_zig "${escape_zig_home}/zig")
if(NOT EXISTS "${escape_zig}")
    message(FATAL_ERROR "No Zig ${escape_zig_version} at ${escape_zig}: run .ci/install-zig")
endif()

set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-cc ${escape_zig} cc -target ${escape_zig_target})
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-cc ${escape_zig} c++ -target ${escape_zig_target})

# Zig's own archiver cannot be named without an argument, and the host's ar
# may not know Mach-O: these come from Debian's llvm-14.
set(CMAKE_AR llvm-ar-14)
set(CMAKE_RANLIB llvm-ranlib-14)
if(CMAKE_SYSTEM_NAME STREQUAL "Darwin")
    # Zig has none; CMake wants one for every Apple target.
    set(CMAKE_INSTALL_NAME_TOOL llvm-install-name-tool-14)
endif()

# Zig brings the target's headers and libraries itself: nothing of the host's
# is to be found for the target, its GoogleTest least of all. The ONLY modes
# search only below the find root, so the root is Zig's own library folder,
# which holds no packages: without a root they would search the host's folders
# as they are. The tests' GoogleTest is built from its sources instead
# (ESCAPE_GTEST_SOURCE, as the Zig presets set it).
set(CMAKE_FIND_ROOT_PATH "${escape_zig_home}/lib")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
