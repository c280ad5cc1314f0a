// A sleep far longer than a learner waits: the run is cut short at its time limit.
// trace-options: --timeout 3
#include <chrono>
#include <iostream>
#include <thread>

int main() {
    std::cout << "going to sleep" << std::endl;
    std::this_thread::sleep_for(std::chrono::hours(1));  // trace: end cut short timeout; status 124
    std::cout << "awake\n";
}
