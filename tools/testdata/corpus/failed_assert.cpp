// An assertion that fails: abort() with the assertion's message on standard error,
// and no exception.
#include <cassert>
#include <iostream>

int half(int n) {
    assert(n % 2 == 0 && "n must be even");  // trace: end signal SIGABRT; stderr n must be even
    return n / 2;
}

int main() {
    std::cout << half(4) << "\n";
    std::cout << half(3) << "\n";  // trace: status 134
}
