// The output path and the printing task against the real standard output
// descriptor, pointed at a pipe that the test reads at its own pace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "closure_escape.hpp"
#include "expected_output.hpp"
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

    // Fills the pipe, so that the next write to it blocks; returns how much it took.
    // NOLINTNEXTLINE(readability-convert-member-functions-to-static): writes to this object's pipe
    [[nodiscard]] std::size_t fill() const {
        // NOLINTBEGIN(cppcoreguidelines-pro-type-vararg): fcntl is variadic in POSIX
        const int flags = fcntl(STDOUT_FILENO, F_GETFL);
        fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
        const std::string block(4096, '.');
        std::size_t filled = 0;
        for (ssize_t n = 0; (n = write(STDOUT_FILENO, block.data(), block.size())) > 0;) {
            filled += static_cast<std::size_t>(n);
        }
        fcntl(STDOUT_FILENO, F_SETFL, flags);
        // NOLINTEND(cppcoreguidelines-pro-type-vararg)
        return filled;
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

template <class Condition>
bool waitFor(Condition condition) {
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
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

// Whether the thread is asleep in the kernel, as a write to a full pipe is.
bool sleeping(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t commandEnd = line.rfind(')');
    return commandEnd != std::string::npos && line.substr(commandEnd + 1, 3) == " S ";
}

// Asleep and staying asleep: a moment's wait elsewhere is not a blocked write.
bool blocked(pid_t tid) {
    int seen = 0;
    return waitFor([&] {
        seen = sleeping(tid) ? seen + 1 : 0;
        return seen >= 20;
    });
}

TEST(WriteLine, ResumesInterruptedAndShortWritesOnARealPipe) {
    const InterruptingSignal signal;
    StdoutPipe out;
    const std::size_t filled = out.fill();
    // Several pipes' worth, so that the write blocks part way through.
    std::string line(4 * filled, 'x');
    line.back() = '\n';

    std::atomic<pid_t> writerTid{0};
    std::thread writer([&] {
        writerTid = gettid();
        writeLine(line);
        out.restore();
    });
    waitFor([&] { return writerTid != 0; });

    // The pipe is full, so the write has taken nothing when the signal comes.
    const bool interruptedEmpty = blocked(writerTid) && InterruptingSignal::interrupt(writer);
    std::string got = out.read(filled);
    // Now it has taken a pipe's worth and waits for room for the rest.
    const bool interruptedPart = waitFor([&] { return out.unread() == filled; }) &&
                                 blocked(writerTid) && InterruptingSignal::interrupt(writer);
    got += out.read();
    writer.join();

    EXPECT_TRUE(interruptedEmpty) << "the blocked write was not interrupted";
    EXPECT_TRUE(interruptedPart) << "the part-done write was not interrupted";
    ASSERT_EQ(got.size(), filled + line.size()) << "the line was cut short";
    EXPECT_EQ(got.substr(filled), line);
}

#endif

TEST(TaskClosure, ReturnsWhileItsTaskIsStillWriting) {
    StdoutPipe out;
    const std::size_t filled = out.fill();  // the task's write waits for this test to read

    std::promise<void> returned;
    std::future<void> returnedFuture = returned.get_future();
    bool returnedFirst = false;
    std::string got;
    std::thread reader([&] {
        // Had taskClosure written the line itself, it would still be waiting here.
        returnedFirst = returnedFuture.wait_for(10s) == std::future_status::ready;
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
