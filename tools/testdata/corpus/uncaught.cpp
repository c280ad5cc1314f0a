// An exception nothing catches: std::terminate aborts, and its what() is kept.
#include <stdexcept>
#include <string>

int item(int n) {
    throw std::out_of_range("no such item: " + std::to_string(n));  // trace: end exception std::out_of_range: no such item: 7
}

int main() {
    return item(7);  // trace: status 134
}
