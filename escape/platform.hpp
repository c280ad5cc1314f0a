// The thin layer that stands in for the platform: whole-line output and tasks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string_view>

// What one attempt to write achieved.
struct Written {
    std::size_t count = 0;  // units taken; 0 with !retry means stop
    bool retry = false;     // interrupted before anything was taken
};

// Hands all of text to writeSome, resuming after short writes. Stops quietly
// when a write fails or takes nothing: output is best effort by design.
template <class Char, class WriteSome>
void writeAll(std::basic_string_view<Char> text, WriteSome writeSome) {
    while (!text.empty()) {
        const Written written = writeSome(text);
        if (written.retry) continue;
        if (written.count == 0) return;
        text.remove_prefix(std::min(written.count, text.size()));
    }
}

// Writes one whole line to standard output, unbuffered; failures are ignored.
void writeLine(std::string_view line);

// A write to a pipe whose reader has gone must not end the process.
void ignoreBrokenPipe();

// Runs task concurrently, or on the caller if no new thread can be had.
// Called from the main task only.
void startTask(std::function<void()> task);

// Waits for every started task to finish.
void joinTasks();
