# Cross-compiles for 32-bit x86 Linux with Debian's cross compiler
# (g++-i686-linux-gnu).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)

# Libraries, headers and packages come from the target's root only, so the
# host's GoogleTest is never picked up.
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No emulator: an x86-64 kernel runs these itself. Where a kernel refuses
# 32-bit programs, register qemu-i386 with binfmt_misc instead (.ci/run does),
# so that the programs the tests start run the same way as the tests. Not with
# a library root: the cross loader would read the host's loader cache and pair
# itself with the host's 32-bit C library.
