// A record shared through make_shared is freed with its last owner; the next
// make_shared of its size takes the same memory, and the trace says so.
#include <functional>
#include <iostream>
#include <memory>
#include <string>

struct Record {
    std::string name;
    int age;
};

int main() {
    std::function<int()> age;
    {
        auto record = std::make_shared<Record>(Record{"Closure Person", 30});
        Record* raw = record.get();
        age = [raw] { return raw->age; };
    }
    auto next = std::make_shared<Record>(Record{"Next", 41});
    std::cout << age() << "\n";  // trace: raw -> freed Record; freed Record reused
    std::cout << next->age << "\n";
}
