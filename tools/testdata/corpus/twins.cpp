// Two closures of the same shape, kept in a vector of std::function, and two more kept
// as their own types: each is named by its own class, and seen as soon as it is kept.
#include <functional>
#include <iostream>
#include <vector>

int main() {
    int n = 5;
    std::vector<std::function<int()>> fs;
    fs.push_back([&n]() { return n; });
    fs.push_back([&n]() { return n * 2; });  // trace: closure {lambda()#1}|$_0
    int r = fs[1]();                         // trace: closure {lambda()#2}|$_1
    auto once = [&n]() { return n + 1; };
    auto twice = [&n]() { return n + 2; };
    std::cout << r << once() << twice() << "\n";  // trace: closure {lambda()#3}|$_2; closure {lambda()#4}|$_3
}
