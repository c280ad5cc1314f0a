// Threads started in a loop, each capturing the loop's variable by reference; the
// loop ends before they run, so each reads a variable whose scope is over.
#include <iostream>
#include <thread>
#include <vector>

std::vector<std::thread> startAll() {
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&i] {
            int seen = i;  // trace: i -> gone startAll
            std::cout << (seen >= 0) << "\n";
        });
    }
    return threads;
}

int main() {
    std::vector<std::thread> threads = startAll();
    for (auto& t : threads) {
        t.join();
    }
}
