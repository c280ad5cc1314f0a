// std::exit from a nested call: the status is the one passed to exit, and what was
// written just before is kept whole.
#include <cstdlib>
#include <iostream>

void giveUp(int code) {
    std::cout << "giving up with " << code;
    std::exit(code);  // trace: end exited 2; status 2; stdout giving up with 2
}

int main() {
    giveUp(2);
    std::cout << "never\n";
}
