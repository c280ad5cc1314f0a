// Two closures of the same shape, kept in a vector of std::function: each is named
// by its own class, and seen as soon as it is kept.
#include <functional>
#include <iostream>
#include <vector>

int main() {
    int n = 5;
    std::vector<std::function<int()>> fs;
    fs.push_back([&n]() { return n; });
    fs.push_back([&n]() { return n * 2; });  // trace: closure {lambda()#1}|$_0
    int r = fs[1]();                         // trace: closure {lambda()#2}|$_1
    std::cout << r << "\n";
}
