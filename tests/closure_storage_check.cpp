// Where std::function keeps each closure of the program and the lessons, as
// the pages say: inside the std::function object, or on the heap. It is the
// standard library's choice, so this checks the two libraries the pages
// describe, and skips (exit 77) with any other.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace {

struct Person4 {
    std::string Name;
    std::int64_t Age = 0;
};

enum class Place { inside, heap };

template <typename Closure>
Place placeOf(Closure closure) {
    const std::function<decltype(closure())()> holder = closure;
    const auto* const target = holder.template target<Closure>();
    const auto at = reinterpret_cast<std::uintptr_t>(target);
    const auto begin = reinterpret_cast<std::uintptr_t>(&holder);
    return at >= begin && at < begin + sizeof holder ? Place::inside : Place::heap;
}

int failures = 0;

void expect(const char* capture, Place found, Place expected) {
    const char* const names[] = {"inside the std::function", "on the heap"};
    std::printf("%-22s %s\n", capture, names[static_cast<int>(found)]);
    if (found != expected) {
        std::printf("FAILED: the pages say %s\n", names[static_cast<int>(expected)]);
        ++failures;
    }
}

}  // namespace

int main() {
#if defined(_LIBCPP_VERSION)
    // Any closure of at most 24 bytes (3 pointers) whose copy cannot throw.
    const Place shared = Place::inside;
#elif defined(__GLIBCXX__)
    // Only what can be copied byte for byte, and fits in 2 pointers' room.
    const Place shared = Place::heap;
#else
    std::puts("skipped: neither libstdc++ nor libc++, of which the pages say nothing");
    return 77;
#endif
    Person4 record;
    std::int64_t value = 100;
    const auto share = std::make_shared<Person4>();
    expect("[p], a shared_ptr", placeOf([share] { return share; }), shared);
    expect("[&p]", placeOf([&record]() -> Person4& { return record; }), Place::inside);
    expect("[value]", placeOf([value] { return value; }), Place::inside);
    expect("[&value]", placeOf([&value] { return value; }), Place::inside);
    return failures == 0 ? 0 : 1;
}
