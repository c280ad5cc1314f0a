// Starts the built program as a child process, its standard streams set up
// the way a shell, a pipeline or a broken environment would leave them, and
// reads what it writes. POSIX only.
#pragma once

#include <sys/resource.h>

#include <optional>
#include <string>
#include <vector>

// Messages: a socket that keeps each write apart, as one message.
enum class Out { Pipe, Messages, File, Closed, ReadOnly, Full, BrokenPipe, FullNonBlocking };
enum class In { Null, Closed, Data };

struct Launch {
    std::vector<std::string> args{};
    std::optional<std::vector<std::string>> env{};  // none: the test's own
    Out out = Out::Pipe;
    In in = In::Null;
    bool closeStderr = false;
    std::optional<rlim_t> fileSizeLimit{};
    bool noThreads = false;
};

struct Outcome {
    int waitStatus = 0;
    std::string out;
    std::vector<std::string> messages;  // standard output's writes, with Out::Messages
    std::string err;

    [[nodiscard]] bool exitedCleanly() const {
        return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
    }
};

// Runs the program (CLOSURE_ESCAPE_PROGRAM) as the launch says, and waits for
// it, reading all it writes on the way.
Outcome run(const Launch& launch);

// Why this system cannot give the program that output, or null if it can.
const char* unavailable(Out kind);

// Whether threads can be refused here, tried in a child of its own: a
// user-mode emulator (qemu-user) refuses to install the filter.
bool threadsCanBeRefused();
