# What Debian's cross compilers to Linux have in common; a toolchain file sets
# CMAKE_SYSTEM_PROCESSOR and the target's triple first, then includes this.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${escape_cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${escape_cross_triple}-g++)

# Libraries, headers and packages come from the target's root only, so the
# host's GoogleTest is never picked up.
set(CMAKE_FIND_ROOT_PATH /usr/${escape_cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
