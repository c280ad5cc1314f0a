// A function that returns a std::function whose closure refers to one of its
// locals. The tracer has not seen it before: it must find the closure, and see
// the local's frame gone when the closure runs.
#include <functional>

std::function<int()> makeCounter(int start) {
    int count = start;
    return [&count] { return count + 1; };
}

int main() {
    const std::function<int()> counter = makeCounter(7);
    return counter() > 0 ? 0 : 1;
}
