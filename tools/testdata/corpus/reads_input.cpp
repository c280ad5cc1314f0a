// Reads its input, given with --stdin.
// trace-options: --stdin reads_input.txt
#include <iostream>
#include <string>

int main() {
    std::string name;
    int age = 0;
    std::cin >> name >> age;
    std::cout << name << " is " << age << "\n";  // trace: age = 30; stdout Ada is 30
}
