// An exception thrown on another thread, and caught by nothing there: the whole
// program is stopped, on that thread, with the exception's what().
#include <stdexcept>
#include <thread>

int main() {
    std::thread worker([] {
        throw std::runtime_error("worker failed");  // trace: end exception std::runtime_error: worker failed
    });
    worker.join();  // trace: status 134
}
