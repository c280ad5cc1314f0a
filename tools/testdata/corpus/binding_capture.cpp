// A closure captures a structured binding by reference and outlives the function
// whose frame holds it.
#include <functional>
#include <iostream>
#include <utility>

std::function<int()> makeReader() {
    auto [first, second] = std::pair<int, int>{4, 2};
    return [&kept = second] {  // clang 14 captures no binding itself
        return kept;           // trace: kept -> gone makeReader
    };
}

int main() {
    std::function<int()> read = makeReader();
    std::cout << (read() != 0) << "\n";
}
