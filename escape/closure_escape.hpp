// The program's own logic: a record reached through a closure that outlives
// the function that made it, and a value copied into a closure run as a task.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct Person4 {
    std::string Name;
    std::int64_t Age = 0;
};

// Yields the same shared record on every call.
using PersonAccessor = std::function<std::shared_ptr<Person4>()>;

// "{Name:<name> Age:<age>}": field names shown, the name's bytes unchanged.
std::string textForm(const Person4& person);

// The two output lines, each ending in a single line feed.
std::string recordLine(const Person4& person);
std::string taskLine(std::int64_t value);

// Creates the record in shared storage and returns the closure that reaches it.
PersonAccessor closureEscape();

// Starts the printing task and returns without waiting for it.
void taskClosure();
