// A shared record lives until main returns: its block is freed after the last line,
// and only the end of the run can say so.
#include <iostream>
#include <memory>
#include <string>

struct Record {
    std::string name;
    int age;
};

int main() {
    auto record = std::make_shared<Record>(Record{"Closure Person", 30});
    std::cout << record->age << "\n";
}  // trace: end exited 0; end heap Record freed
