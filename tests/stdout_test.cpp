// The output path and the printing task against the real standard output
// descriptor, pointed at a pipe that the test reads at its own pace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "closure_escape.hpp"
#include "expected_output.hpp"
#include "fault_bound.hpp"
#include "full_pipe.hpp"
#include "platform.hpp"

namespace {

using namespace std::chrono_literals;

// Standard output goes to a pipe whose other end this object reads.
class StdoutPipe {
  public:
    StdoutPipe() {
        std::fflush(stdout);
        std::array<int, 2> ends{};
        if (pipe(ends.data()) != 0) std::abort();
        readEnd_ = ends[0];
        savedStdout_ = dup(STDOUT_FILENO);
        if (savedStdout_ < 0 || dup2(ends[1], STDOUT_FILENO) < 0) std::abort();
        close(ends[1]);
    }
    StdoutPipe(const StdoutPipe&) = delete;
    StdoutPipe& operator=(const StdoutPipe&) = delete;
    ~StdoutPipe() {
        restore();
        close(readEnd_);
    }

    // Puts the real standard output back; with it goes the pipe's last
    // writing end, so the reader then sees the end of the data.
    void restore() {
        if (savedStdout_ < 0) return;
        dup2(savedStdout_, STDOUT_FILENO);
        close(savedStdout_);
        savedStdout_ = -1;
    }

    // Reads until count bytes have come or the data ends.
    [[nodiscard]] std::string read(std::size_t count = std::string::npos) const {
        std::string text;
        std::array<char, 4096> buffer{};
        while (text.size() < count) {
            const std::size_t want = std::min(buffer.size(), count - text.size());
            const ssize_t n = ::read(readEnd_, buffer.data(), want);
            if (n == 0 || (n < 0 && errno != EINTR)) break;
            if (n > 0) text.append(buffer.data(), static_cast<std::size_t>(n));
        }
        return text;
    }

    [[nodiscard]] std::size_t unread() const {
        int count = 0;
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): ioctl is variadic in POSIX
        return ioctl(readEnd_, FIONREAD, &count) == 0 ? static_cast<std::size_t>(count) : 0;
    }

  private:
    int readEnd_ = -1;
    int savedStdout_ = -1;
};

// Whether condition comes to hold before the bound.
template <class Condition>
bool waitFor(Condition condition) {
    const auto giveUp = std::chrono::steady_clock::now() + faultBound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

#ifdef __linux__

// Global, because the signal handler has nowhere else to count.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): see above
std::atomic<int> signalsHandled{0};

// Installed without SA_RESTART, so that a blocked write returns early.
class InterruptingSignal {
  public:
    InterruptingSignal() {
        struct sigaction action {};
        action.sa_handler = [](int) { ++signalsHandled; };
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &previous_);
    }
    InterruptingSignal(const InterruptingSignal&) = delete;
    InterruptingSignal& operator=(const InterruptingSignal&) = delete;
    ~InterruptingSignal() {
        sigaction(SIGUSR1, &previous_, nullptr);
    }

    // Sends the signal to thread and waits until its handler has run, which
    // is after the call it interrupted has returned.
    static bool interrupt(std::thread& thread) {
        const int before = signalsHandled;
        pthread_kill(thread.native_handle(), SIGUSR1);
        return waitFor([before] { return signalsHandled > before; });
    }

  private:
    struct sigaction previous_ {};
};

// The calling thread's id, as /proc names it.
pid_t threadId() {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): syscall is variadic
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// The descriptor and byte count that a write gives as its first and third
// arguments.
struct WriteArguments {
    unsigned long long fd = 0;
    unsigned long long count = 0;
};

// Where /proc shows the call that thread tid is in. Kernels built without
// it, and some containers and sandboxes, have no such file.
std::string syscallFile(pid_t tid) {
    return "/proc/self/task/" + std::to_string(tid) + "/syscall";
}

