// The thin layer that stands in for the platform: process set-up, whole-line
// output and tasks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string_view>

// Makes the process fit for the run: a failed write, whatever its cause,
// fails with its error and never ends the process. Call once, as main's
// first step, before any task is started.
void prepareProcess();

// Hands all of text to writeSome, resuming after short writes. writeSome
// writes a prefix of what it is given and returns how many units it took;
// 0 means stop, because the write failed or took nothing. Output is best
// effort by design, so nothing is reported.
template <class Char, class WriteSome>
void writeAll(std::basic_string_view<Char> text, WriteSome writeSome) {
    while (!text.empty()) {
        const std::size_t taken = writeSome(text);
        if (taken == 0) return;
        text.remove_prefix(std::min(taken, text.size()));
    }
}

// Writes one whole line to standard output, unbuffered; failures are ignored.
void writeLine(std::string_view line);

// How many bytes of utf8, at most limit, can be taken without splitting a
// character. A text that is not UTF-8 there is cut at the limit.
constexpr std::size_t wholeCharacters(std::string_view utf8, std::size_t limit) {
    if (utf8.size() <= limit) return utf8.size();
    // A continuation byte is 10xxxxxx.
    const auto continues = [](char byte) {
        constexpr unsigned topTwoBits = 0xC0U;
        constexpr unsigned continuationTag = 0x80U;
        return (static_cast<unsigned char>(byte) & topTwoBits) == continuationTag;
    };
    // A character is at most four bytes, so its first byte is at most three back.
    for (std::size_t end = limit; end > 0 && limit - end < 4; --end) {
        if (!continues(utf8[end])) return end;
    }
    return limit;
}

// Runs task concurrently, or on the caller if no thread can be started.
// Both this and joinTasks belong to the main task: a task never calls them.
void startTask(std::function<void()> task);

// Waits for every started task to finish.
void joinTasks();
