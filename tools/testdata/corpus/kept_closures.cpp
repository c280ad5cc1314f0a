// Closures kept in a struct's member, a std::array and a std::optional: each is
// seen where it is kept, before it runs, and named by its own class.
#include <array>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

struct Button {
    std::string label;
    std::function<void()> onClick;
};

int main() {
    int clicks = 0;
    Button ok{"OK", [&clicks]() { ++clicks; }};
    std::array<std::function<int()>, 2> pair{[&clicks]() { return clicks; }, [] { return 2; }};
    std::optional<std::function<int()>> maybe = [&clicks]() { return clicks + 1; };
    ok.onClick();  // trace: closure {lambda()#1}|$_0; closure {lambda()#2}|$_1; closure {lambda()#3}|$_2; closure {lambda()#4}|$_3
    std::cout << clicks << pair[0]() << (*maybe)() << "\n";
}
