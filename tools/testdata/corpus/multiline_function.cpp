// A std::function set from a lambda written over several lines, in a frame whose
// memory an earlier call's std::function used: nothing is shown before it is made.
#include <functional>
#include <iostream>

int earlier() {
    int seven = 7;
    std::function<int()> old = [&seven] { return seven; };
    return old();
}

int later() {
    int calls = 0;
    std::function<int(int)> count = [&calls](int by) {  // trace: no closure
        calls += by;
        return calls;
    };  // trace: no closure
    return count(2);  // trace: closure later; calls -> frame later
}

int main() {
    std::cout << earlier() + later() << "\n";
}
