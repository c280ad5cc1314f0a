# Builds natively with Clang and LLVM's C++ library (libc++-dev, libc++abi-dev)
# in place of libstdc++. The standard library is the whole build's choice, so
# it is set here for every target, GoogleTest's as well.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)

# Debian's libc++.so also brings libc++abi and libunwind, so this is all the
# link needs.
set(CMAKE_CXX_FLAGS_INIT -stdlib=libc++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -stdlib=libc++)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -stdlib=libc++)
