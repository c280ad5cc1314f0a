#include <cstdint>
#include <iostream>
#include <string>

struct Person4 {
    std::string Name;
    std::int64_t Age = 0;
};

// As the record lesson, but the closure is returned as its own type.
auto closureEscape() {
    Person4 p;
    p.Name = "Closure Person";
    p.Age = 30;
    // Wrong: the closure keeps a reference to p, and p dies when this function returns.
    return [&p]() -> Person4& { return p; };
}

int main() {
    auto closureFunc = closureEscape();
    Person4& p = closureFunc();
    std::cout << "闭包捕获变量：{Name:" << p.Name << " Age:" << p.Age << "}\n";  // trace: p -> gone
}
