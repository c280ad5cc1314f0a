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

// Hands all of text to writeSome, resuming after short writes, and says
// whether all of it was taken. writeSome writes a prefix of what it is given
// and returns how many units it took; 0 means stop, because the write failed
// or took nothing.
template <class Char, class WriteSome>
bool writeAll(std::basic_string_view<Char> text, WriteSome writeSome) {
    while (!text.empty()) {
        const std::size_t taken = writeSome(text);
        if (taken == 0) return false;
        // A writer that reports more than it was given has taken it all.
        text.remove_prefix(std::min(taken, text.size()));
    }
    return true;
}

// Writes one whole line to standard output, unbuffered. Output is best
// effort by design: failures are ignored, and nothing is reported.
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

// Hands utf8 to writePiece in pieces of at most limit bytes (limit > 0) that
// never split a character, and says whether all of it was written. Stops at
// the first piece that writePiece reports not written whole, as writeAll stops
// at a failed write: the rest of the line would only follow a gap.
template <class WritePiece>
bool writeInPieces(std::string_view utf8, std::size_t limit, WritePiece writePiece) {
    while (!utf8.empty()) {
        const std::string_view piece = utf8.substr(0, wholeCharacters(utf8, limit));
        if (!writePiece(piece)) return false;
        utf8.remove_prefix(piece.size());
    }
    return true;
}

// Runs a copy of task concurrently, or task itself on the caller if no thread
// can be started.
// Both this and joinTasks belong to the main task: a task never calls them.
void startTask(const std::function<void()>& task);

// Waits for every started task to finish.
void joinTasks();
