// Structured bindings and an rvalue reference are references, read as such: to a
// pair's members, and to a tuple's elements in the object the binding hides.
#include <iostream>
#include <tuple>
#include <utility>

std::tuple<int, long> twoOf() { return {5, 6L}; }

int sum() {
    auto [small, large] = twoOf();
    return small + static_cast<int>(large);  // trace: small -> frame sum; large -> frame sum
}

int main() {
    std::pair<int, int> both{3, 4};
    auto& [left, right] = both;
    int&& moved = std::move(both.first);
    std::cout << left + right + moved + sum() << "\n";  // trace: right -> frame main; moved -> frame main
}
