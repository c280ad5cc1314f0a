// A std::function local holding a closure that refers to a returned frame's local,
// inline in the std::function (libstdc++) or in libc++'s buffer: found before it runs.
#include <functional>

std::function<int()> makeCounter(int start) {
    int count = start;
    return [&count] { return count + 1; };  // trace: count -> gone makeCounter
}

int main() {
    const std::function<int()> counter = makeCounter(7);
    return counter() > 0 ? 0 : 1;  // trace: closure makeCounter; count -> gone makeCounter
}
