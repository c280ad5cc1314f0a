# Builds for x86-64 Linux with musl, the C library of Alpine, through Zig, on
# an x86-64 Linux host. The programs come out static and run on the host's
# kernel as they are, so this is not marked as a cross build: configuring runs
# the programs it checks, and the tests run natively.
set(escape_zig_target x86_64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)

# Zig's linker writes a 16 MiB stack size into an executable, and musl takes
# that for every thread it starts. Alpine's compilers write none, which leaves
# musl's 128 KiB: the printing task runs on that much here too.
set(CMAKE_EXE_LINKER_FLAGS_INIT -Wl,-z,stack-size=131072)
