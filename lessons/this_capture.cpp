#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

struct Person4 {
    std::string Name;
    std::int64_t Age = 0;

    std::function<Person4()> accessor() const {
        // Wrong: [=] copies this, not Name and Age; the closure reads them through this.
        return [=] { return Person4{Name, Age}; };  // trace: captured this -> freed Person4
    }
};

std::function<Person4()> closureEscape() {
    // On the heap, as in the right version, but owned by this frame alone: the
    // record is freed when this function returns, and the closure outlives it.
    auto p = std::make_unique<Person4>();
    p->Name = "Closure Person";
    p->Age = 30;
    return p->accessor();
}

int main() {
    auto closureFunc = closureEscape();
    Person4 p = closureFunc();
    std::cout << "闭包捕获变量：{Name:" << p.Name << " Age:" << p.Age << "}\n";
}
