#include "closure_escape.hpp"

#include <array>
#include <charconv>
#include <limits>

#include "platform.hpp"

namespace {

// Decimal digits, with a leading '-' for a negative value.
std::string decimal(std::int64_t value) {
    // Sign plus every digit of the widest value.
    std::array<char, std::numeric_limits<std::int64_t>::digits10 + 2> digits{};
    const auto written = std::to_chars(digits.data(), std::to_address(digits.end()), value);
    return {digits.data(), written.ptr};
}

}  // namespace

std::string textForm(const Person4& person) {
    return "{Name:" + person.Name + " Age:" + decimal(person.Age) + "}";
}

std::string recordLine(const Person4& person) {
    return "闭包捕获变量：" + textForm(person) + "\n";
}

std::string taskLine(std::int64_t value) {
    return "协程闭包捕获：" + decimal(value) + "\n";
}

PersonAccessor closureEscape() {
    // The closure is called after this frame is gone, so the record cannot
    // live here: it is shared between the closure and whoever it hands it to.
    auto p = std::make_shared<Person4>();
    p->Name = "Closure Person";
    p->Age = 30;
    return [p] { return p; };  // trace: p -> heap Person4
}

void taskClosure() {
    // By copy, because the task may run after this frame is gone. Not const:
    // a constant would need no capture at all, and the copy is the point.
    std::int64_t value = 100;
    startTask([value] { writeLine(taskLine(value)); });  // trace: value = 100
}
