// A global whose initializer reads through a null pointer: the run ends before
// main, in the static initializer that ran.
#include <iostream>

int* nowhere = nullptr;
int first = *nowhere;  // trace: end signal SIGSEGV in static initializer

int main() {
    std::cout << first << "\n";
}
