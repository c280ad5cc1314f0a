// Starts the built program as a child process: the descriptors it is given,
// the limits and signals it starts with, and the reading of its streams.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "full_pipe.hpp"

namespace {

// An owned descriptor, closed on the test's side when it goes.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        reset();
    }

    [[nodiscard]] int get() const {
        return fd_;
    }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// The test's own ends never leak into the child: it gets copies on 0, 1, 2.
Fd closeOnExec(int fd) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): fcntl is variadic in POSIX
    if (fd < 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) std::abort();
    return Fd(fd);
}

struct Pipe {
    Fd read;
    Fd write;
};

Pipe makePipe() {
    std::array<int, 2> ends{};
    if (pipe(ends.data()) != 0) std::abort();
    return {closeOnExec(ends[0]), closeOnExec(ends[1])};
}

// Two connected sockets, each write on one a message of its own at the other.
struct SocketPair {
    Fd first;
    Fd second;
};

// None where the system has no such sockets.
std::optional<SocketPair> messageSockets() {
    std::array<int, 2> ends{};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends.data()) != 0) return std::nullopt;
    return SocketPair{closeOnExec(ends[0]), closeOnExec(ends[1])};
}

Fd openFile(const char* path, int flags) {
    return closeOnExec(open(path, flags));  // NOLINT(cppcoreguidelines-pro-type-vararg): POSIX
}

// A file of the test's own, gone from the directory as soon as it is open.
Fd temporaryFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string path =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/closure_escape_test_XXXXXX";
    Fd file = closeOnExec(mkstemp(path.data()));
    unlink(path.c_str());
    return file;
}

// One of the child's streams as the test reads it: all its bytes, and, for a
// socket that keeps writes apart, each message on its own as well.
struct Stream {
    int fd;
    std::string* text;
    std::vector<std::string>* messages = nullptr;
};

