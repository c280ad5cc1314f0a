// Ends with a status of its own, after a warning on standard error and a last
// line that no traced line is left to show.
#include <iostream>

int main() {
    std::cout << "first line\n";
    std::cerr << "a warning\n";  // trace: stderr a warning
    std::cout << "last words";   // trace: stdout first line\nlast words
    return 3;                    // trace: end exited 3; status 3
}
