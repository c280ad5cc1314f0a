# Builds natively with MSVC and its AddressSanitizer, as a Debug build; the
# preset sets ESCAPE_SANITIZE=address as well, which brings in the lessons.
#
# Every object gets the sanitizer, GoogleTest's included: under it MSVC's
# standard library annotates its containers, and the linker refuses to mix
# objects built with the annotations and without them.
# A stack use after return is seen only in code compiled for it, and only when
# ASAN_OPTIONS asks for it at run time, as the tests do.
set(CMAKE_CXX_FLAGS_INIT "/fsanitize=address /fsanitize-address-use-after-return")

# CMake's Debug defaults add the run-time checks (/RTC1), which the sanitizer
# refuses, and incremental linking, which it does not support. Nothing is
# inlined, so the lessons' functions return their frames as written.
set(CMAKE_CXX_FLAGS_DEBUG "/Ob0 /Od" CACHE STRING "Flags used by the compiler in Debug builds")
set(CMAKE_EXE_LINKER_FLAGS_DEBUG "/debug /INCREMENTAL:NO" CACHE STRING
    "Flags used by the linker in Debug builds")
