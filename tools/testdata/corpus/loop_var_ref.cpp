// Each closure captures the loop's own variable by reference, and outlives the loop
// and its function; the closures sit on the heap, in std::functions no local holds.
#include <functional>
#include <iostream>
#include <vector>

std::vector<std::function<int()>> makeAll() {
    std::vector<std::function<int()>> fs;
    for (int i = 0; i < 2; ++i) {
        fs.push_back([&i]() {
            return i;          // trace: i -> gone makeAll
        });
    }
    return fs;
}

int main() {
    std::vector<std::function<int()>> fs = makeAll();
    int r = fs[0]();
    std::cout << r << "\n";
}
