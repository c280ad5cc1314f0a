// Runs the built program as a child process, with its standard streams set up
// the way a shell, a pipeline or a broken environment would leave them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "expected_output.hpp"

extern char** environ;

namespace {

const std::string wholeOutput = expectedRecordLine + expectedTaskLine;

enum class Out { Pipe, File, Closed, ReadOnly, Full, BrokenPipe };
enum class In { Null, Closed, Data };

struct Launch {
    std::vector<std::string> args{};
    std::optional<std::vector<std::string>> env{};  // none: the test's own
    Out out = Out::Pipe;
    In in = In::Null;
    bool closeStderr = false;
    rlim_t stackLimit = 0;  // 0: unchanged
};

struct Outcome {
    int waitStatus = 0;
    std::string out;
    std::string err;

    bool exitedCleanly() const {
        return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
    }
};

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return text;
        }
    }
}

struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe makePipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
    return {ends[0], ends[1]};
}

int openCloexec(const char* path, int flags) {
    const int fd = open(path, flags | O_CLOEXEC);
    if (fd < 0) std::abort();
    return fd;
}

void closeIfOpen(int fd) {
    if (fd >= 0) close(fd);
}

// In the child: fd becomes the standard stream target, or target is closed.
void placeStream(int fd, int target) {
    if (fd < 0) {
        close(target);
    } else if (dup2(fd, target) < 0) {
        _exit(126);
    }
}

