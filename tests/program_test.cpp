// Runs the built program as a child process, with its standard streams set up
// the way a shell, a pipeline or a broken environment would leave them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "case_name.hpp"
#include "child_process.hpp"
#include "expected_output.hpp"

namespace {

using cases::PrintTo;

const std::string wholeOutput = expectedRecordLine + expectedTaskLine;

// Built like this test, the program carries ThreadSanitizer's runtime, which
// writes a file of its own before main and so cannot start under a file-size
// limit of zero.
#ifdef __has_feature
// A macro, because only a macro can stand in an #if.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): see above
#define ESCAPE_HAS_FEATURE(feature) __has_feature(feature)
#else
#define ESCAPE_HAS_FEATURE(feature) 0
#endif
#if defined(__SANITIZE_THREAD__) || ESCAPE_HAS_FEATURE(thread_sanitizer)
constexpr bool underThreadSanitizer = true;
#else
constexpr bool underThreadSanitizer = false;
#endif

struct Setting {
    const char* what;
    Launch launch;
    std::string kept = wholeOutput;  // what the output holds afterwards, where it can be read
};

// Whatever surrounds it, the program writes both lines and nothing else.
class WritesBothLines : public testing::TestWithParam<Setting> {};

TEST_P(WritesBothLines, ExactlyAndSilently) {
    if (GetParam().launch.noThreads && !threadsCanBeRefused()) {
        GTEST_SKIP() << "this system refuses the seccomp filter that stops threads starting";
    }
    if (const char* reason = unavailable(GetParam().launch.out)) GTEST_SKIP() << reason;
    const Outcome outcome = run(GetParam().launch);
    EXPECT_TRUE(outcome.exitedCleanly()) << "wait status " << outcome.waitStatus;
    EXPECT_EQ(outcome.out, wholeOutput);
    EXPECT_EQ(outcome.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, WritesBothLines,
    testing::Values(
        Setting{"toPipe", {}}, Setting{"toFile", {.out = Out::File}},
        Setting{"withArguments", {.args = {"--help", "-v", "", "名字", "%+v"}}},
        Setting{"emptyEnvironment", {.env = std::vector<std::string>{}}},
        // Locales that are not installed: a program that took its
        // locale from the environment would fail to set it up.
        Setting{"otherLocale",
                {.env = std::vector<std::string>{"LANG=zh_CN.GB18030", "LC_NUMERIC=de_DE"}}},
        Setting{"stdinClosed", {.in = In::Closed}}, Setting{"stdinWithData", {.in = In::Data}},
        Setting{"stderrClosed", {.closeStderr = true}},
        // The task runs on the caller instead, with the same output.
        Setting{"noThreadCanStart", {.noThreads = true}}),
    caseName<Setting>);

// Output that cannot be written is given up on quietly; the run still
// succeeds, and what did fit stays written.
class SurvivesBrokenOutput : public testing::TestWithParam<Setting> {};

TEST_P(SurvivesBrokenOutput, WithStatusZeroAndNoMessage) {
    if (underThreadSanitizer && GetParam().launch.fileSizeLimit == 0) {
        GTEST_SKIP() << "ThreadSanitizer's runtime cannot start under this limit";
    }
    if (const char* reason = unavailable(GetParam().launch.out)) GTEST_SKIP() << reason;
    const Outcome outcome = run(GetParam().launch);
    EXPECT_FALSE(WIFSIGNALED(outcome.waitStatus))
        << "killed by signal " << WTERMSIG(outcome.waitStatus);
    EXPECT_TRUE(outcome.exitedCleanly()) << "wait status " << outcome.waitStatus;
    EXPECT_EQ(outcome.err, "");
    if (GetParam().launch.out == Out::File) {
        EXPECT_EQ(outcome.out, GetParam().kept);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, SurvivesBrokenOutput,
    testing::Values(Setting{"stdoutClosed", {.out = Out::Closed}},
                    Setting{"stdoutReadOnly", {.out = Out::ReadOnly}},
                    Setting{"deviceFull", {.out = Out::Full}},
                    Setting{"readerGone", {.out = Out::BrokenPipe}},
                    Setting{"everythingClosed",
                            {.out = Out::Closed, .in = In::Closed, .closeStderr = true}},
                    // Would block: the write must end, not spin until the pipe has room.
                    Setting{"pipeFullNonBlocking", {.out = Out::FullNonBlocking}},
                    Setting{"fileSizeLimitZero", {.out = Out::File, .fileSizeLimit = 0}, ""},
                    // The record line fits; the task line is cut after 10 of its bytes.
                    Setting{"fileSizeLimitCutsTaskLine",
                            {.out = Out::File, .fileSizeLimit = 60},
                            wholeOutput.substr(0, 60)}),
    caseName<Setting>);

// Each line goes to the system in one write, so that nothing written in the
// meantime can come between its parts: on a socket that keeps writes apart,
// the record line's 50 bytes and the task line's 25 arrive as two messages.
TEST(Program, HandsEachLineOverInOneWrite) {
    if (const char* reason = unavailable(Out::Messages)) GTEST_SKIP() << reason;
    const Outcome outcome = run({.out = Out::Messages});
    EXPECT_TRUE(outcome.exitedCleanly()) << "wait status " << outcome.waitStatus;
    EXPECT_EQ(outcome.messages, (std::vector<std::string>{expectedRecordLine, expectedTaskLine}));
}

TEST(Program, RecordLineComesFirstInEveryRun) {
    for (int i = 0; i < 300; ++i) {
        const Outcome outcome = run({});
        ASSERT_EQ(outcome.out, wholeOutput) << "run " << i;
        ASSERT_TRUE(outcome.exitedCleanly()) << "run " << i;
    }
}

}  // namespace
