// A thread's closure captures a local by reference; the function returns before the
// thread reads it, and the read is on the other thread.
#include <iostream>
#include <latch>
#include <thread>

std::latch returned{1};

std::thread start() {
    int value = 100;
    std::thread worker([&value] {
        returned.wait();
        int seen = value;  // trace: value -> gone start
        std::cout << (seen == seen) << "\n";
    });
    return worker;
}

int main() {
    std::thread worker = start();
    returned.count_down();
    worker.join();
}
