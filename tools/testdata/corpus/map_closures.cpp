// Closures kept as a std::map's values, in std::functions: each is seen where it is kept.
#include <functional>
#include <iostream>
#include <map>
#include <string>

int main() {
    int n = 1;
    std::map<std::string, std::function<int()>> named;
    named["one"] = [&n] { return n; };
    named["two"] = [] { return 2; };
    int sum = named["one"]() + named["two"]();  // trace: closure {lambda()#1}|$_0; closure {lambda()#2}|$_1; n -> frame main
    std::cout << sum << "\n";
}
