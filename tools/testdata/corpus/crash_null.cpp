// Writes through a null pointer: the run ends with SIGSEGV, on the line that wrote.
#include <iostream>

int main() {
    int* slot = nullptr;
    std::cout << "before the write" << std::endl;  // trace: stdout before the write
    *slot = 4;                                      // trace: end signal SIGSEGV; status 139
    return 0;
}