// Why path cannot be read, or none if it can.
std::optional<std::string> whyUnreadable(const std::string& path) {
    errno = 0;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open is variadic in POSIX
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char first = 0;
    const ssize_t n = fd >= 0 ? ::read(fd, &first, 1) : -1;
    const int error = errno;
    if (fd >= 0) close(fd);
    if (n > 0) return std::nullopt;
    if (n == 0) return "it is empty";
    return std::generic_category().message(error);
}

// Those arguments of the call that the thread is asleep in, as /proc shows
// them; none while it runs. The call's number is not compared: under a
// user-mode emulator it is the host's, while the arguments are the program's.
std::optional<WriteArguments> blockedCall(pid_t tid) {
    std::ifstream file(syscallFile(tid));
    std::string number;
    std::string fd;
    std::string buffer;
    std::string count;
    // A running thread shows "running", one asleep outside a call fewer fields.
    if (!(file >> number >> fd >> buffer >> count)) return std::nullopt;
    return WriteArguments{std::strtoull(fd.c_str(), nullptr, 16),
                          std::strtoull(count.c_str(), nullptr, 16)};
}

TEST(WriteLine, ResumesInterruptedAndShortWritesOnARealPipe) {
    // Without the file nothing shows that the write has blocked, and the test
    // would only wait out the bound; this thread's own says whether it is there.
    const std::string ownFile = syscallFile(threadId());
    if (const std::optional<std::string> why = whyUnreadable(ownFile)) {
        GTEST_SKIP() << "cannot read " << ownFile << " (" << *why
                     << "), which shows when the write blocks";
    }
    const InterruptingSignal signal;
    StdoutPipe out;
    const std::size_t filled = fillPipe(STDOUT_FILENO);
    // Several pipes' worth, so that the write blocks part way through.
    std::string line(4 * filled, 'x');
    line.back() = '\n';

    std::promise<pid_t> writerId;
    std::atomic<bool> writeLineReturned{false};
    std::thread writer([&] {
        writerId.set_value(threadId());
        writeLine(line);
        writeLineReturned = true;
        out.restore();
    });
    const pid_t tid = writerId.get_future().get();

    // The pipe is full, so the write has taken nothing when the signal comes.
    const bool blocked = waitFor([&] {
        const std::optional<WriteArguments> call = blockedCall(tid);
        return call && call->fd == STDOUT_FILENO && call->count == line.size();
    });
    const bool interruptedEmpty = blocked && InterruptingSignal::interrupt(writer);
    std::string got = out.read(filled);
    // Resumed, the write takes a pipe's worth of the line and waits for room:
    // from its first byte in the pipe until the test reads again, the writer
    // is inside that one write, which the signal then cuts short.
    const bool resumed = waitFor([&] { return out.unread() > 0 || writeLineReturned; });
    const bool interruptedPart =
        resumed && !writeLineReturned && InterruptingSignal::interrupt(writer);
    got += out.read();
    writer.join();

    EXPECT_TRUE(blocked) << "the write never blocked on the full pipe";
    EXPECT_TRUE(interruptedEmpty) << "the blocked write was not interrupted";
    EXPECT_TRUE(interruptedPart) << "writeLine gave up after the interrupted write";
    ASSERT_EQ(got.size(), filled + line.size()) << "the line was cut short";
    EXPECT_EQ(got.substr(filled), line);
}

#endif

TEST(TaskClosure, ReturnsWhileItsTaskIsStillWriting) {
    StdoutPipe out;
    // The task's write waits for this test to read.
    const std::size_t filled = fillPipe(STDOUT_FILENO);

    std::promise<void> returned;
    std::future<void> returnedFuture = returned.get_future();
    bool returnedFirst = false;
    std::string got;
    std::thread reader([&] {
        // Had taskClosure written the line itself, or waited for its task, it
        // would be waiting for this reader: only the bound would end the wait.
        returnedFirst = returnedFuture.wait_for(faultBound) == std::future_status::ready;
        got = out.read(filled + expectedTaskLine.size());
    });

    taskClosure();
    returned.set_value();
    reader.join();
    joinTasks();
    out.restore();

    EXPECT_TRUE(returnedFirst) << "taskClosure waited for its task";
    EXPECT_EQ(got.substr(filled), expectedTaskLine);
}

}  // namespace
