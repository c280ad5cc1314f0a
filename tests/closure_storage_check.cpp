// Where std::function keeps each closure of the program and the lessons, as
// the pages say: inside the std::function object, or on the heap. It is the
// standard library's choice, so this checks the two libraries the pages
// describe, and skips (exit 77) with any other.

#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

namespace {

struct Person4 {
    std::string Name;
    std::int64_t Age = 0;
};

enum class Place { inside, heap };

std::string_view describe(Place place) {
    return place == Place::inside ? "inside the std::function" : "on the heap";
}

// Inside when the closure's address lies within the std::function object.
template <typename Closure>
Place placeOf(Closure closure) {
    const std::function<decltype(closure())()> holder = closure;
    const void* const target = holder.template target<Closure>();
    const auto* const first = static_cast<const void*>(&holder);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): one past the object
    const auto* const past = static_cast<const void*>(&holder + 1);
    const std::less<> before;
    return !before(target, first) && before(target, past) ? Place::inside : Place::heap;
}

// Says where the closure is; false where the pages say otherwise.
bool expect(std::string_view capture, Place found, Place expected) {
    std::cout << capture << ": " << describe(found) << '\n';
    if (found != expected) {
        std::cout << "FAILED: the pages say " << describe(expected) << '\n';
        return false;
    }
    return true;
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
    std::cout << "skipped: neither libstdc++ nor libc++, of which the pages say nothing\n";
    return 77;
#endif
    Person4 record;
    std::int64_t value = 100;
    auto share = std::make_shared<Person4>();
    bool right = expect("[p], a shared_ptr", placeOf([share] { return share; }), shared);
    right &= expect("[&p]", placeOf([&record]() -> Person4& { return record; }), Place::inside);
    right &= expect("[value]", placeOf([value] { return value; }), Place::inside);
    right &= expect("[&value]", placeOf([&value] { return value; }), Place::inside);
    return right ? 0 : 1;
}
