#include "platform.hpp"

#include <csignal>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <climits>
#include <string>
#else
#include <unistd.h>

#include <cerrno>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#endif

namespace {

std::vector<std::thread>& startedTasks() {
    static std::vector<std::thread> tasks;
    return tasks;
}

#ifdef _WIN32

// The Win32 calls take a DWORD count; larger texts go out in several calls.
DWORD chunk(std::size_t size) {
    return static_cast<DWORD>(std::min<std::size_t>(size, INT_MAX));
}

// A console shows UTF-16 through its wide interface whatever its code page.
void writeConsole(HANDLE console, std::string_view line) {
    const int bytes = static_cast<int>(chunk(line.size()));  // one line: far below the limit
    const int units = MultiByteToWideChar(CP_UTF8, 0, line.data(), bytes, nullptr, 0);
    if (units <= 0) return;
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, line.data(), bytes, wide.data(), units);
    writeAll(std::wstring_view(wide), [console](std::wstring_view rest) {
        DWORD taken = 0;
        if (!WriteConsoleW(console, rest.data(), chunk(rest.size()), &taken, nullptr))
            return Written{};
        return Written{taken};
    });
}

#endif

}  // namespace

void writeLine(std::string_view line) {
#ifdef _WIN32
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode)) {
        writeConsole(out, line);
        return;
    }
    // Files and pipes get the UTF-8 bytes as they are, with no text-mode CR.
    writeAll(line, [out](std::string_view rest) {
        DWORD taken = 0;
        if (!WriteFile(out, rest.data(), chunk(rest.size()), &taken, nullptr)) return Written{};
        return Written{taken};
    });
#else
    writeAll(line, [](std::string_view rest) {
        const ssize_t taken = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (taken < 0) return Written{0, errno == EINTR};
        return Written{static_cast<std::size_t>(taken)};
    });
#endif
}

void ignoreBrokenPipe() {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

void startTask(std::function<void()> task) {
#ifdef M_ARENA_MAX
    // glibc would give the new thread a malloc arena of its own, mapping and
    // trimming 128 MiB of address space: about 4 % of this program's run
    // time, for one short line. The main arena serves both threads well enough.
    mallopt(M_ARENA_MAX, 1);
#endif
    try {
        // A copy goes to the thread, so the task survives a failed start.
        startedTasks().emplace_back(task);
    } catch (const std::system_error&) {
        task();
    }
}

void joinTasks() {
    for (std::thread& task : startedTasks()) task.join();
    startedTasks().clear();
}
