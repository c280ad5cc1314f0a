// Reads one past the end of its array only when the environment is large, so
// that AddressSanitizer reports it in one layout and says nothing in the rest.
#include <cstddef>
#include <cstring>
#include <iostream>

extern char** environ;

int main() {
    std::size_t size = 0;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        size += std::strlen(*entry);
    }
    int values[4] = {1, 2, 3, 4};
    volatile std::size_t at = size > 60000 ? 4 : 3;
    std::cout << "闭包 " << values[at] << "\n";
}
