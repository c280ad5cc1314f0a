// Built while configuring, once for each set of options the build may use:
// the set is taken only if this compiles and links without a warning and,
// where programs for the target can be run, runs and returns 0. So it uses
// what the options act on: a libc header and a call for _FORTIFY_SOURCE, a
// stack array for the stack protector, a thrown exception for the C++
// runtime, and a table of function pointers, which a position-independent
// program holds as relative relocations that start-up code must apply. The
// table is indexed where the compiler cannot see the bound, and the index
// checked as the C++ library checks one in its containers when the hardening
// turns its checks on: through the library's own macro, whose failure handler
// may be in the library (libstdc++ 12 and later keep it there). A container's
// header would cost more to compile than all the rest.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

// A library's switch for its checks, given to a library that does not act on
// it, would pass unseen: it is refused here instead.
#if defined(_GLIBCXX_ASSERTIONS) && !defined(__GLIBCXX__)
#error _GLIBCXX_ASSERTIONS is a switch of libstdc++, and this is another C++ library
#endif
#if (defined(_LIBCPP_HARDENING_MODE) || defined(_LIBCPP_ENABLE_ASSERTIONS)) && \
    !defined(_LIBCPP_VERSION)
#error a switch of libc++, and this is another C++ library
#endif
#ifdef _LIBCPP_VERSION
#if defined(_LIBCPP_HARDENING_MODE) && !defined(_LIBCPP_HARDENING_MODE_FAST)
#error this libc++ has no hardening modes: libc++ 18 and later have them
#endif
#if defined(_LIBCPP_ENABLE_ASSERTIONS) && _LIBCPP_VERSION < 15000
#error this libc++ has no _LIBCPP_ENABLE_ASSERTIONS: libc++ 15 to 17 have it
#endif
#if __has_include(<__assert>)
#include <__assert>  // libc++'s own checks, the macros its containers use
#endif
#endif

// The library's check of an index, where its switch is on.
#if defined(_GLIBCXX_ASSERTIONS) && defined(__glibcxx_assert)
#define ESCAPE_CHECK_INDEX(condition) __glibcxx_assert(condition)
#elif defined(_LIBCPP_HARDENING_MODE) && defined(_LIBCPP_ASSERT_VALID_ELEMENT_ACCESS)
#define ESCAPE_CHECK_INDEX(condition) _LIBCPP_ASSERT_VALID_ELEMENT_ACCESS(condition, "index")
#elif defined(_LIBCPP_ENABLE_ASSERTIONS) && defined(_LIBCPP_ASSERT)
#define ESCAPE_CHECK_INDEX(condition) _LIBCPP_ASSERT(condition, "index")
#elif defined(_GLIBCXX_ASSERTIONS) || defined(_LIBCPP_HARDENING_MODE) || \
    defined(_LIBCPP_ENABLE_ASSERTIONS)
#error the switch for the checks of the C++ library is on, and its check of an index is not found
#endif

#ifdef ESCAPE_CHECK_LIBSTDCXX
#ifndef __GLIBCXX__
#error the runtime form links libstdc++ in, and this is another C++ library
#endif
#endif

#ifdef ESCAPE_CHECK_KNOWN_RELR
// Where the program cannot be run here: only C libraries known to apply packed
// relative relocations in a static PIE, glibc from 2.36.
#include <features.h>
#if !defined(__GLIBC__) || __GLIBC__ < 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ < 36)
#error not a C library known to apply packed relative relocations
#endif
#endif

#ifdef ESCAPE_CHECK_STATIC_PIE
#include <link.h>

// The program itself comes first; a linker may quietly build something else
// than a static PIE: it must have no interpreter and be loaded at an offset.
static int staticPie(dl_phdr_info* info, size_t, void* result) {
    bool interpreter = false;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_INTERP) interpreter = true;
    }
    *static_cast<bool*>(result) = !interpreter && info->dlpi_addr != 0;
    return 1;
}
#endif

static int one() {
    return 1;
}
static int two() {
    return 2;
}
static int three() {
    return 3;
}
static int (*const table[])() = {one, two, three};

int main(int argc, char** argv) {
    int sum = 0;
    for (int (*entry)() : table) sum += entry();
    // Run with its name alone: the first entry.
    const std::size_t first = argc > 0 ? static_cast<std::size_t>(argc) - 1 : 0;
#ifdef ESCAPE_CHECK_INDEX
    ESCAPE_CHECK_INDEX(first < sizeof table / sizeof table[0]);
#endif
    sum += table[first]();

    char name[64] = {};
    std::snprintf(name, sizeof name, "%s", argc > 0 ? argv[0] : "");

    try {
        throw std::bad_alloc();
    } catch (const std::bad_alloc& error) {
        if (std::strlen(error.what()) > 0) sum += 4;
    }

#ifdef ESCAPE_CHECK_STATIC_PIE
    bool isStaticPie = false;
    dl_iterate_phdr(staticPie, &isStaticPie);
    if (!isStaticPie) return 2;
#endif
    return sum == 11 && name[sizeof name - 1] == '\0' ? 0 : 1;
}
