// Built while configuring, once for each set of options the build may use:
// the set is taken only if this compiles and links without a warning and,
// where programs for the target can be run, runs and returns 0. So it uses
// what the options act on: a libc header and a call for _FORTIFY_SOURCE, a
// stack array for the stack protector, a thrown exception for the C++
// runtime, and a table of function pointers, which a position-independent
// program holds as relative relocations that start-up code must apply. The
// table is indexed where the compiler cannot see the bound, and the index
// checked as libstdc++ checks one under _GLIBCXX_ASSERTIONS: through its own
// macro, whose failure handler libstdc++ 12 and later keep in the library. A
// container's header would cost more to compile than all the rest.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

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
#ifdef __glibcxx_assert
    __glibcxx_assert(first < sizeof table / sizeof table[0]);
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
