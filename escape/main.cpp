#include "closure_escape.hpp"
#include "platform.hpp"

int main() {
    prepareProcess();

    const PersonAccessor closureFunc = closureEscape();
    const std::shared_ptr<Person4> p = closureFunc();
    const Person4 printed = *p;
    writeLine(recordLine(printed));

    taskClosure();
    joinTasks();
}
