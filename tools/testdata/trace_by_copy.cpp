// A function that returns a std::function whose closure keeps a copy of one of
// its locals: the same program as trace_by_reference.cpp, captured by copy, so
// nothing the closure holds is gone when it runs.
#include <functional>

std::function<int()> makeCounter(int start) {
    int count = start;
    return [count] { return count + 1; };
}

int main() {
    const std::function<int()> counter = makeCounter(7);
    return counter() > 0 ? 0 : 1;
}
