# Cross-compiles for 32-bit x86 Linux with Debian's g++-i686-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(escape_cross_triple i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross-linux.cmake)

# No emulator: an x86-64 kernel runs these itself. Where a kernel refuses
# 32-bit programs, register qemu-i386 with binfmt_misc instead (.ci/run does),
# so that the programs the tests start run the same way as the tests. Not with
# a library root: the cross loader would read the host's loader cache and pair
# itself with the host's 32-bit C library.
