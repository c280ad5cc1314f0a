// What the compiler makes of each capture in the lessons and in the program:
// the class of each closure, held where the lessons' page describes it. Only
// compiled: each static_assert fails the build where the page would be wrong.
//
// The standard leaves a closure's layout unspecified; what is asserted here is
// what GCC, Clang and MSVC do, and what the page shows: a capture by reference
// stores an address, a capture of this stores only the pointer.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace closure_class {

struct Person4 {
    std::string Name;
    std::int64_t Age = 0;

    // The members' lesson: [=] in a member function captures only this. The
    // explicit this of C++20 makes the same closure without the deprecation.
    [[nodiscard]] auto byDefault() const {
        return [=, this] { return Person4{Name, Age}; };
    }
    // The fix: a copy of the whole record.
    [[nodiscard]] auto byCopyOfThis() const {
        return [*this] { return Person4{Name, Age}; };
    }
};

template <typename Closure>
constexpr bool heldByAddressOnly =
    sizeof(Closure) == sizeof(void*) && std::is_trivially_copyable_v<Closure>;

// Returned from functions, so each closure type can be named outside (the
// captures are named for what they hold; the lessons call them p). Inline,
// since they are only named, never called.
inline auto recordByReference(Person4& record) {
    return [&record]() -> Person4& { return record; };
}
inline auto recordShared(const std::shared_ptr<Person4>& share) {
    return [share] { return share; };
}
inline auto valueByCopy(std::int64_t value) {
    return [value] { return value; };
}
inline auto valueByReference(std::int64_t& value) {
    return [&value] { return value; };
}
inline auto recordOwned(std::unique_ptr<Person4> owner) {
    return [owner = std::move(owner)] { return owner->Age; };
}

using RecordByReference = decltype(recordByReference(std::declval<Person4&>()));
using RecordShared = decltype(recordShared(nullptr));
using ValueByCopy = decltype(valueByCopy(0));
using ValueByReference = decltype(valueByReference(std::declval<std::int64_t&>()));
using ThisOnly = decltype(std::declval<const Person4&>().byDefault());
using CopyOfThis = decltype(std::declval<const Person4&>().byCopyOfThis());
using RecordOwned = decltype(recordOwned(nullptr));

// [&p]: only an address, copied byte for byte; std::function may keep it
// inside itself, and nothing in it keeps the record alive.
static_assert(heldByAddressOnly<RecordByReference>);
// [&value]: the same, an address.
static_assert(heldByAddressOnly<ValueByReference>);
// [=] in a member function: the pointer this and nothing else, however many
// members the body reads.
static_assert(heldByAddressOnly<ThisOnly>);

// [p] of a shared_ptr: a share, whose copy must add one to the count, so the
// closure cannot be copied byte for byte.
static_assert(sizeof(RecordShared) == sizeof(std::shared_ptr<Person4>));
static_assert(!std::is_trivially_copyable_v<RecordShared>);
static_assert(std::is_nothrow_copy_constructible_v<RecordShared>);

// [value]: its own 64-bit copy.
static_assert(sizeof(ValueByCopy) == sizeof(std::int64_t));
static_assert(std::is_trivially_copyable_v<ValueByCopy>);

// [*this]: a whole copy of the record, name included.
static_assert(sizeof(CopyOfThis) == sizeof(Person4));
static_assert(!std::is_trivially_copyable_v<CopyOfThis>);

// [p = std::move(p)] of a unique_ptr: the closure owns the record, and can
// be moved but not copied, which std::function requires.
static_assert(sizeof(RecordOwned) == sizeof(std::unique_ptr<Person4>));
static_assert(!std::is_copy_constructible_v<RecordOwned>);
static_assert(std::is_nothrow_move_constructible_v<RecordOwned>);

}  // namespace closure_class
