#include <cstdint>
#include <iostream>
#include <latch>
#include <thread>

static std::latch taskClosureReturned{1};
static std::jthread task;

void taskClosure() {
    std::int64_t value = 100;
    // Wrong: the task keeps a reference to value, which dies when this function returns.
    task = std::jthread([&value] {
        taskClosureReturned.wait();
        std::cout << "协程闭包捕获：" << value << "\n";  // trace: value -> gone taskClosure
    });
}

int main() {
    taskClosure();
    taskClosureReturned.count_down();
    task.join();
}
