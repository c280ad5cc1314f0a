// A reference parameter bound to a temporary in main's frame.
#include <iostream>
#include <string>

int count(const std::string& text) {
    return static_cast<int>(text.size());  // trace: text -> frame main
}

int main() {
    int n = count(std::string("twelve chars"));
    std::cout << n << "\n";
}
