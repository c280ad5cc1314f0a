#include "platform.hpp"

#include <csignal>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <climits>
#include <string>
#else
#include <unistd.h>

#include <cerrno>
#endif

namespace {

#ifdef __cpp_lib_jthread
using TaskThread = std::jthread;
#else
// A thread that joins when it is destroyed, as std::jthread does; for
// standard libraries that do not offer it (libc++ 14 lacks it, and libc++ 19
// keeps it behind -fexperimental-library).
class TaskThread {
  public:
    explicit TaskThread(std::function<void()> task) : thread_(std::move(task)) {}
    TaskThread(TaskThread&&) noexcept = default;
    TaskThread& operator=(TaskThread&&) = delete;
    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;
    ~TaskThread() {
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::thread thread_;
};
#endif

// Destroying one joins it, so no path leaves a thread running unowned.
std::vector<TaskThread>& startedTasks() {
    static std::vector<TaskThread> tasks;
    return tasks;
}

// Whether a thread could be started for task. The thread gets a copy, so the
// caller still has the task if the start fails.
bool startThread(const std::function<void()>& task) {
    try {
        startedTasks().emplace_back(task);
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

#ifdef _WIN32

// The Win32 calls count in int or DWORD; a longer text goes out in pieces.
constexpr std::size_t mostPerCall = INT_MAX;

DWORD countForOneCall(std::size_t size) {
    return static_cast<DWORD>(std::min(size, mostPerCall));
}

// A console shows UTF-16 through its wide interface whatever its code page.
void writeConsole(HANDLE console, std::string_view line) {
    writeInPieces(line, mostPerCall, [console](std::string_view piece) {
        const int bytes = static_cast<int>(piece.size());
        const int units = MultiByteToWideChar(CP_UTF8, 0, piece.data(), bytes, nullptr, 0);
        if (units <= 0) return false;
        std::wstring wide(static_cast<std::size_t>(units), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, piece.data(), bytes, wide.data(), units);
        return writeAll(std::wstring_view(wide), [console](std::wstring_view rest) -> std::size_t {
            DWORD taken = 0;
            if (!WriteConsoleW(console, rest.data(), countForOneCall(rest.size()), &taken, nullptr))
                return 0;
            return taken;
        });
    });
}

#endif

}  // namespace

void prepareProcess() {
#ifdef SIGPIPE
    // A pipe whose reader has gone.
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
    // A file that has reached the file-size limit.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

void writeLine(std::string_view line) {
#ifdef _WIN32
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode)) {
        writeConsole(out, line);
        return;
    }
    // Files and pipes get the UTF-8 bytes as they are, with no text-mode CR.
    writeAll(line, [out](std::string_view rest) -> std::size_t {
        DWORD taken = 0;
        if (!WriteFile(out, rest.data(), countForOneCall(rest.size()), &taken, nullptr)) return 0;
        return taken;
    });
#else
    writeAll(line, [](std::string_view rest) -> std::size_t {
        for (;;) {
            const ssize_t taken = ::write(STDOUT_FILENO, rest.data(), rest.size());
            if (taken >= 0) return static_cast<std::size_t>(taken);
            // Interrupted by a signal before anything was written: not a failure.
            if (errno != EINTR) return 0;
        }
    });
#endif
}

void startTask(const std::function<void()>& task) {
    // Run here, outside the handler: by then the failed start's exception,
    // and the memory it holds, is gone, which counts when memory ran out.
    if (!startThread(task)) task();
}

void joinTasks() {
    startedTasks().clear();
}
