# Cross-compiles for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu;
# the tests run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(escape_cross_triple aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross-linux.cmake)

# The target's loader and libraries live under its root, not under /.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static -L /usr/aarch64-linux-gnu)