// Reads every stream until each has ended, so that a child with much to say
// (a sanitizer's report, say) never blocks on a full pipe.
void drain(std::vector<Stream> streams) {
    while (!streams.empty()) {
        std::vector<pollfd> watched;
        watched.reserve(streams.size());
        for (const auto& stream : streams) watched.push_back({stream.fd, POLLIN, 0});
        if (poll(watched.data(), static_cast<nfds_t>(watched.size()), -1) < 0) {
            if (errno == EINTR) continue;
            std::abort();
        }
        for (std::size_t i = watched.size(); i-- > 0;) {
            if (watched[i].revents == 0) continue;
            const Stream& stream = streams[i];
            // Larger than any message the program sends, so none is cut.
            std::array<char, 4096> buffer{};
            const ssize_t n = stream.messages != nullptr
                                  ? recv(stream.fd, buffer.data(), buffer.size(), 0)
                                  : read(stream.fd, buffer.data(), buffer.size());
            if (n > 0) {
                stream.text->append(buffer.data(), static_cast<std::size_t>(n));
                if (stream.messages != nullptr) {
                    stream.messages->emplace_back(buffer.data(), static_cast<std::size_t>(n));
                }
            } else if (n == 0 || errno != EINTR) {
                streams.erase(streams.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
}

std::string readFile(int fd) {
    std::string text;
    lseek(fd, 0, SEEK_SET);
    std::array<char, 4096> buffer{};
    for (ssize_t n = 0; (n = read(fd, buffer.data(), buffer.size())) != 0;) {
        if (n > 0) text.append(buffer.data(), static_cast<std::size_t>(n));
        if (n < 0 && errno != EINTR) break;
    }
    return text;
}

#ifdef __linux__

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr std::uint32_t flagsLowWord = offsetof(seccomp_data, args[0]);
#else
constexpr std::uint32_t flagsLowWord = offsetof(seccomp_data, args[0]) + 4;
#endif

// In the child: from here on the kernel refuses to start threads, the way it
// does when a process has run out of them, while new processes still start.
// A test's filter, not a sandbox: the program makes only its own
// architecture's calls, so the filter need not tell architectures apart.
bool refuseThreads() {
    auto filter = std::to_array<sock_filter>({
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#ifdef SYS_clone3
        // The newer call is reported missing, so the C library falls back to clone.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
#endif
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flagsLowWord),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    });
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    // NOLINTBEGIN(cppcoreguidelines-pro-type-vararg): prctl is variadic
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
    // NOLINTEND(cppcoreguidelines-pro-type-vararg)
}

#else

bool refuseThreads() {
    return false;
}

#endif

}  // namespace

bool threadsCanBeRefused() {
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) _exit(refuseThreads() ? 0 : 1);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// In the child: the signals that a failed write raises, and the test's own
// alarm, take their default action and reach the program, whatever the test
// runner left ignored or blocked; what the program needs of them, it must do.
void defaultSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (const int number : std::array{SIGPIPE, SIGXFSZ, SIGALRM}) {
        sigaction(number, &byDefault, nullptr);
        sigaddset(&signals, number);
    }
    sigprocmask(SIG_UNBLOCK, &signals, nullptr);
}

// In the child: fd becomes the standard stream target, or target is closed.
void placeStream(int fd, int target) {
    if (fd < 0) {
        close(target);
    } else if (dup2(fd, target) < 0) {
        _exit(126);
    }
}

// The program's standard output, and the test's ends of it.
struct Output {
    Fd child;   // none: the program starts with it closed
    Fd reader;  // where the test reads what the program wrote
    Fd unread;  // held open but never read: the pipe stays full while the program runs
};

Output prepareOutput(Out kind) {
    Output output;
    switch (kind) {
        case Out::Pipe: {
            Pipe outPipe = makePipe();
            output.reader = std::move(outPipe.read);
            output.child = std::move(outPipe.write);
            break;
        }
        case Out::Messages: {
            std::optional<SocketPair> sockets = messageSockets();
            if (!sockets) std::abort();  // the test has skipped where there are none
            output.reader = std::move(sockets->first);
            output.child = std::move(sockets->second);
            break;
        }
        case Out::FullNonBlocking: {
            Pipe outPipe = makePipe();
            // Before filling, which leaves the flags as it found them.
            makeNonBlocking(outPipe.write.get());
            fillPipe(outPipe.write.get());
            output.unread = std::move(outPipe.read);
            output.child = std::move(outPipe.write);
            break;
        }
        case Out::File:
            output.child = temporaryFile();
            break;
        case Out::Closed:
            break;
        case Out::ReadOnly:
            output.child = openFile("/dev/null", O_RDONLY);
            break;
        case Out::Full:
            output.child = openFile("/dev/full", O_WRONLY);
            break;
        case Out::BrokenPipe:
            // The reader is gone before the program starts.
            output.child = makePipe().write;
            break;
    }
    return output;
}

// The program's standard input, and the test's end of it.
struct Input {
    Fd child;   // none: the program starts with it closed
    Fd writer;  // held open, so that a program that read would wait and fail
};

Input prepareInput(In kind) {
    Input input;
    if (kind == In::Null) input.child = openFile("/dev/null", O_RDONLY);
    if (kind == In::Data) {
        Pipe inPipe = makePipe();
        const std::string data = "some input the program must not read\n";
        if (write(inPipe.write.get(), data.data(), data.size()) < 0) std::abort();
        input.child = std::move(inPipe.read);
        input.writer = std::move(inPipe.write);
    }
    return input;
}

// What execve takes: pointers into strings, ending in a null pointer.
std::vector<char*> pointersInto(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

Outcome run(const Launch& launch) {
    Outcome outcome;
    Output output = prepareOutput(launch.out);
    Input input = prepareInput(launch.in);
    Pipe err;
    if (!launch.closeStderr) err = makePipe();

    std::vector<std::string> argStrings{CLOSURE_ESCAPE_PROGRAM};
    argStrings.insert(argStrings.end(), launch.args.begin(), launch.args.end());
    const std::vector<char*> argv = pointersInto(argStrings);
    std::vector<std::string> envStrings = launch.env.value_or(std::vector<std::string>{});
    const std::vector<char*> envp = pointersInto(envStrings);

    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        placeStream(input.child.get(), STDIN_FILENO);
        placeStream(output.child.get(), STDOUT_FILENO);
        placeStream(err.write.get(), STDERR_FILENO);
        defaultSignals();
        alarm(30);  // a hung or spinning program fails its test instead of stalling the run
        if (launch.fileSizeLimit) {
            const rlimit limit{*launch.fileSizeLimit, *launch.fileSizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        if (launch.noThreads && !refuseThreads()) _exit(126);
        // execv passes on the test's own environment.
        if (launch.env) {
            execve(argv[0], argv.data(), envp.data());
        } else {
            execv(argv[0], argv.data());
        }
        _exit(127);
    }

    input.child.reset();
    err.write.reset();
    // From here on only the program holds a pipe's writing end.
    if (output.reader.get() >= 0 || output.unread.get() >= 0) output.child.reset();

    std::vector<Stream> streams;
    if (output.reader.get() >= 0) {
        std::vector<std::string>* messages =
            launch.out == Out::Messages ? &outcome.messages : nullptr;
        streams.push_back({output.reader.get(), &outcome.out, messages});
    }
    if (err.read.get() >= 0) streams.push_back({err.read.get(), &outcome.err});
    drain(streams);
    while (waitpid(pid, &outcome.waitStatus, 0) < 0 && errno == EINTR) {
    }
    if (launch.out == Out::File) outcome.out = readFile(output.child.get());
    return outcome;
}

const char* unavailable(Out kind) {
    if (kind == Out::Full && access("/dev/full", W_OK) != 0) return "this system has no /dev/full";
    if (kind == Out::Messages && !messageSockets()) {
        return "this system has no local sockets that keep each write a message of its own";
    }
    return nullptr;
}
