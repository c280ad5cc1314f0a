// A lambda written over several lines: its closure exists only once the whole
// expression has run, and its member is never read before then.
#include <iostream>

int main() {
    int calls = 0;
    auto count = [&calls](int by) {  // trace: no closure
        calls += by;
        return calls;
    };  // trace: no closure
    int total = count(2);  // trace: closure main; calls -> frame main
    std::cout << total << "\n";
}
