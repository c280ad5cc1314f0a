// A closure that captured this outlives its object: the block is freed, and the
// allocator has written over it since; a new object then takes the same memory.
#include <functional>
#include <iostream>
#include <memory>

struct Widget {
    int id;
    long spare;
    std::function<int()> reader() {
        return [this] { return id; };
    }
};

int main() {
    auto widget = std::make_unique<Widget>(Widget{5, 0});
    std::function<int()> read = widget->reader();
    widget.reset();
    std::cout << "id " << read() << "\n";  // trace: this -> freed Widget; freed Widget changed
    auto other = std::make_unique<Widget>(Widget{9, 0});
    std::cout << "id " << read() << "\n";  // trace: this -> freed Widget; freed Widget reused
    std::cout << other->id << "\n";
}