Outcome run(const Launch& launch) {
    int childOut = -1;
    int outReader = -1;
    switch (launch.out) {
        case Out::Pipe: {
            const Pipe p = makePipe();
            outReader = p.read;
            childOut = p.write;
            break;
        }
        case Out::File: {
            char path[] = "/tmp/closure_escape_test_XXXXXX";
            childOut = mkostemp(path, O_CLOEXEC);
            if (childOut < 0) std::abort();
            unlink(path);
            break;
        }
        case Out::Closed:
            break;
        case Out::ReadOnly:
            childOut = openCloexec("/dev/null", O_RDONLY);
            break;
        case Out::Full:
            childOut = openCloexec("/dev/full", O_WRONLY);
            break;
        case Out::BrokenPipe: {
            // The reader is gone before the program starts.
            const Pipe p = makePipe();
            close(p.read);
            childOut = p.write;
            break;
        }
    }

    int childIn = -1;
    if (launch.in == In::Null) childIn = openCloexec("/dev/null", O_RDONLY);
    if (launch.in == In::Data) {
        const Pipe p = makePipe();
        const std::string input = "some input the program must not read\n";
        if (write(p.write, input.data(), input.size()) < 0) std::abort();
        close(p.write);
        childIn = p.read;
    }

    Pipe err;
    if (!launch.closeStderr) err = makePipe();

    std::vector<std::string> argStrings{CLOSURE_ESCAPE_PROGRAM};
    argStrings.insert(argStrings.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    for (std::string& arg : argStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings = launch.env.value_or(std::vector<std::string>{});
    std::vector<char*> envp;
    for (std::string& var : envStrings) envp.push_back(var.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        placeStream(childIn, STDIN_FILENO);
        placeStream(childOut, STDOUT_FILENO);
        placeStream(err.write, STDERR_FILENO);
        alarm(30);  // a hung program fails its test instead of stalling the run
        if (launch.stackLimit != 0) {
            const rlimit limit{launch.stackLimit, launch.stackLimit};
            if (setrlimit(RLIMIT_STACK, &limit) != 0) _exit(126);
        }
        execve(argv[0], argv.data(), launch.env ? envp.data() : environ);
        _exit(127);
    }

    closeIfOpen(childIn);
    closeIfOpen(err.write);
    if (outReader >= 0) closeIfOpen(childOut);

    Outcome outcome;
    while (waitpid(pid, &outcome.waitStatus, 0) < 0 && errno == EINTR) {
    }
    if (outReader >= 0) {
        outcome.out = readAll(outReader);
        close(outReader);
    } else if (launch.out == Out::File) {
        lseek(childOut, 0, SEEK_SET);
        outcome.out = readAll(childOut);
    }
    if (outReader < 0) closeIfOpen(childOut);
    if (err.read >= 0) {
        outcome.err = readAll(err.read);
        close(err.read);
    }
    return outcome;
}

struct Setting {
    const char* what;
    Launch launch;
};

void PrintTo(const Setting& setting, std::ostream* os) {
    *os << setting.what;
}

// Whatever surrounds it, the program writes both lines and nothing else.
class WritesBothLines : public testing::TestWithParam<Setting> {};

TEST_P(WritesBothLines, ExactlyAndSilently) {
    const Outcome outcome = run(GetParam().launch);
    EXPECT_TRUE(outcome.exitedCleanly()) << "wait status " << outcome.waitStatus;
    EXPECT_EQ(outcome.out, wholeOutput);
    EXPECT_EQ(outcome.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, WritesBothLines,
    testing::Values(Setting{"toPipe", {}}, Setting{"toFile", {.out = Out::File}},
                    Setting{"withArguments", {.args = {"--help", "-v", "", "名字", "%+v"}}},
                    Setting{"emptyEnvironment", {.env = std::vector<std::string>{}}},
                    Setting{"otherLocale",
                            {.env = std::vector<std::string>{"LC_ALL=C", "LANG=zh_CN.GB18030",
                                                             "LC_NUMERIC=de_DE"}}},
                    Setting{"stdinClosed", {.in = In::Closed}},
                    Setting{"stdinWithData", {.in = In::Data}},
                    Setting{"stderrClosed", {.closeStderr = true}}),
    caseName<Setting>);

// Output that cannot be written is given up on quietly; the run still succeeds.
class SurvivesBrokenOutput : public testing::TestWithParam<Setting> {};

TEST_P(SurvivesBrokenOutput, WithStatusZeroAndNoMessage) {
    const Outcome outcome = run(GetParam().launch);
    EXPECT_FALSE(WIFSIGNALED(outcome.waitStatus))
        << "killed by signal " << WTERMSIG(outcome.waitStatus);
    EXPECT_TRUE(outcome.exitedCleanly()) << "wait status " << outcome.waitStatus;
    EXPECT_EQ(outcome.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, SurvivesBrokenOutput,
    testing::Values(Setting{"stdoutClosed", {.out = Out::Closed}},
                    Setting{"stdoutReadOnly", {.out = Out::ReadOnly}},
                    Setting{"deviceFull", {.out = Out::Full}},
                    Setting{"readerGone", {.out = Out::BrokenPipe}},
                    Setting{"everythingClosed",
                            {.out = Out::Closed, .in = In::Closed, .closeStderr = true}}),
    caseName<Setting>);

TEST(Program, RecordLineComesFirstInEveryRun) {
    for (int i = 0; i < 300; ++i) {
        const Outcome outcome = run({});
        ASSERT_EQ(outcome.out, wholeOutput) << "run " << i;
        ASSERT_TRUE(outcome.exitedCleanly()) << "run " << i;
    }
}

// Whether the kernel would refuse a thread stack of this size right now.
bool stackWouldBeRefused(std::size_t size) {
    void* stack =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return true;
    munmap(stack, size);
    return false;
}

TEST(Program, RunsThePrintingTaskItselfWhenNoThreadCanStart) {
    // New threads get stacks as large as the stack limit; one beyond memory
    // leaves the task layer without a thread. Not larger still: the gap the
    // kernel keeps for the main stack must leave ThreadSanitizer's layout intact.
    constexpr rlim_t hugeStack = rlim_t{256} << 30;
    if (!stackWouldBeRefused(hugeStack)) GTEST_SKIP() << "this machine would grant such a stack";

    const Outcome outcome = run({.stackLimit = hugeStack});
    EXPECT_TRUE(outcome.exitedCleanly()) << "wait status " << outcome.waitStatus;
    EXPECT_EQ(outcome.out, wholeOutput);
    EXPECT_EQ(outcome.err, "");
}

}  // namespace
